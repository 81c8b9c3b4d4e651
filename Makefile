# The front door: `make run` starts the program, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz

.PHONY: run test bench fuzz deps build clean screenshots package package-test

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/dizevidezo

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE package

# The Debian packages, built by dpkg-buildpackage from a copy of the tree in build-package/
# (scripts/build-package): the source package, the binary package and its -dbgsym package.
# DEB_MAINTAINER="Name <address>" names the maintainer; by default it is the one of debian/control.
PACKAGE_BUILD ?= build-package
package:
	@scripts/install-deps package
	JOBS=$(JOBS) scripts/build-package $(PACKAGE_BUILD)

# The package's checks (lintian, a second build from the source package, the desktop entry, the
# metainfo, the man pages, the completion) and both programs run from the extracted package.
package-test: package build
	cd $(BUILD) && DZ_PACKAGE_DIR=$(abspath $(PACKAGE_BUILD)) ctest -L package --output-on-failure

# Renders the window and the progress dialog on the offscreen platform into docs/.
screenshots: build
	cd $(BUILD) && ctest -R VltScreenshotTest --output-on-failure
	cp $(BUILD)/screenshots/*.png docs/

# An optimised build in build-bench, then the benchmark: one table, non-zero when a target is
# missed. Not part of `make test`. Options go in BENCH_ARGS, e.g. BENCH_ARGS="--days 500".
BENCH_BUILD ?= build-bench
BENCH_ARGS ?=
bench: deps
	@scripts/install-deps bench
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDZ_BUILD_BENCH=ON -DDZ_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target dz_bench
	$(BENCH_BUILD)/bin/dz_bench $(BENCH_ARGS)

# The libFuzzer harnesses of fuzz/, built with clang, each run for FUZZ_SECONDS.
fuzz:
	@scripts/install-deps fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) fuzz/run-fuzzers

clean:
	rm -rf $(BUILD)

# C++ files laid out by .clang-format: `make format` applies it, `make format-check` fails on
# the first file that differs.
.PHONY: format format-check
format:
	@scripts/install-deps format
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@scripts/install-deps format
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
