# Quick start:  make run   (build and start the app)    make test   (build and run every test)
#               make package   (release build, then build/package/blorptastic_<version>_<arch>.deb)
PRESET ?= dev
ARGS ?=
BUILD_DIR := build/$(PRESET)

.PHONY: all deps configure build run test package bench format format-check clean

all: build

deps:
	@scripts/install-deps

configure: deps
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

package:
	@$(MAKE) --no-print-directory build PRESET=release
	@cpack -G DEB --config build/release/CPackConfig.cmake -B build/package
	@ls build/package/*.deb

bench:
	@$(MAKE) --no-print-directory build PRESET=release
	@scripts/run-benchmarks

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf build
