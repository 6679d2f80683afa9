# The front door: `make test` installs what is missing, builds and runs every
# suite; `make build` places the plug-ins in dist/; `make demo` shows the
# whole chain working against the built-in simulator.
.PHONY: all deps build test demo asan clean

all: build

deps:
	@scripts/deps

build: deps
	cmake --preset native >/dev/null
	cmake --build --preset native

test: build
	ctest --preset native
	$(MAKE) --no-print-directory asan

# plgsim and plghost on this machine: one link of each service downloaded
# into ./downloads/ and checked.
demo: build
	scripts/demo

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer; a
# finding stops the run. Part of `make test`.
asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

clean:
	rm -rf build dist
