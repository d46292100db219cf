# Entry points. `make test` is what CI runs: it installs what is missing,
# configures, builds and runs every test, unoptimised (it compiles a third
# faster). `make run` and `make bench` use the optimised build the user runs.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build/dev
APP_DIR ?= build/app
FUZZ_SECONDS ?= 60

export QT_QPA_PLATFORM ?= offscreen
export QTWEBENGINE_DISABLE_SANDBOX ?= 1
export QTWEBENGINE_CHROMIUM_FLAGS ?= --no-sandbox --disable-gpu --disable-background-networking --disable-component-update --disable-sync --no-first-run
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR ?= $(HOME)/.cache/ccache

.PHONY: deps configure configure-app build test asan smoke run fuzz fuzz-build bench release clean

deps:
	bash scripts/install-deps

configure: deps
	cmake --preset dev

configure-app: deps
	cmake --preset app

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The fuzz targets are built with the smoke run beside (that one mostly
# waits), then the AddressSanitizer pass, then the whole suite inside a
# private D-Bus session so no test reaches the developer's desktop services.
# The suite mostly waits on real processes and leaves a core idle: the
# bounded fuzzing runs beside it, one target at a time, and its report comes
# after the suite's.
test: build
	$(MAKE) --no-print-directory -j 2 --output-sync=target fuzz-build smoke
	$(MAKE) --no-print-directory asan
	@FUZZ_JOBS=1 bash scripts/run-fuzzers --run-only $(FUZZ_SECONDS) >$(BUILD_DIR)/fuzz-run.log 2>&1 & fuzzing=$$!; \
	dbus-run-session -- ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300 --no-tests=error; \
	tested=$$?; wait $$fuzzing; fuzzed=$$?; cat $(BUILD_DIR)/fuzz-run.log; \
	if [ $$tested -ne 0 ]; then echo "make test: the test suite failed"; fi; \
	if [ $$fuzzed -ne 0 ]; then echo "make test: fuzzing failed"; fi; \
	[ $$tested -eq 0 ] && [ $$fuzzed -eq 0 ]

# The app shell's and the windows' tests once more under AddressSanitizer, so
# that our code reading or writing freed or overrun memory fails the run
# instead of passing by luck. Only those test programs and what they link are
# built here. Leaks are not reported: Qt and the desktop libraries keep
# process-long allocations.
ASAN_DIR ?= build/asan
ASAN_TEST_DIRS = app/shell windows/downloads windows/help windows/lists windows/logic windows/macs \
	windows/menus windows/preview
ASAN_TESTS = app_shell_tests windows_downloads_tests windows_help_tests windows_lists_tests \
	windows_logic_tests windows_macs_tests windows_menus_tests windows_preview_tests
asan: deps
	cmake --preset asan
	cmake --build $(ASAN_DIR) -j $(JOBS) --target $(ASAN_TESTS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 dbus-run-session -- sh -c 'for d in $(ASAN_TEST_DIRS); do \
		ctest --output-on-failure -j $(JOBS) --timeout 300 --no-tests=error --test-dir $(ASAN_DIR)/tests/$$d \
		|| exit 1; done'

# The program on the caller's desktop, on the embedded record store unless
# the settings name a server. The test defaults above are meant for the test
# run only: the ones this file set are dropped, the caller's own are kept.
RUN_ENV = env $(foreach v,QT_QPA_PLATFORM QTWEBENGINE_DISABLE_SANDBOX QTWEBENGINE_CHROMIUM_FLAGS,$(if $(filter file,$(origin $(v))),-u $(v)))
# Only what the app needs is built (its bundle with the helpers and
# extensions), optimised with line tables, not the tests and benchmarks.
run: configure-app
	cmake --build $(APP_DIR) -j $(JOBS) --target corvane_bundle
	$(RUN_ENV) $(APP_DIR)/bin/corvane

# The program as `make run` starts it, offscreen with a private home and
# session bus: up after 15 s, status 0 on SIGTERM.
smoke:
	bash tests/app/smoke-run.sh $(BUILD_DIR)/bin/corvane

# Bounded fuzzing of the decoders; skipped quietly where clang is missing.
fuzz: deps
	bash scripts/run-fuzzers $(FUZZ_SECONDS)

fuzz-build: deps
	bash scripts/run-fuzzers --build-only

# What the benchmarks measure is the app's speed: the optimised build.
bench: configure-app
	cmake --build $(APP_DIR) -j $(JOBS) --target corvane_bundle corvane_benchmarks
	BUILD_DIR=$(APP_DIR) bash bench/run-all

release: deps
	cmake --preset release
	cmake --build build/release -j $(JOBS)

clean:
	rm -rf build
