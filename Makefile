# The front door: `make test` installs what is missing, builds and runs every
# suite; `make build` places the plug-ins in dist/; `make demo` shows the
# whole chain working against the built-in simulator.
.PHONY: all deps build test demo asan memcheck long-run bench fuzz clean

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
	scripts/valgrind-check
	$(MAKE) --no-print-directory asan

# plgsim and plghost on this machine: one link of each service downloaded
# into ./downloads/ and checked.
demo: build
	scripts/demo

# Throughput of the text searches, the resolvers and a 1 GiB download, each
# as a ratio to its reference measured in the same run (docs/performance.md).
bench: build
	bench/run

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer; a
# finding stops the run. Part of `make test`.
asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

# The plug-in and end-to-end suites under valgrind's memcheck (also run by
# `make test`).
memcheck: build
	scripts/valgrind-check

# Resident memory over ten thousand requests per plug-in and a thousand
# links through plghost; fails if it grows.
long-run: build
	scripts/long-run

# Every libFuzzer target (clang, ASan, UBSan) for FUZZ_SECONDS each, from
# the seeds in fuzz/corpus/; a table of the figures at the end.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	fuzz/run $(FUZZ_SECONDS)

# plghost, plgsim, the Linux plug-ins, man pages, completions and docs under
# PREFIX (DESTDIR=/stage make install: staged under /stage). Installs what
# `make build` built, and builds nothing, so that `sudo make install` leaves
# no root-owned files in build/.
.PHONY: install package
PREFIX ?= /usr/local
install:
	@test -f build/native/CMakeCache.txt || \
	  { echo "make install: nothing built yet: make build first" >&2; exit 1; }
	cmake --install build/native --prefix "$(PREFIX)"

# build/native/package/plghost_VERSION_ARCH.deb (binaries stripped), and
# plghost-dbgsym_VERSION_ARCH.ddeb with their debug info.
package: deps
	cmake --preset native >/dev/null
	cmake --build --preset native
	cpack --config build/native/CPackConfig.cmake -B build/native/package

clean:
	rm -rf build dist
