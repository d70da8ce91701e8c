#pragma once
// What a tool's output says it achieved: the test line of the last test run,
// result facts (links, merges, commits, pushes, plans, publishes, deploys,
// deletions, installs, builds), and where instructions to an AI came from.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/call/hook_call.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::summary {

// Count words of a test line.
inline constexpr std::string_view COUNT_WORDS[] = {
    "passed", "failed", "skipped", "todo",    "pending", "total",   "flaky",      "errors",   "error",     "warnings",
    "warning", "xfailed", "xpassed", "deselected", "run", "failures", "examples", "tests", "assertions"};

// The known counts of a text ("3 passed, 1 failed"), each once; absent when none.
std::optional<std::string> counts(std::string_view text);

// The test line of the last run of the first runner format found (pytest,
// Jest, Vitest, cargo, Maven, Gradle, RSpec, Playwright), else the go test
// package counts; absent when the text holds none.
std::optional<std::string> test_line(std::string_view text);

// The result facts of a text, each once, in rule order. `summary` is only
// searched for "publish".
std::vector<std::string> result_facts(std::string_view text, std::string_view summary);

// Where the response of `call` came from: a file, a web page or its host,
// web search results, a GitHub issue or pull request, or the call itself.
std::string origin(const hook::HookCall& call, const resources::Context& context,
                   const std::optional<std::string>& summary);

}  // namespace quelt_local::summary
