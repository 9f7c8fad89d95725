# Wraps the CMake build. The two commands a new user needs:
#   make test   install what is missing, build, and run every test
#               (a normal build and a sanitizer build)
#   make demo   build everything and show what the effects do
#
# Others: make bench, make bench-frei0r, make install [PREFIX=/usr/local], make clean.

JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
OUT    ?= out

RELEASE_DIR := build/release
ASAN_DIR    := build/asan

.PHONY: all deps release asan test test-release test-asan demo bench bench-frei0r install clean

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

test: test-release test-asan

demo: release
	@$(RELEASE_DIR)/src/gallery/effect-gallery $(OUT)

bench: release
	@$(RELEASE_DIR)/bench/specialeffect-bench

# The frei0r plugin inside ffmpeg, per 1280x720 frame, against frei0r=invert0r.
bench-frei0r: release
	@sh bench/frei0r/bench.sh $(RELEASE_DIR)/frei0r-1

install: release
	@cmake --install $(RELEASE_DIR)

clean:
	rm -rf build
