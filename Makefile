# The front door: `make test` installs what is missing, builds and runs every
# suite; `make build` places the plug-ins in dist/.
.PHONY: all deps build test asan clean

all: build

deps:
	@scripts/deps

build: deps
	cmake --preset native >/dev/null
	cmake --build --preset native

test: build
	ctest --preset native

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

clean:
	rm -rf build dist
