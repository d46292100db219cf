# Entry points. `make test` is what CI runs: it installs what is missing,
# configures, builds and runs every test.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build/dev
FUZZ_SECONDS ?= 60

export QT_QPA_PLATFORM ?= offscreen
export QTWEBENGINE_DISABLE_SANDBOX ?= 1
export QTWEBENGINE_CHROMIUM_FLAGS ?= --no-sandbox --disable-gpu --disable-background-networking --disable-component-update --disable-sync --no-first-run
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR ?= $(HOME)/.cache/ccache

.PHONY: deps configure build test fuzz bench release clean

deps:
	bash scripts/install-deps

configure: deps
	cmake --preset dev

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Bounded fuzzing first, then the whole suite inside a private D-Bus session
# so no test reaches the developer's desktop services (its summary is the
# last thing printed).
test: build
	$(MAKE) --no-print-directory fuzz
	dbus-run-session -- ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300 --no-tests=error

# Bounded fuzzing of the decoders; skipped quietly where clang is missing.
fuzz: deps
	bash scripts/run-fuzzers $(FUZZ_SECONDS)

bench: build
	bash bench/run-all

release: deps
	cmake --preset release
	cmake --build build/release -j $(JOBS)

clean:
	rm -rf build
