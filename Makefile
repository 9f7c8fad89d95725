# Wraps the CMake build. The two commands a new user needs:
#   make test   install what is missing, build, and run every test
#               (a normal build and a sanitizer build)
#   make demo   build everything and show what the effects do
#
# Others: make bench, make bench-frei0r, make bench-transcode, make install [PREFIX=/usr/local], make clean,
# make fuzz [FUZZ_TIME=seconds], make check-aarch64 and make test-cpus (both part of make test).

MAKEFLAGS += --no-print-directory

JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
OUT    ?= out

RELEASE_DIR := build/release
ASAN_DIR    := build/asan

.PHONY: all deps release asan test test-release test-asan check-aarch64 test-cpus demo bench bench-frei0r bench-transcode install fuzz clean

all: release

deps:
	@sh scripts/install-deps.sh

release: deps
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

asan: deps
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPECIALEFFECT_SANITIZE=ON \
		-DSPECIALEFFECT_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)

test-release: release
	@echo "== tests, release build =="
	@cd $(RELEASE_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: asan
	@echo "== tests, AddressSanitizer + UndefinedBehaviorSanitizer build =="
	@cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The engine compiled for aarch64, where only the plain kernels exist.
check-aarch64: deps
	@echo "== engine sources compiled for aarch64 =="
	@sh scripts/check-aarch64.sh build/aarch64

# The engine's tests on emulated processors without AVX2 and without SSSE3,
# so that every level of kernels runs whatever this machine has.
test-cpus: release
	@echo "== engine tests on emulated processors =="
	@sh scripts/test-cpus.sh $(RELEASE_DIR)

test: test-release test-asan check-aarch64 test-cpus

TRANSCODE := $(RELEASE_DIR)/src/vhook-transcode/vhook-transcode
MODULE    := $(RELEASE_DIR)/src/vhook/specialeffect/module/videoeffect.so

# The module on a built-in test pattern: a colour change over the whole frame,
# and oil painting, old film and vertical blinds in the middle of it.
demo: release
	@mkdir -p $(OUT)
	@echo "== vhook-transcode: a 6 s test pattern through videoeffect.so =="
	@$(TRANSCODE) -y -loglevel warning -stats -f lavfi -i testsrc2=size=1280x720:rate=25:duration=6 \
		-vhook '$(MODULE) -brightness 6 -contrast 15 -saturation 40' \
		-vhook '$(MODULE) -effectcount 3 -effectarray 2,8,15 -eleft 320 -etop 180 -ewidth 640 -eheight 360' \
		$(OUT)/demo.mp4
	@echo "== effect-gallery =="
	@$(RELEASE_DIR)/src/gallery/effect-gallery $(OUT)
	@echo
	@echo "demo: the video is $(OUT)/demo.mp4"
	@if [ -f $(OUT)/gallery.png ]; then echo "demo: the gallery of the 17 effects is $(OUT)/gallery.png"; \
	else echo "demo: the gallery pictures are in $(OUT)/"; fi

bench: release
	@$(RELEASE_DIR)/bench/specialeffect-bench

# vhook-transcode with the module against ffmpeg with its nearest filters.
bench-transcode: release
	@sh bench/transcode/run.sh $(RELEASE_DIR)

# The frei0r plugin inside ffmpeg, per 1280x720 frame, against frei0r=invert0r.
bench-frei0r: release
	@sh bench/frei0r/bench.sh $(RELEASE_DIR)/frei0r-1

install: release
	@cmake --install $(RELEASE_DIR)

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

clean:
	rm -rf build
