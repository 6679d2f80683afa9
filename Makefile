# The front door: `make demo` shows the whole chain working against the
# built-in simulator; `make test` installs what is missing, builds and runs
# every suite; `make build` places the Linux plug-ins in dist/ and builds
# plghost and plgsim, `make build-win32` the Windows plug-ins.
.PHONY: all deps deps-test deps-win32 build build-tests build-win32 \
  dist-win32 test demo asan memcheck long-run serve-soak bench fuzz train-ocr \
  clean

all: build

deps:
	@scripts/deps

# The tools of the native suites, on top of deps.
deps-test:
	@scripts/deps test

# The MinGW-w64 cross compiler and Wine, on top of deps.
deps-win32:
	@scripts/deps win32

# Linux x86-64: the plug-ins into dist/linux-x86_64/; plghost and plgsim
# into build/native/. A first build leaves the tests and the benchmarks out,
# so that it needs none of their tools; once `make test` or `make bench` has
# switched them on, they are built here too.
NATIVE_FIRST := $(if $(wildcard build/native/CMakeCache.txt),,\
  -DPLG_BUILD_TESTS=OFF -DPLG_BUILD_BENCH=OFF)
build: deps
	cmake --preset native $(NATIVE_FIRST) >/dev/null
	cmake --build --preset native

# The same with the test suites.
build-tests: deps-test
	cmake --preset native -DPLG_BUILD_TESTS=ON >/dev/null
	cmake --build --preset native

# 32-bit Windows: the plug-ins into dist/win32/, their tests into
# build/win32/, and the zip for the host's users into build/dist/.
build-win32: deps-win32
	cmake --preset win32 >/dev/null
	cmake --build --preset win32

dist-win32: build-win32
	@sed -n 's/^PLG_WIN32_ZIP:INTERNAL=//p' build/win32/CMakeCache.txt

# Every suite, stage by stage, each stamped with the time it took: the
# native suites (with the fuzz replays), the Windows suites under Wine,
# memcheck and the sanitizer build.
test:
	scripts/test-all

# plgsim and plghost on this machine: one link of each service downloaded
# into ./downloads/ and checked.
demo: build
	scripts/demo

# Throughput of the text searches, the resolvers and a 1 GiB download, each
# as a ratio to its reference measured in the same run (docs/performance.md).
bench:
	@scripts/deps bench
	cmake --preset native -DPLG_BUILD_TESTS=ON -DPLG_BUILD_BENCH=ON >/dev/null
	cmake --build --preset native
	bench/run

# The captcha model, ocr/model/captcha.onnx and its record captcha.json:
# trained from scratch on freshly drawn captchas, seeded (see docs/ocr.md).
# Not part of `make test`; 115 minutes of training by the clock
# (TRAIN_MINUTES), on two cores. The training keeps its state in
# build/ocr-training after every chunk; the model in ocr/model, which
# plghost reads, is replaced only once the training has ended, so a stopped
# training leaves it as it was.
TRAIN_MINUTES ?= 115
train-ocr: build
	@scripts/deps train
	ocr/train.py --dataset-tool build/native/ocr/captcha-dataset \
	  --out build/ocr-training --seed 3 --net medium --mix half \
	  --minutes $(TRAIN_MINUTES) --chunks 10000 --chunk-size 20000
	for f in captcha.json captcha.onnx; do \
	  cp build/ocr-training/$$f ocr/model/.$$f.new && \
	  mv ocr/model/.$$f.new ocr/model/$$f || exit 1; done

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer; a
# finding stops the run. Part of `make test`.
asan: deps-test
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

# The plug-in and end-to-end suites under valgrind's memcheck (also run by
# `make test`).
memcheck: build-tests
	scripts/valgrind-check

# Resident memory over ten thousand requests per plug-in and a thousand
# links through plghost; fails if it grows.
long-run: build-tests
	scripts/long-run

# Resident memory of plghost serve over a hundred thousand links run
# through its API (most of an hour; SOAK_LINKS for fewer); fails if it
# grows or stays over 64 MiB once idle.
SOAK_LINKS ?= 100000
serve-soak: build
	scripts/serve-soak $(SOAK_LINKS)

# Every libFuzzer target (clang, ASan, UBSan) for FUZZ_SECONDS each, from
# the seeds in fuzz/corpus/, one a core at once (FUZZ_JOBS); a table of the
# figures at the end.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/deps fuzz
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
package:
	@scripts/deps package
	cmake --preset native $(NATIVE_FIRST) >/dev/null
	cmake --build --preset native
	cpack --config build/native/CPackConfig.cmake -B build/native/package

clean:
	rm -rf build dist
