# The two everyday commands: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test build deps bench sanitize clean

# A sample Claude Code PreToolUse call through the hook, and its reply.
SAMPLE_PAYLOAD ?= tests/e2e/payloads/claude-pre-bash.json

run: build
	@echo "quelt hook claude < $(SAMPLE_PAYLOAD)"
	@printf 'reply: '; $(BUILD_DIR)/quelt hook claude < $(SAMPLE_PAYLOAD); code=$$?; echo; echo "exit code: $$code"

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
