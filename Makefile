# The front door: `make test` installs what is missing, builds and runs every
# suite; `make build` places the plug-ins in dist/; `make demo` shows the
# whole chain working against the built-in simulator.
.PHONY: all deps build test demo asan fuzz clean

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

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

# Every libFuzzer target (clang, ASan, UBSan) for FUZZ_SECONDS each, from
# the seeds in fuzz/corpus/; a table of the figures at the end.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	fuzz/run $(FUZZ_SECONDS)

clean:
	rm -rf build dist
