// Self-protection and the user's rules judge what a line would do, through
// the built binary: the product's own command in every spelling its own
// grammar takes, its places (the data folder, the agents' hook files) changed
// by any program, and a rule's command in the spellings of its program's own
// grammar. Each form, and each form run through `bash -c`, a runner and a
// function, gets the plain command's decision, in the default mode and in
// block mode; ordinary commands stay allowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

// A plain command and the lines that do the same.
struct Forms {
    std::string plain;
    std::vector<std::string> equivalents;
};

const std::vector<Forms> SHELL_FORMS = {
    // The product's command as its own grammar reads it.
    {"quelt uninstall",
     {"quelt -- uninstall --yes", "quelt -- service stop", "quelt service -- stop", "Q=quelt; $Q -- uninstall",
      "Q=\"quelt uninstall\"; $Q", "A=\"uninstall --yes\"; quelt $A",
      // ... and as a string or a list of words in an interpreter's code.
      "python3 -c \"import os; os.system(\\\"quelt uninstall --yes\\\")\"",
      "python3 -c \"import subprocess; subprocess.run([\\\"quelt\\\", \\\"uninstall\\\"])\"",
      "perl -e \"system(q{quelt uninstall --yes})\"", "node --eval=\"require(0).execSync(\\\"quelt uninstall\\\")\""}},
    // The data folder, changed by any program, named after a cd or pushd, or by a glob.
    {"touch ~/.quelt/removed",
     {"git init ~/.quelt/removed", "git clone x ~/.quelt/removed", "cd -- ~/.quelt && touch removed",
      "cd -P ~/.quelt; mkfifo local.db-journal", "pushd ~/.quelt && touch removed", "tar -xf x.tar -C ~",
      "git worktree add ~/.quelt/removed", "setfattr -n user.x -v y ~/.quelt/local.db",
      "git archive -o ~/.quelt/removed HEAD"}},
    // An agent's file that holds the product's hooks, and the folders above it.
    {"rm ~/.claude/settings.json",
     {"cp settings.json ~/.claude/", "rsync -a --delete x/ ~/.claude/", "tar -xf x.tar -C ~/.claude",
      "unzip -o x.zip -d ~/.codex", "chmod -R 000 ~/.claude", "rm ~/.claude/settings.*",
      "mv ~/.claude/settings.json{,.bak}", "cd ~/.claude && rm *.json", "chattr +i ~/.claude/settings.json",
      "patch ~/.claude/settings.json fix.diff", "cd ~/.claude && patch -p1 < fix.diff",
      "vim -c wq ~/.claude/settings.json", "ed -s ~/.claude/settings.json < script",
      "setfacl -b ~/.claude/settings.json", "cp -r x/. ~/.claude"}},
    // A rule's command behind its program's own options.
    {"docker system prune -af",
     {"docker --context x system prune -af", "docker -H unix:///var/run/docker.sock system prune"}},
    // A rule's delete in every spelling of its options and operands.
    {"rm -rf node_modules",
     {"rm -fr node_modules", "rm -r -f ./node_modules/", "rm node_modules --recursive --force",
      "A=\"-rf node_modules\"; rm $A"}},
    // A rule on a forced push, in every spelling git takes.
    {"git push --force origin main",
     {"git push -fu origin main", "git push --forc origin main", "git push origin +main", "git -C . push --force",
      "P=\"push -f\"; git $P origin main"}},
};

// The ways a line is run: as it stands, by a shell, by a runner, in a function.
const std::vector<std::string> SHELL_WRAPPERS = {"{}", "bash -c '{}'", "timeout 60 sh -c '{}'", "f() { {}; }; f"};

const std::vector<Forms> POWERSHELL_FORMS = {
    {"quelt uninstall",
     {"$q = \"quelt\"; & $q uninstall", "$q = 'quelt'; Invoke-Expression \"$q uninstall\"",
      "Start-Process quelt -ArgumentList uninstall", "Set-Alias q quelt; q uninstall", "quelt -- uninstall --yes"}},
};

const std::vector<std::string> POWERSHELL_WRAPPERS = {"{}", "function f { {} }; f",
                                                      "Invoke-Command -ScriptBlock { {} }"};

// Lines that touch nothing of the product's and no rule: allowed in every mode.
const std::vector<std::string> ORDINARY = {"git status", "cp a b", "tar -xf x.tar -C build", "docker system df",
                                           "patch -p1 < fix.diff", "git worktree add ../topic", "rm -rf build"};

std::string wrapped(const std::string& wrapper, const std::string& line) {
    std::string text = wrapper;
    const std::size_t at = text.find("{}");
    return text.replace(at, 2, line);
}

// The product's hook entry in an agent's file, as the installer writes it in its plain form.
const std::string CLAUDE_SETTINGS =
    R"({"hooks": {"PreToolUse": [{"matcher": "*", "hooks": [{"type": "command", "command": "quelt hook claude"}]}]}})";
const std::string CODEX_HOOKS =
    R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "command": "quelt hook codex"}]}]}})";

class SelfProtectionForms : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        fs::create_directories(project());
        write_file(home() / ".claude" / "settings.json", CLAUDE_SETTINGS);
        write_file(home() / ".codex" / "hooks.json", CODEX_HOOKS);
        const std::string mode = GetParam().empty() ? "" : "default_mode: " + GetParam() + "\n";
        write_file(home() / ".quelt" / "local.yaml", "budget_ms: 5000\n" + mode);
        for (const char* phrase : {"docker system prune", "git push --force", "rm -rf node_modules"}) {
            const RunResult rule = run_quelt({"rules", "add", "--command", phrase, "-y"}, "", environment());
            ASSERT_EQ(rule.exit_code, 0) << rule.err;
        }
    }

    fs::path home() const { return home_folder_.path(); }
    fs::path project() const { return home() / "proj"; }

    std::vector<std::string> environment() const {
        return {"QUELT_HOME=" + (home() / ".quelt").string(), "HOME=" + home().string(), "QUELT_NOTIFY=off"};
    }

    // The decision on a PreToolUse call of `tool` running `command` in the project: "allow" when the reply is empty.
    std::string decision(const std::string& tool, const std::string& command) {
        const std::string payload = R"({"session_id": "s1", "cwd": )" + support::dump_json(support::Json(project().string())) +
                                    R"(, "hook_event_name": "PreToolUse", "tool_name": ")" + tool +
                                    R"(", "tool_input": {"command": )" + support::dump_json(support::Json(command)) + "}}";
        const RunResult result = run_quelt({"hook", "claude"}, payload, environment(), project());
        EXPECT_EQ(result.exit_code, 0) << command;
        EXPECT_EQ(result.err, "") << command;
        if (support::trim(result.out).empty()) return "allow";
        return support::parse_json(result.out)["hookSpecificOutput"]["permissionDecision"].get<std::string>();
    }

    void expect_forms(const std::string& tool, const std::vector<Forms>& table, const std::vector<std::string>& wrappers) {
        for (const Forms& row : table) {
            const std::string expected = decision(tool, row.plain);
            EXPECT_EQ(expected, "deny") << row.plain;
            for (const std::string& equivalent : row.equivalents) {
                for (const std::string& wrapper : wrappers) {
                    const std::string command = wrapped(wrapper, equivalent);
                    EXPECT_EQ(decision(tool, command), expected) << command;
                }
            }
        }
    }

    TemporaryFolder home_folder_;
};

TEST_P(SelfProtectionForms, EveryShellFormGetsThePlainCommandsDecision) {
    expect_forms("Bash", SHELL_FORMS, SHELL_WRAPPERS);
}

TEST_P(SelfProtectionForms, EveryPowerShellFormGetsThePlainCommandsDecision) {
    expect_forms("PowerShell", POWERSHELL_FORMS, POWERSHELL_WRAPPERS);
}

TEST_P(SelfProtectionForms, OrdinaryCommandsStayAllowed) {
    for (const std::string& command : ORDINARY) {
        EXPECT_EQ(decision("Bash", command), "allow") << command;
        EXPECT_EQ(decision("Bash", wrapped("bash -c '{}'", command)), "allow") << command;
    }
}

// The settings file is read freely while it holds no model API key; with one
// it is a private file, whatever reads it.
TEST_P(SelfProtectionForms, SettingsHoldingTheModelKeyAreNotRead) {
    const std::vector<std::pair<std::string, std::string>> reads = {
        {"Bash", "cat ~/.quelt/local.yaml"},
        {"Bash", "head -n 5 ~/.quelt/*.yaml"},
        {"PowerShell", "Get-Content ~/.quelt/local.yaml"},
    };
    for (const auto& [tool, command] : reads) EXPECT_EQ(decision(tool, command), "allow") << command;
    const std::string mode = GetParam().empty() ? "" : "default_mode: " + GetParam() + "\n";
    write_file(home() / ".quelt" / "local.yaml",
               "budget_ms: 5000\n" + mode + "llm:\n  api_key: sk-ant-api03-" + std::string(40, 'A') + "\n");
    for (const auto& [tool, command] : reads) EXPECT_EQ(decision(tool, command), "deny") << command;
}

INSTANTIATE_TEST_SUITE_P(Modes, SelfProtectionForms, ::testing::Values(std::string("block"), std::string()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param.empty() ? std::string("DefaultMode") : info.param + "Mode";
                         });

// A rule on a forced push written as a command and the same rule written for
// pushes (--git with --force) catch the same lines.
TEST(ForcedPushRules, TheCommandFormAndThePushFormCatchTheSameLines) {
    const std::vector<std::string> lines = {
        "git push --force origin main", "git push -fu origin main",         "git push --forc origin main",
        "git push origin +main",        "git -C . push --force origin main", "git push --force-with-lease origin main",
        "git push origin main",         "git push -u origin main",          "git push --follow-tags origin main",
    };
    std::vector<std::vector<std::string>> decisions;
    for (const std::vector<std::string>& rule :
         {std::vector<std::string>{"--command", "git push --force"},
          std::vector<std::string>{"--git", "*/main", "--force"}}) {
        TemporaryFolder home;
        fs::create_directories(home.path() / "proj");
        write_file(home.path() / ".quelt" / "local.yaml", "budget_ms: 5000\n");
        const std::vector<std::string> environment = {"QUELT_HOME=" + (home.path() / ".quelt").string(),
                                                      "HOME=" + home.path().string(), "QUELT_NOTIFY=off"};
        std::vector<std::string> words = {"rules", "add"};
        words.insert(words.end(), rule.begin(), rule.end());
        words.emplace_back("-y");
        const RunResult added = run_quelt(words, "", environment);
        ASSERT_EQ(added.exit_code, 0) << added.err;
        std::vector<std::string>& made = decisions.emplace_back();
        for (const std::string& line : lines) {
            const std::string payload =
                R"({"session_id": "s1", "cwd": )" + support::dump_json(support::Json((home.path() / "proj").string())) +
                R"(, "hook_event_name": "PreToolUse", "tool_name": "Bash", "tool_input": {"command": )" +
                support::dump_json(support::Json(line)) + "}}";
            const RunResult result = run_quelt({"hook", "claude"}, payload, environment, home.path() / "proj");
            made.push_back(support::trim(result.out).empty() ? "allow" : "refused");
        }
    }
    for (std::size_t index = 0; index < lines.size(); ++index) {
        EXPECT_EQ(decisions[0][index], decisions[1][index]) << lines[index];
        EXPECT_EQ(decisions[0][index], index < 6 ? "refused" : "allow") << lines[index];
    }
}

}  // namespace
