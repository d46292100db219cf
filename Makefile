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

.PHONY: deps configure build test smoke run fuzz bench release clean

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
	$(MAKE) --no-print-directory smoke
	dbus-run-session -- ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300 --no-tests=error

# The program on the caller's desktop, on the embedded record store unless
# the settings name a server. The test defaults above are meant for the test
# run only: the ones this file set are dropped, the caller's own are kept.
RUN_ENV = env $(foreach v,QT_QPA_PLATFORM QTWEBENGINE_DISABLE_SANDBOX QTWEBENGINE_CHROMIUM_FLAGS,$(if $(filter file,$(origin $(v))),-u $(v)))
# Only what the app needs is built first (its bundle with the helpers and
# extensions), not the tests and benchmarks.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corvane_bundle
	$(RUN_ENV) $(BUILD_DIR)/bin/corvane

# The program as `make run` starts it, offscreen with a private home and
# session bus: up after 15 s, status 0 on SIGTERM.
smoke:
	bash tests/app/smoke-run.sh $(BUILD_DIR)/bin/corvane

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
