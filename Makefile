# Wraps the CMake build. The two commands a new user needs:
#   make test   install what is missing, build, and run every test
#               (a normal build and a sanitizer build, and vhook-transcode's
#               tests in a ThreadSanitizer build)
#   make demo   build everything and show what the effects do
#
# Others: make bench, make bench-frei0r, make bench-transcode, make bench-track, make fuzz [FUZZ_TIME=seconds],
# make tsan, make check-aarch64 and make test-cpus (all three part of make test),
# make test-platforms [PLATFORMS=...] and make clean-platforms (below), make clean, and
#   make install [PREFIX=/usr/local] [DESTDIR=...] [FREI0R_DIR=lib/frei0r-1]
#   make uninstall [PREFIX=/usr/local] [DESTDIR=...]
#   make deb    the Debian package, in build/packages
# Installing builds only what is installed and copies it: it runs no package
# manager and builds no test (make deps installs the build's packages).
# Every target takes CC and CXX (CC=clang CXX=clang++ make test), below.

MAKEFLAGS += --no-print-directory

JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
OUT    ?= out
# Where the frei0r plugin goes, relative to PREFIX or absolute
# (~/.frei0r-1/lib is where frei0r hosts look for a user's plugins).
FREI0R_DIR ?= lib/frei0r-1

# The compilers: the system's cc and c++ (what CMake takes by itself), or
# others named on the command line or in the environment, as in
# CC=clang CXX=clang++ make test. Every configure names both, so that a tree
# never keeps a compiler other than the one asked for. Another C++ compiler
# builds in trees of its own, build/<compiler>/release and so on, so that
# switching back and forth rebuilds nothing.
CC_NAME      := $(if $(filter default,$(origin CC)),cc,$(CC))
CXX_NAME     := $(if $(filter default,$(origin CXX)),c++,$(CXX))
C_COMPILER   := $(or $(shell command -v $(CC_NAME) 2>/dev/null),$(CC_NAME))
CXX_COMPILER := $(or $(shell command -v $(CXX_NAME) 2>/dev/null),$(CXX_NAME))
COMPILERS     = -DCMAKE_C_COMPILER=$(C_COMPILER) -DCMAKE_CXX_COMPILER=$(CXX_COMPILER)
BUILD_ROOT   := $(if $(filter default,$(origin CXX)),build,build/$(notdir $(CXX_NAME)))

RELEASE_DIR := $(BUILD_ROOT)/release
ASAN_DIR    := $(BUILD_ROOT)/asan
TSAN_DIR    := $(BUILD_ROOT)/tsan

.PHONY: all deps release asan tsan tsan-tests test test-release test-asan check-aarch64 test-cpus demo bench \
	bench-frei0r bench-transcode bench-track installable install uninstall deb fuzz clean \
	test-platforms clean-platforms

all: release

deps:
	@sh scripts/install-deps.sh

# Every configure names the compilers and the install layout: libraries in
# PREFIX/lib (the Debian package's /usr/lib), the frei0r plugin in FREI0R_DIR.
LAYOUT = $(COMPILERS) -DCMAKE_INSTALL_LIBDIR=lib -DSPECIALEFFECT_FREI0R_DIR=$(FREI0R_DIR)

release: deps
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
		-DSPECIALEFFECT_TESTS=ON -DSPECIALEFFECT_BENCH=ON $(LAYOUT) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

# The build runs the test programs to list their tests: without leak
# detection where LeakSanitizer cannot work (under qemu-user), which would
# fail them at exit.
asan: deps
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPECIALEFFECT_SANITIZE=ON \
		-DSPECIALEFFECT_TESTS=ON -DSPECIALEFFECT_BENCH=OFF $(LAYOUT) >/dev/null
	@leaks=$$(CXX=$(CXX_COMPILER) sh scripts/probe-sanitizer.sh leaks 2>/dev/null) && \
		ASAN_OPTIONS=detect_leaks=$$leaks cmake --build $(ASAN_DIR) -j $(JOBS)

test-release: release
	@echo "== tests, release build =="
	@cd $(RELEASE_DIR) && ctest --output-on-failure -j $(JOBS)

# Leak detection is on wherever LeakSanitizer works (not under qemu-user, where
# the probe says so).
test-asan: asan
	@echo "== tests, AddressSanitizer + UndefinedBehaviorSanitizer build =="
	@leaks=$$(CXX=$(CXX_COMPILER) sh scripts/probe-sanitizer.sh leaks) && \
		cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=$$leaks:abort_on_error=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# vhook-transcode's tests under ThreadSanitizer: the host reads, hooks and
# writes on threads of their own. FFmpeg's libraries are not instrumented, and
# their codec threads hand frames over partly through C11 atomics that
# ThreadSanitizer cannot see there; the memory they allocate, copy and free
# through the C library would look unsynchronised. ignore_noninstrumented_modules
# drops those C-library accesses made from inside uninstrumented libraries,
# and only those: their locks still count, and every access of our own code
# (the host, the module, the test hooks) is checked.
TSAN_OPTIONS := halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1
# Skipped, with the reason, where ThreadSanitizer's runtime does not start or
# its shadow memory costs ten times its usual size (under qemu-user).
tsan: deps
	@if CXX=$(CXX_COMPILER) sh scripts/probe-sanitizer.sh thread; then $(MAKE) tsan-tests; fi
tsan-tests:
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPECIALEFFECT_TSAN=ON \
		-DSPECIALEFFECT_TESTS=ON -DSPECIALEFFECT_BENCH=OFF $(LAYOUT) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target transcode_tests track_tests
	@echo "== vhook-transcode tests, ThreadSanitizer build =="
	@cd $(TSAN_DIR)/tests/transcode && TSAN_OPTIONS="$(TSAN_OPTIONS)" ctest --output-on-failure -j $(JOBS)
	@cd $(TSAN_DIR)/tests/track && TSAN_OPTIONS="$(TSAN_OPTIONS)" ctest --output-on-failure -j $(JOBS)

# The engine compiled for aarch64, where only the plain kernels exist.
check-aarch64: deps
	@echo "== engine sources compiled for aarch64 =="
	@sh scripts/check-aarch64.sh build/aarch64

# The engine's tests on emulated processors without AVX2 and without SSSE3,
# so that every level of kernels runs whatever this machine has.
test-cpus: release
	@echo "== engine tests on emulated processors =="
	@sh scripts/test-cpus.sh $(RELEASE_DIR)

test: test-release test-asan tsan check-aarch64 test-cpus

# A test pattern through vhook-transcode and the module, each effect for a
# second with its name written on the frame (by label.so), then a chain, a
# window, a moving window and a colour change; then the gallery.
demo: release
	@bash scripts/demo.sh $(RELEASE_DIR) $(OUT)

bench: release
	@$(RELEASE_DIR)/bench/specialeffect-bench

# vhook-transcode with the module against ffmpeg's own filters, the same
# filters through BGR24 and ffmpeg with the frei0r plugin, with the goals.
bench-transcode: release
	@sh bench/transcode/run.sh $(RELEASE_DIR)

# The frei0r plugin inside ffmpeg, per 1280x720 frame, against stock frei0r plugins.
bench-frei0r: release
	@sh bench/frei0r/bench.sh $(RELEASE_DIR)/frei0r-1

# Trackers on clips where the truth is known: ours, OpenCV's directly, melt's
# opencv.tracker and ffmpeg's find_rect; their IoU, cover and speed.
bench-track: release
	@sh bench/track/run.sh $(RELEASE_DIR)

# The release tree with what is installed built in it. A tree configured
# here for the first time leaves the tests and benchmarks out, so that
# installing needs none of their packages; make test turns them on.
installable:
	@if [ -f $(RELEASE_DIR)/CMakeCache.txt ]; then \
		cmake -S . -B $(RELEASE_DIR) $(LAYOUT) >/dev/null; \
	else \
		cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
			-DSPECIALEFFECT_TESTS=OFF -DSPECIALEFFECT_BENCH=OFF $(LAYOUT) >/dev/null; \
	fi
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target installable

install: installable
	@sh scripts/install-tree.sh install $(RELEASE_DIR) "$(PREFIX)"

# Removes what make install put under the same DESTDIR and PREFIX.
uninstall:
	@sh scripts/install-tree.sh uninstall $(RELEASE_DIR) "$(PREFIX)"

# The Debian package of the release tree, installed under /usr; its paths are
# those of make install PREFIX=/usr (the plugin in /usr/lib/frei0r-1).
PACKAGE_DIR := build/packages
deb: FREI0R_DIR = lib/frei0r-1
deb: installable
	@command -v dpkg-shlibdeps >/dev/null || \
		{ echo "make deb needs dpkg-shlibdeps: sudo apt-get install dpkg-dev" >&2; exit 1; }
	@cpack --config $(RELEASE_DIR)/CPackConfig.cmake -B $(PACKAGE_DIR) >/dev/null
	@rm -rf $(PACKAGE_DIR)/_CPack_Packages
	@echo "deb: $$(ls $(PACKAGE_DIR)/*.deb)"

# The frame-hook module's fuzz target, built with clang, libFuzzer and the
# sanitizers, run for FUZZ_TIME seconds. New inputs go to build/fuzz/corpus;
# the seeds in tests/fuzz/corpus are only read.
FUZZ_DIR  := build/fuzz
FUZZ_TIME ?= 300
fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPECIALEFFECT_SANITIZE=ON -DSPECIALEFFECT_BENCH=OFF \
		-DSPECIALEFFECT_FUZZER=ON -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
		-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target hook_fuzzer
	@mkdir -p $(FUZZ_DIR)/corpus
	@$(FUZZ_DIR)/tests/fuzz/hook_fuzzer -max_total_time=$(FUZZ_TIME) -close_fd_mask=2 \
		-print_final_stats=1 $(FUZZ_DIR)/corpus tests/fuzz/corpus

# make test on other platforms, each in a fresh Debian root made with
# mmdebstrap (Debian 13 and testing on x86-64, Debian 12 on aarch64 through
# qemu-user-static), as a new user would run it; one line per platform. Needs
# root. The roots are cached in PLATFORM_CACHE, outside the clone.
PLATFORMS      ?= debian13-amd64 testing-amd64 debian12-arm64
PLATFORM_CACHE ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/specialeffect-platforms
test-platforms:
	@SPECIALEFFECT_PLATFORMS="$(PLATFORM_CACHE)" sh scripts/test-platforms.sh $(PLATFORMS)

clean-platforms:
	rm -rf "$(PLATFORM_CACHE)"

clean:
	rm -rf build
