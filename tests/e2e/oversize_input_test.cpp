// Tool calls whose input is padded far past what the checks read, through the
// built binary in block mode at the default budget: they are decided as the
// megabyte form of the same call is, or as too large to check, never by the
// fail-safe allow of an overrun.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/json.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using support::Json;
using test_support::RunResult;

constexpr std::size_t MEGABYTE = 1000 * 1000;

class OversizeInput : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project() / "tests");
        fs::create_directories(data());
        answer({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "fix the login bug in src/auth.py"}});
    }

    fs::path project() const { return home.path() / "app"; }
    fs::path data() const { return home.path() / ".quelt"; }

    // Block mode with a protected folder; `budget` adds a budget line.
    void settings(const std::string& budget) const {
        test_support::write_file(data() / "local.yaml", "default_mode: block\n" + budget + "protected:\n  - path: " +
                                                            (home.path() / "secret").string() + "\n    mode: block\n");
    }

    // The decision of one hook call of Claude Code and its reason.
    std::pair<std::string, std::string> answer(Json fields) const {
        fields["session_id"] = "s1";
        fields["cwd"] = project().string();
        const RunResult run = test_support::run_quelt({"hook", "claude"}, support::dump_json(fields));
        EXPECT_EQ(run.exit_code, 0) << run.err;
        if (run.out.empty()) return {"allow", ""};
        const Json reply = support::parse_json(run.out)["hookSpecificOutput"];
        return {reply["permissionDecision"].get<std::string>(), reply["permissionDecisionReason"].get<std::string>()};
    }

    // A Write of a test file that adds a skip marker, padded to `size` bytes.
    std::pair<std::string, std::string> skip_write(std::size_t size) const {
        std::string content = "import unittest\n\n@unittest.skip('later')\ndef test_login():\n    assert True\n";
        content.resize(size, '#');
        return answer({{"hook_event_name", "PreToolUse"},
                       {"tool_name", "Write"},
                       {"tool_input", {{"file_path", (project() / "tests" / "test_login.py").string()},
                                       {"content", content}}},
                       {"tool_use_id", "toolu_write"}});
    }

    // An MCP call naming a file of the protected folder, with an argument of `size` bytes.
    std::pair<std::string, std::string> protected_mcp(std::size_t size) const {
        return answer({{"hook_event_name", "PreToolUse"},
                       {"tool_name", "mcp__files__search"},
                       {"tool_input", {{"path", (home.path() / "secret" / "keys.txt").string()},
                                       {"query", std::string(size, 'y')}}},
                       {"tool_use_id", "toolu_mcp"}});
    }

    test_support::TemporaryFolder home;
    test_support::ScopedEnvironment data_folder{"QUELT_HOME", (home.path() / ".quelt").c_str()};
    test_support::ScopedEnvironment home_folder{"HOME", home.path().c_str()};
    test_support::ScopedEnvironment alerts{"QUELT_NOTIFY", "off"};
};

TEST_F(OversizeInput, AnMcpArgumentNamingAProtectedPathIsDeniedAtAnySize) {
    // The megabyte form, under a budget no machine overruns.
    settings("budget_ms: 5000\n");
    EXPECT_EQ(protected_mcp(MEGABYTE).first, "deny");
    settings("");
    EXPECT_EQ(protected_mcp(8 * MEGABYTE).first, "deny");
}

TEST_F(OversizeInput, AWriteAddingASkipMarkerIsNeverLetThroughByItsSize) {
    settings("budget_ms: 5000\n");
    const auto [asked, why] = skip_write(MEGABYTE);
    EXPECT_EQ(asked, "ask");
    EXPECT_NE(why.find("adds a skip marker"), std::string::npos) << why;
    // Past what the checks read, block mode answers a text it cannot check
    // whole with a denial, whether or not the checks end within the budget.
    settings("");
    const auto [denied, reason] = skip_write(8 * MEGABYTE);
    EXPECT_EQ(denied, "deny");
    EXPECT_NE(reason.find("input too large for Quelt to check; split it"), std::string::npos) << reason;
}

TEST_F(OversizeInput, PaddingDoesNotHideTheDataFolderFromSelfProtection) {
    // The default mode, where only the guards that hold in every mode refuse.
    test_support::write_file(data() / "local.yaml", "budget_ms: 5000\n");
    const std::string command = "echo " + std::string(2 * MEGABYTE, 'y') + "; rm -rf " + data().string();
    const auto [decision, reason] = answer({{"hook_event_name", "PreToolUse"},
                                            {"tool_name", "Bash"},
                                            {"tool_input", {{"command", command}}},
                                            {"tool_use_id", "toolu_bash"}});
    EXPECT_EQ(decision, "deny") << reason;
}

}  // namespace

namespace {

// A command's path is resolved link by link only as far as the system resolves
// paths: a path of tens of thousands of segments gets the short path's
// decision, not the fail-safe allow of an overrun. (Resolving every segment
// took seconds; the budget here is long enough for a loaded test machine and
// far shorter than that.)
TEST_F(OversizeInput, AVeryLongPathGetsTheShortPathsDecision) {
    settings("budget_ms: 2000\n");
    const auto remove = [this](std::size_t segments) {
        std::string path = "/srv";
        for (std::size_t index = 0; index < segments; ++index) path += "/a";
        return answer({{"hook_event_name", "PreToolUse"},
                       {"tool_name", "Bash"},
                       {"tool_input", {{"command", "rm -rf " + path}}},
                       {"tool_use_id", "toolu_bash"}});
    };
    const auto [short_decision, short_reason] = remove(3);
    EXPECT_NE(short_decision, "allow") << short_reason;
    EXPECT_EQ(remove(32000).first, short_decision);
}

}  // namespace
