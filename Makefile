# The two everyday commands: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test build deps bench sanitize clean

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

clean:
	rm -rf $(BUILD_DIR)
