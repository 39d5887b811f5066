# The two commands: `make run` and `make test`; `make bench` for the benchmarks, `make check` for
# the quick checks over the sources alone (formatting, includes against the layers).
# `make run` installs and builds only what the program needs; `make test` adds the tests, the
# simulator fakes, the benchmarks, the sanitizer toolchain and Chromium.
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
# Components whose tests the sanitizer build runs (empty: all), separated by spaces or ";".
# The sanitizers earn their cost where outside input is read and where threads share state: the
# codec and every reader of files and peers (the stores, the device readers, http, the simulator
# links, the updater, the weather download), the companion, the runtime, the dispatcher, the
# engine's core, settings, session status and runtime, bridge tasks and feed. Left out: the
# window's and the views' tests (the command table, the record declarations, the start-up
# assembly, the engine's command modules, the DMI builder, the endpoint investigation, the events'
# JSON form), the mapper's arithmetic, the X11 back end and the fake game. `make test-san-all`
# runs every component.
SAN_COMPONENTS ?= common runtime logging codec platform http input_events profiles calibration \
  input_raildriver input_sdl input_keyboard dispatcher tsw_client tsw_subs tsw_discovery tsc_client \
  open_rails_client run8_client game_sessions companion companion_commands engine_core settings \
  session_status session_runtime bridge_tasks dashboard_feed live_weather app_updater
empty :=
space := $(empty) $(empty)
# The recipes write into these folders; an empty name would have them write at / instead.
$(foreach folder,BUILD SAN_BUILD,$(if $(strip $($(folder))),,$(error $(folder) is empty: name a folder)))

.PHONY: all bootstrap bootstrap-test program fake-tsw build build-san run check check-format check-layers \
  test test-main test-san test-san-all test-ui ctest-main ctest-san bench clean

all: build

bootstrap:
	@scripts/bootstrap

bootstrap-test:
	@scripts/bootstrap --test

# The program alone, with what `cmake --install` puts beside it (the allocator library and the
# desktop icons).
program: bootstrap
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target kestrelink kestrelink_allocator kestrelink_desktop_icons

# The fake Train Sim World server to run by hand, in whichever build folder is there: beside
# `make run`'s, without the tests, it builds only the fake and what it needs.
fake-tsw: bootstrap
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target fake_tsw_server

# Everything; a build folder that `make run` configured without the tests is configured again.
build: bootstrap-test
	@grep -qs '^KESTRELINK_TESTS:BOOL=ON$$' $(BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD) -G Ninja -DKESTRELINK_TESTS=ON $(CMAKE_FLAGS)
	@scripts/timed "g++ build" cmake --build $(BUILD) -j $(JOBS)
	@ln -sf $(BUILD)/compile_commands.json compile_commands.json

san_components := $(subst $(space),;,$(strip $(SAN_COMPONENTS)))

# Only the test and fuzz executables and what they need are built under the sanitizers.
# The folder is configured again when the components asked for change.
build-san: bootstrap-test
	@[ -f $(SAN_BUILD)/build.ninja ] && \
	  [ "$$(sed -n 's/^KESTRELINK_TEST_COMPONENTS:STRING=//p' $(SAN_BUILD)/CMakeCache.txt)" = \
	    "$(san_components)" ] || \
	  cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRELINK_TESTS=ON \
	  -DKESTRELINK_SANITIZE=ON -DKESTRELINK_FUZZ=ON -DKESTRELINK_BENCH=OFF \
	  -DKESTRELINK_TEST_COMPONENTS="$(san_components)" $(CMAKE_FLAGS)
	@scripts/timed "sanitizer build" cmake --build $(SAN_BUILD) -j $(JOBS) --target test_binaries

run: program
	@scripts/run $(BUILD)

# The quick checks over the sources, first in `make test` so that a fault shows in seconds.
check: check-format check-layers

check-format: bootstrap-test
	@scripts/timed "format check" scripts/check-format

# The includes against the components' dependency graph of the CMake files.
check-layers: bootstrap-test
	@scripts/timed "layer check" scripts/check-layers

# The tests of a built folder; test-main and test-san build it first.
ctest-main:
	@scripts/timed "g++ tests" scripts/ctest-stage "g++ tests" $(BUILD) -j $(JOBS)

ctest-san:
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/testing/lsan.supp \
	  scripts/timed "sanitizer tests" scripts/ctest-stage "sanitizer tests" $(SAN_BUILD) -j $(JOBS)

test-main: build
	@$(MAKE) --no-print-directory ctest-main

test-san: build-san
	@$(MAKE) --no-print-directory ctest-san

# Every component's tests under the sanitizers, in a folder of its own.
test-san-all:
	@$(MAKE) --no-print-directory test-san SAN_BUILD=$(SAN_BUILD)-all SAN_COMPONENTS=''

# The web interface: type check, unit tests, build into ui/dist, end-to-end tests in Chromium.
test-ui: bootstrap-test
	@cd ui && KESTRELINK_UI_ARTIFACTS=$(abspath $(BUILD))/ui-e2e ../scripts/timed interface \
	  ../scripts/with-node node tools/test.mjs

# Every stage, each reported with its result and time; fails when any stage failed.
test:
	@scripts/test-stages

# Every benchmark once, then the table of each figure beside its floor (also in $(BUILD)/bench.log).
# The build folder keeps the benchmarks built from then on; `make test` alone only checks that
# their sources compile.
bench: bootstrap-test
	@scripts/bootstrap --bench
	@grep -qs '^KESTRELINK_BENCH:BOOL=ON$$' $(BUILD)/CMakeCache.txt && \
	  grep -qs '^KESTRELINK_CI_OPTIMISATION:BOOL=OFF$$' $(BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD) -G Ninja -DKESTRELINK_TESTS=ON -DKESTRELINK_BENCH=ON \
	  -DKESTRELINK_CI_OPTIMISATION=OFF $(CMAKE_FLAGS)
	@scripts/timed "g++ build" cmake --build $(BUILD) -j $(JOBS)
	@bench/run-all $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
