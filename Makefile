# Quick start: `make demo` runs the main job on the example; `make test` installs what is
# missing, builds everything from scratch (i386, i386 with sanitizers, Windows cross build)
# and runs every test (the Windows ones under Wine).
SHELL := /bin/bash
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build build-asan windows test test-i386 test-asan test-windows demo bench fuzz clean format

all: build

deps:
	./tools/install-deps.sh

build: deps
	cmake --preset i386 >/dev/null
	cmake --build --preset i386 -j $(JOBS)

build-asan: deps
	cmake --preset i386-asan >/dev/null
	cmake --build --preset i386-asan -j $(JOBS)

windows: deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

# Each test run keeps its log, from which make test's closing line counts every test.
test-i386: build
	set -o pipefail; ctest --preset i386 -j $(JOBS) 2>&1 | tee build/ctest-i386.log

test-asan: build-asan
	set -o pipefail; ASAN_OPTIONS=detect_leaks=1 ctest --preset i386-asan -j $(JOBS) 2>&1 | \
	  tee build/ctest-i386-asan.log

# The Windows DLLs and test programs under Wine; the Linux build writes and reads the files that
# cross over, so it comes first.
test-windows: windows build
	set -o pipefail; JOBS=$(JOBS) ./tests/windows/run-wine-tests.sh build/windows build/i386 2>&1 | \
	  tee build/ctest-windows.log

# Every run goes ahead even when one before it failed; the last line sums them all up.
test:
	@mkdir -p build; rm -f build/ctest-i386.log build/ctest-i386-asan.log build/ctest-windows.log; \
	status=0; \
	$(MAKE) --no-print-directory test-i386 || status=1; \
	$(MAKE) --no-print-directory test-asan || status=1; \
	$(MAKE) --no-print-directory test-windows || status=1; \
	./tools/test-summary.sh build/ctest-i386.log build/ctest-i386-asan.log build/ctest-windows.log; \
	exit $$status

# The demo builds quietly (the build log is kept in build/) and shows only the demo itself.
demo: deps
	@cmake --preset i386 >/dev/null
	@echo "building (log in build/i386-demo-build.log) ..."
	@cmake --build --preset i386 -j $(JOBS) >build/i386-demo-build.log 2>&1 || \
	  { tail -40 build/i386-demo-build.log; exit 1; }
	@./examples/run-demo.sh build/i386

bench: build
	./bench/run-all.sh build/i386

# Every fuzz target for FUZZ_SECONDS each (default 60); findings stay under build/fuzz/.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	./fuzz/run-fuzz.sh build/fuzz-build

format:
	find src host tests tools bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
