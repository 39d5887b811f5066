# The two commands: `make run` and `make test`; `make bench` for the benchmarks, `make check` for
# the quick checks over the sources alone (formatting, includes against the layers).
# `make run` installs and builds only what the program needs; `make test` adds the tests, the
# simulator fakes, the benchmarks, the sanitizer toolchain and Chromium.
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
# Components whose tests the sanitizer build runs (empty: all), separated by spaces or ";".
SAN_COMPONENTS ?=
empty :=
space := $(empty) $(empty)

.PHONY: all bootstrap bootstrap-test program build build-san run check check-format check-layers \
  test test-main test-san test-ui bench clean

all: build

bootstrap:
	@scripts/bootstrap

bootstrap-test:
	@scripts/bootstrap --test

# The program alone.
program: bootstrap
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target kestrelink

# Everything; a build folder that `make run` configured without the tests is configured again.
build: bootstrap-test
	@grep -qs '^KESTRELINK_TESTS:BOOL=ON$$' $(BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD) -G Ninja -DKESTRELINK_TESTS=ON $(CMAKE_FLAGS)
	@scripts/timed "g++ build" cmake --build $(BUILD) -j $(JOBS)
	@ln -sf $(BUILD)/compile_commands.json compile_commands.json

$(SAN_BUILD)/build.ninja:
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRELINK_TESTS=ON \
	  -DKESTRELINK_SANITIZE=ON -DKESTRELINK_FUZZ=ON -DKESTRELINK_BENCH=OFF \
	  -DKESTRELINK_TEST_COMPONENTS="$(subst $(space),;,$(strip $(SAN_COMPONENTS)))" $(CMAKE_FLAGS)

build-san: bootstrap-test
	@$(MAKE) --no-print-directory $(SAN_BUILD)/build.ninja
	@scripts/timed "sanitizer build" cmake --build $(SAN_BUILD) -j $(JOBS)

run: program
	@scripts/run $(BUILD)

# The quick checks over the sources, first in `make test` so that a fault shows in seconds.
check: check-format check-layers

check-format: bootstrap-test
	@scripts/timed "format check" scripts/check-format

# The includes against the components' dependency graph of the CMake files.
check-layers: bootstrap-test
	@scripts/timed "layer check" scripts/check-layers

test-main: build
	@scripts/timed "g++ tests" ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-san: build-san
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/testing/lsan.supp \
	  scripts/timed "sanitizer tests" ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# The web interface: type check, unit tests, build into ui/dist, end-to-end tests in Chromium.
test-ui: bootstrap-test
	@cd ui && KESTRELINK_UI_ARTIFACTS=$(abspath $(BUILD))/ui-e2e ../scripts/timed interface \
	  ../scripts/with-node node tools/test.mjs

test: check test-main test-san test-ui

# Every benchmark once, then the table of each figure beside its floor (also in $(BUILD)/bench.log).
bench: build
	@scripts/bootstrap --bench
	@bench/run-all $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
