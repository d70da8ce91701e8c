# The two everyday commands: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test build configure deps bench sanitize fuzz clean

# `make run` builds the program alone, then shows a sample session through the
# hook (scripts/run-sample): a prompt, then a force push the task does not ask
# for, under the default settings and with every category in block mode.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quelt
	@scripts/run-sample $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

deps:
	@scripts/install-deps

bench: build
	for program in $(BUILD_DIR)/bench/*_bench; do echo "== $$program"; $$program || exit 1; done

# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD_DIR=build-sanitize BUILD_TYPE=Debug CMAKE_FLAGS=-DQUELT_SANITIZE=ON

# The fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, each run FUZZ_SECONDS seconds, FUZZ_PARALLEL at once.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 1
FUZZ_TARGETS ?= hook_claude hook_codex hook_cursor shell_posix shell_windows nested_code settings json \
  apply_patch agent_config
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUELT_FUZZ=ON -DQUELT_SANITIZE=ON -DQUELT_TESTS=OFF -DQUELT_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	scripts/run-fuzzers $(abspath $(FUZZ_DIR)) $(FUZZ_SECONDS) $(FUZZ_PARALLEL) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
