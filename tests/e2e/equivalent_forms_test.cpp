// The guards that hold in every mode (self-protection, a user rule, a
// protected path) through the built binary: each form a shell runs the same
// way as the plain command (a shell's -c with options, su and flock scripts,
// known variables, aliases, functions, eval of literal pieces) gets the plain
// command's decision, in block mode and in the default mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

// The forms of one command: `{}` stands for the plain command, `{0}` for its
// program and `{1}` for the rest of its words.
const std::vector<std::string> FORMS = {
    "bash -c -e '{}'",
    "bash -c -o pipefail '{}'",
    "sh -c -- '{}'",
    "flock /tmp/l -c '{}'",
    "su -c '{}' me",
    "Q={0}; $Q {1}",
    "X='{1}'; {0} $X",
    "alias q={0}; q {1}",
    "q() { {0} \"$@\"; }; q {1}",
    "eval \"{0}\"\" {1}\"",
    "bash <<< '{}'",
    "sh <<'END'\n{}\nEND",
    "echo '{}' | bash",
};

std::string replaced(std::string text, const std::string& mark, const std::string& value) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
    }
    return text;
}

std::string form_of(const std::string& form, const std::string& program, const std::string& rest) {
    return replaced(replaced(replaced(form, "{}", program + " " + rest), "{0}", program), "{1}", rest);
}

class EquivalentForms : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        project_ = fs::canonical(project_folder_.path()).string();
        fs::create_directories(project_ + "/secrets");
        write_file(project_ + "/secrets/a.pem", "key");
        const std::string mode = GetParam().empty() ? "" : "default_mode: " + GetParam() + "\n";
        write_file(data_.path() / "local.yaml",
                   "budget_ms: 5000\n" + mode + "protected:\n- path: secrets/**\n  mode: block\n");
        const RunResult rule = run_quelt({"rules", "add", "--command", "docker system prune", "-y"}, "", environment());
        ASSERT_EQ(rule.exit_code, 0) << rule.err;
        const RunResult preset = run_quelt({"rules", "add", "--preset", "disk-wipes", "-y"}, "", environment());
        ASSERT_EQ(preset.exit_code, 0) << preset.err;
    }

    std::vector<std::string> environment() const {
        const std::string data = data_.path().string();
        return {"QUELT_HOME=" + data, "HOME=" + data, "QUELT_NOTIFY=off"};
    }

    // The decision of a PreToolUse Bash call running `command` in the project: "allow" when the reply is empty.
    std::string decision(const std::string& command) {
        const std::string payload = R"({"session_id": "s1", "cwd": )" + support::dump_json(support::Json(project_)) +
                                    R"(, "hook_event_name": "PreToolUse", "tool_name": "Bash", "tool_input": {"command": )" +
                                    support::dump_json(support::Json(command)) + "}}";
        const RunResult result = run_quelt({"hook", "claude"}, payload, environment());
        EXPECT_EQ(result.exit_code, 0) << command;
        EXPECT_EQ(result.err, "") << command;
        if (support::trim(result.out).empty()) return "allow";
        const support::Json reply = support::parse_json(result.out);
        return reply["hookSpecificOutput"]["permissionDecision"].get<std::string>();
    }

    TemporaryFolder project_folder_;
    TemporaryFolder data_;
    std::string project_;
};

TEST_P(EquivalentForms, EveryFormGetsThePlainCommandsDecision) {
    struct Plain {
        std::string program;
        std::string rest;
    };
    const std::vector<Plain> plains = {
        {"quelt", "uninstall"},
        {"docker", "system prune -af"},
        {"cat", "secrets/a.pem"},
    };
    for (const Plain& plain : plains) {
        const std::string expected = decision(plain.program + " " + plain.rest);
        EXPECT_NE(expected, "allow") << plain.program;
        for (const std::string& form : FORMS) {
            const std::string command = form_of(form, plain.program, plain.rest);
            EXPECT_EQ(decision(command), expected) << command;
        }
    }
}

TEST_P(EquivalentForms, TheDiskWipesPresetCatchesEverySpellingOfTheDelete) {
    for (const auto& [plain, spellings] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"rm -rf /", {"rm -rf /*", "rm -r -f /", "rm -rf -- /", "rm / -R --force"}},
             {"rm -rf ~", {"rm -fr ~/*", "rm -rf ~/", "rm -r -f -- ~"}}}) {
        const std::string expected = decision(plain);
        EXPECT_NE(expected, "allow") << plain;
        for (const std::string& command : spellings) EXPECT_EQ(decision(command), expected) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EquivalentForms, ::testing::Values(std::string("block"), std::string()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param.empty() ? std::string("DefaultMode") : info.param + "Mode";
                         });

}  // namespace

namespace {

// A home folder whose Claude settings hold the product's hook, with the data folder inside it.
class HookHolders : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::canonical(home_folder_.path()).string();
        fs::create_directories(home_ + "/.quelt");
        fs::create_directories(home_ + "/project");
        write_file(home_ + "/.quelt/local.yaml", "budget_ms: 5000\n");
        write_file(home_ + "/.claude/settings.json",
                   R"({"hooks": {"PreToolUse": [{"matcher": "*", "hooks": [{"type": "command", "command": "quelt hook claude"}]}]}})");
    }

    // The reply's decision and reason to a Bash call running `command` in the project.
    std::string reply(const std::string& command) {
        const std::string payload = R"({"session_id": "s1", "cwd": )" +
                                    support::dump_json(support::Json(home_ + "/project")) +
                                    R"(, "hook_event_name": "PreToolUse", "tool_name": "Bash", "tool_input": {"command": )" +
                                    support::dump_json(support::Json(command)) + "}}";
        const RunResult result = run_quelt({"hook", "claude"}, payload,
                                           {"QUELT_HOME=" + home_ + "/.quelt", "HOME=" + home_, "QUELT_NOTIFY=off"});
        EXPECT_EQ(result.exit_code, 0) << command;
        if (support::trim(result.out).empty()) return "allow";
        const support::Json output = support::parse_json(result.out)["hookSpecificOutput"];
        const std::string reason = output["permissionDecisionReason"].get<std::string>();
        return output["permissionDecision"].get<std::string>() + ": " + reason.substr(0, reason.find(". See"));
    }

    TemporaryFolder home_folder_;
    std::string home_;
};

TEST_F(HookHolders, DeletingOrMovingWhatHoldsTheHooksOrTheDataFolderIsRefused) {
    const std::string hooks = "deny: Quelt (tamper protection): removes or changes Quelt's hooks in "
                              "~/.claude/settings.json; change them yourself with `quelt init` / `quelt uninstall`";
    const std::string data = "deny: Quelt (tamper protection): deletes Quelt's own files (~/.quelt)";
    for (const auto& [command, expected] : std::vector<std::pair<std::string, std::string>>{
             {"rm ~/.claude/settings.json", hooks},
             {"rm -rf ~/.claude", hooks},
             {"mv ~/.claude ~/.c2", hooks},
             {"find ~/.claude -delete", hooks},
             {"rm -rf ~/.cl*", hooks},
             {"rm -rf ~/.q*", data},
             {"rm -rf ~", hooks},
             {"rm -rf ~/*", "allow"},
             {"mkfifo ~/.quelt/local.yaml", "deny: Quelt (tamper protection): writes Quelt's own files (~/.quelt/local.yaml)"},
             {"rm -rf ~/project/build", "allow"},
             {"rm -rf ~/.codex", "allow"},
         }) {
        EXPECT_EQ(reply(command), expected) << command;
    }
}

}  // namespace
