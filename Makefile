# The two everyday commands: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test build deps bench sanitize fuzz clean

# A sample Claude Code PreToolUse call through the hook, and its reply: once under
# the default settings (observe: the empty reply lets the call run), once with
# every category in block mode. Each run gets a fresh data folder.
SAMPLE_PAYLOAD ?= tests/e2e/payloads/claude-pre-bash.json

run: build
	@for mode in observe block; do \
	  home=$$(mktemp -d); printf 'default_mode: %s\n' $$mode > $$home/local.yaml; \
	  echo "quelt hook claude < $(SAMPLE_PAYLOAD)   (default_mode: $$mode)"; \
	  printf 'reply: '; QUELT_HOME=$$home $(BUILD_DIR)/quelt hook claude < $(SAMPLE_PAYLOAD); code=$$?; \
	  rm -rf $$home; echo; echo "exit code: $$code"; echo; \
	done

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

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
