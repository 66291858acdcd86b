# Quick start:  make run   (build and start the app)    make test   (build and run every test)
#               make package   (release build, then build/package/blorptastic_<version>_<arch>.deb)
PRESET ?= dev
ARGS ?=
BUILD_DIR := build/$(PRESET)
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := wav_parser waveform_cache zip_import http_request request_helpers osc_packet

# Dependencies are installed once: the stamp is remade only when scripts/install-deps changes
# (`make deps` runs it again whenever asked).
DEPS_STAMP := build/.deps-installed
BENCH_DEPS_STAMP := build/.bench-deps-installed

.PHONY: all deps configure build run test test-asan test-tsan tidy fuzz package bench format format-check clean

all: build

deps:
	@scripts/install-deps
	@mkdir -p build && touch $(DEPS_STAMP)

$(DEPS_STAMP): scripts/install-deps
	@scripts/install-deps
	@mkdir -p build && touch $@

$(BENCH_DEPS_STAMP): scripts/install-deps
	@scripts/install-deps --bench
	@mkdir -p build && touch $@

configure: $(DEPS_STAMP)
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
		echo "No display found: starting Blorptastic on Qt's offscreen platform (nothing will be shown)."; \
		export QT_QPA_PLATFORM=offscreen; \
		exec $(BUILD_DIR)/src/blorptastic $(ARGS); \
	else \
		exec $(BUILD_DIR)/src/blorptastic $(ARGS); \
	fi

test: build
	@ctest --preset $(PRESET)

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	@$(MAKE) --no-print-directory build PRESET=asan
	@ctest --preset asan

# The core and remote tests under ThreadSanitizer.
test-tsan: $(DEPS_STAMP)
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan
	@ctest --preset tsan

# Each libFuzzer target for FUZZ_SECONDS, starting from its seed corpus in fuzz/corpus/<target>
# (new inputs it finds go to build/fuzz/corpus/<target>, never into the repository).
fuzz: $(DEPS_STAMP)
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@for t in $(FUZZ_TARGETS); do \
		echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
		mkdir -p build/fuzz/corpus/$$t; \
		build/fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=build/fuzz/ \
			build/fuzz/corpus/$$t fuzz/corpus/$$t 2>build/fuzz/$$t.log \
			|| { tail -n 60 build/fuzz/$$t.log; exit 1; }; \
		grep -E '^stat::number_of_executed_units|^Done' build/fuzz/$$t.log || true; \
	done

package:
	@$(MAKE) --no-print-directory configure PRESET=release
	@cmake --build --preset release --target blorptastic blorp_icons
	@cpack -G DEB --config build/release/CPackConfig.cmake -B build/package
	@ls build/package/*.deb

bench: $(BENCH_DEPS_STAMP)
	@$(MAKE) --no-print-directory build PRESET=release
	@scripts/run-benchmarks

# clang-tidy (.clang-tidy) over every source of ours in the dev build's compilation database.
# It needs only that database: no source of ours includes a generated header, so no build first.
tidy: configure
	@scripts/run-tidy $(BUILD_DIR)

format:
	@git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf build
