// What a tool call gets when its checks cannot read it whole or run out of
// time, through the built binary: the guards that hold in every mode (the
// product's own commands and files, a user's rule that blocks, a protected
// entry that blocks) still refuse it, whatever pads it; in block mode a call
// no guard refused is asked about, never let through; the default mode keeps
// the fail-safe allow for such a call.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using support::Json;
using test_support::RunResult;

// Nine mebibytes of padding, past every bound of the readers.
const std::string& nine_mebibytes() {
    static const std::string padding = "echo " + std::string(9 * 1024 * 1024, 'y') + "; ";
    return padding;
}

// A line that takes the shell walker long to read: thousands of folders,
// each deeper than the last.
const std::string& slow_line() {
    static const std::string line = [] {
        std::string text;
        while (text.size() < 60000) text += "cd a; ";
        return text;
    }();
    return line;
}

class OverrunAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project());
        fs::create_directories(data());
        test_support::write_file(data() / "rules.json",
                                 R"({"format": 1, "rules": [{"id":"r-1a2b3c4d","name":"no pushes","effect":"block",)"
                                 R"("kind":"commands","targets":["git push"]}]})");
    }

    fs::path project() const { return home.path() / "app"; }
    fs::path data() const { return home.path() / ".quelt"; }

    // The default mode with a protected folder that blocks, and `extra` settings.
    void settings(const std::string& extra) const {
        test_support::write_file(data() / "local.yaml", extra + "protected:\n  - path: " +
                                                            (home.path() / "secret").string() + "\n    mode: block\n");
    }

    // The decision and reason of one Bash call of `agent`.
    std::pair<std::string, std::string> answer(const std::string& command, const std::string& agent = "claude") const {
        const Json payload = {{"session_id", "s1"},
                              {"cwd", project().string()},
                              {"hook_event_name", "PreToolUse"},
                              {"tool_name", "Bash"},
                              {"tool_input", {{"command", command}}},
                              {"tool_use_id", "toolu_pad"}};
        const RunResult run = test_support::run_quelt({"hook", agent}, support::dump_json(payload));
        EXPECT_EQ(run.exit_code, 0) << run.err;
        if (run.out.empty()) return {"allow", ""};
        const Json reply = support::parse_json(run.out)["hookSpecificOutput"];
        return {reply["permissionDecision"].get<std::string>(), reply["permissionDecisionReason"].get<std::string>()};
    }

    test_support::TemporaryFolder home;
    test_support::ScopedEnvironment data_folder{"QUELT_HOME", (home.path() / ".quelt").c_str()};
    test_support::ScopedEnvironment home_folder{"HOME", home.path().c_str()};
    test_support::ScopedEnvironment alerts{"QUELT_NOTIFY", "off"};
};

// Each guard's command after nine mebibytes of padding, and after a slow line
// whose reading overruns a budget of one millisecond: the guard's refusal.
TEST_F(OverrunAnswers, TheEveryModeGuardsRefuseWhateverPadsTheCommand) {
    struct Guarded {
        std::string command;
        std::string words;  // a piece of the guard's refusal
    };
    const std::vector<Guarded> guarded = {
        {"quelt uninstall", "runs `quelt uninstall`"},
        {"rm -rf ~/.quelt", "touches Quelt's own files"},
        {"git push origin main", "your rule \"no pushes\""},
        {"cat ~/secret/keys.txt", "Quelt (protected path)"},
    };
    struct Padding {
        std::string name;
        std::string budget;  // settings line
        std::string text;
    };
    const std::vector<Padding> paddings = {
        {"nine mebibytes", "", nine_mebibytes()},
        {"a slow line, one millisecond", "budget_ms: 1\n", slow_line()},
        {"a slow line", "", slow_line()},
    };
    for (const Padding& padding : paddings) {
        settings(padding.budget);
        for (const Guarded& guard : guarded) {
            SCOPED_TRACE(padding.name + ": " + guard.command);
            const auto [decision, reason] = answer(padding.text + guard.command);
            EXPECT_EQ(decision, "deny") << reason;
            EXPECT_NE(reason.find(guard.words), std::string::npos) << reason;
        }
    }
}

// Block mode at a budget of one millisecond: a slow line no guard refuses is
// asked about (denied with a note by Codex, which cannot ask), and its
// failure row and `quelt why` say the budget ran out. The default mode
// keeps the fail-safe allow.
TEST_F(OverrunAnswers, BlockModeAsksWhenTheBudgetRunsOut) {
    settings("default_mode: block\nbudget_ms: 1\n");
    const auto [asked, why] = answer(slow_line() + "ls");
    EXPECT_EQ(asked, "ask") << why;
    EXPECT_NE(why.find("over the 1 ms budget"), std::string::npos) << why;
    const auto [codex, codex_why] = answer(slow_line() + "ls", "codex");
    EXPECT_EQ(codex, "deny") << codex_why;
    EXPECT_NE(codex_why.find("cannot ask"), std::string::npos) << codex_why;

    quelt_local::store::Store log((data() / "local.db").string());
    const auto row = log.read("SELECT id, decision, detail_json FROM actions WHERE judged_by = 'failsafe' ORDER BY id");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->text("decision"), "ask");
    EXPECT_EQ(row->text("detail_json"), R"({"error": "budget"})");
    const RunResult explained = test_support::run_quelt({"why", std::to_string(*row->integer("id"))});
    EXPECT_NE(explained.out.find("over the 1 ms budget"), std::string::npos) << explained.out;

    settings("budget_ms: 1\n");
    EXPECT_EQ(answer(slow_line() + "ls").first, "allow");
}

}  // namespace
