# The front door: `make test` installs what is missing, builds and runs every
# suite; `make build` places the plug-ins in dist/; `make demo` shows the
# whole chain working against the built-in simulator.
.PHONY: all deps build test demo asan bench clean

all: build

deps:
	@scripts/deps

build: deps
	cmake --preset native >/dev/null
	cmake --build --preset native

test: build
	ctest --preset native

# plgsim and plghost on this machine: one link of each service downloaded
# into ./downloads/ and checked.
demo: build
	scripts/demo

# Throughput of the text searches, the resolvers and a 1 GiB download, each
# as a ratio to its reference measured in the same run (docs/performance.md).
bench: build
	bench/run

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

clean:
	rm -rf build dist
