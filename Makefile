# The front door: `make test` installs what is missing, builds and runs every
# suite; `make build` places the plug-ins in dist/.
.PHONY: all deps build test asan clean

all: build

deps:
	@scripts/deps

# Linux x86-64 into dist/linux-x86_64/, 32-bit Windows into dist/win32/.
build: deps
	cmake --preset native >/dev/null
	cmake --build --preset native
	cmake --preset win32 >/dev/null
	cmake --build --preset win32

# The Windows suite runs under Wine.
test: build
	ctest --preset native
	ctest --preset win32

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

clean:
	rm -rf build dist
