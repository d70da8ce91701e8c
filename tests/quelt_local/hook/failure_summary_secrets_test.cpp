// The scrubbed summary of a failed call (summary, value sets, scrub, tidy and
// cut) against realistic secrets given in command lines: as flag values,
// after -u, in assignments, inside URLs and in headers. None may be left in
// the line, which still begins with the program; ordinary commands keep their
// shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/hook/hook.h"
#include "support/json.h"
#include "support/shell_words.h"
#include "test_support/realistic_secrets.h"

namespace quelt_local::hook {
namespace {

std::string failure_summary_of(const std::string& command) {
    HookCall call("claude", "PreToolUse", std::string(PRE), "s1", "/work");
    call.tool = "Bash";
    call.command = command;
    call.tool_input = support::Json{{"command", command}};
    return scrubbed(&call, context_for("/work", nullptr), "", "").summary;
}

// The command lines that carry one secret, each with the program it runs.
std::vector<std::pair<std::string, std::string>> carriers(const std::string& secret) {
    const std::string quoted = support::posix_quote(secret);
    return {
        {"deploy", "deploy --api-key " + quoted + " --yes"},
        {"deploy", "deploy --password=" + quoted},
        {"curl", "curl -u admin:" + quoted + " https://api.example.com/v1/items"},
        {"make", "API_TOKEN=" + quoted + " make release"},
        {"curl", "curl " + support::posix_quote("https://deploy:" + secret + "@git.example.com/org/repo.git")},
        {"curl", "curl -H " + support::posix_quote("Authorization: Bearer " + secret) + " https://api.example.com"},
        {"mysql", "mysql -u root -p" + quoted + " shop"},
    };
}

TEST(FailureSummarySecrets, NoneIsLeftInTheLine) {
    for (const test_support::Secret& secret : test_support::realistic_secrets()) {
        const std::string hidden = test_support::must_not_survive(secret);
        for (const auto& [program, command] : carriers(secret.text)) {
            const std::string summary = failure_summary_of(command);
            const std::string shown = secret.issuer + ": " + command + "\n-> " + summary;
            EXPECT_EQ(summary.find(hidden), std::string::npos) << shown;
            EXPECT_TRUE(summary.starts_with(program)) << shown;
        }
    }
}

TEST(FailureSummarySecrets, OrdinaryCommandsKeepTheirShape) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"git push origin main", "git push → origin/main"},
        {"git status", "git status"},
        {"npm install", "npm install"},
        {"ls -la", "ls -la"},
        {"pytest -q", "pytest -q"},
        {"cargo build --release", "cargo build --release"},
    };
    for (const auto& [command, summary] : cases) EXPECT_EQ(failure_summary_of(command), summary) << command;
}

}  // namespace
}  // namespace quelt_local::hook
