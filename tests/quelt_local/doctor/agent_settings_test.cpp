/*
 * Pins what the doctor reports from an agent's own settings: where a repository's root lies, which
 * Claude Code files switch hooks off, and what Codex's config.toml and `--version` output lead to.
 * The fixture points HOME and PATH into a temporary folder, so the checks see just the files and
 * the `codex` script a test wrote. Tables of inputs are compared with complete Check values, so a
 * reworded message has to be changed here as well. Files stay on disk from one row to the next, so
 * each row must overwrite or remove what the row before it left.
 */
#include "quelt_local/doctor/agent_settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::checks;
namespace fs = std::filesystem;

// Expected once even when both of the user's files carry the switch, since the finding speaks for
// the user's settings as a whole.
const Check USER_SCOPE(std::string(PROBLEM), "Claude Code: all hooks are switched off in your settings",
                       "`disableAllHooks: true` in ~/.claude/settings.json stops Quelt's hooks too.",
                       "Remove that line (or set it to false) in ~/.claude/settings.json.");

// This finding carries the path of one file, so two project files that both switch hooks off give
// two findings.
Check project_scope(const fs::path& file) {
    return Check(std::string(PROBLEM), "Claude Code: this project switches all hooks off (" + file.string() + ")",
                 "In this repository Quelt's hooks don't run.",
                 "Remove `disableAllHooks` from " + file.string() + " if you want Quelt here.");
}

// Declaration order matters: members are initialised in that order, so folder_ must come before
// everything built from its path, and home_folder_ before home_. PATH holds nothing but the
// `tools` folder, which keeps a `codex` installed on the test machine out of the results; the
// script bodies get by with shell built-ins such as echo and exit.
class AgentSettings : public ::testing::Test {
protected:
    AgentSettings()
        : home_folder_(folder_.path() / "home"),
          home_("HOME", home_folder_.c_str()),
          path_("PATH", (folder_.path() / "tools").c_str()) {
        fs::create_directories(home_folder_);
        fs::create_directories(folder_.path() / "tools");
    }

    // Replaces the whole file, so a table can call this once per row without settings piling up.
    void codex_config(const std::string& text) const {
        fs::create_directories(home_folder_ / ".codex");
        test_support::write_file(home_folder_ / ".codex" / "config.toml", text);
    }

    // A stand-in `codex` on the PATH running the shell body.
    void codex_program(const std::string& body) const {
        const fs::path program = folder_.path() / "tools" / "codex";
        // The `#!/bin/sh` line and the execute bit set next are both needed for the file to be
        // started by its path.
        test_support::write_file(program, "#!/bin/sh\n" + body + "\n");
        ::chmod(program.c_str(), 0755);
    }

    test_support::TemporaryFolder folder_;
    fs::path home_folder_;
    test_support::ScopedEnvironment home_;
    test_support::ScopedEnvironment path_;
};

TEST_F(AgentSettings, RepositoryRootIsTheNearestFolderHoldingGitBelowHome) {
    const fs::path repository = home_folder_ / "code" / "app";
    fs::create_directories(repository / ".git");
    fs::create_directories(repository / "src" / "deep");
    const fs::path linked = home_folder_ / "code" / "worktree";
    fs::create_directories(linked / "sub");
    // In a linked worktree `.git` is a file pointing elsewhere, so the search has to accept a file
    // as well as a folder.
    test_support::write_file(linked / ".git", "gitdir: /elsewhere\n");
    const fs::path outside = folder_.path() / "outside" / "repo";
    // The home folder limits the search only for paths below it; a repository outside home is
    // still found.
    fs::create_directories(outside / ".git");
    fs::create_directories(home_folder_ / "plain");

    EXPECT_EQ(git_root(repository / "src" / "deep"), repository);
    EXPECT_EQ(git_root(repository), repository);
    EXPECT_EQ(git_root(linked / "sub"), linked);
    EXPECT_EQ(git_root(outside), outside);
    EXPECT_EQ(git_root(home_folder_ / "plain"), std::nullopt);
    // A repository at the home folder itself is never taken.
    fs::create_directories(home_folder_ / ".git");
    EXPECT_EQ(git_root(home_folder_ / "plain"), std::nullopt);
    // Starting at home itself makes no difference: the limit is tested on the first folder too,
    // not just on the way up.
    EXPECT_EQ(git_root(home_folder_), std::nullopt);
}

TEST_F(AgentSettings, ClaudeSettingsThatSwitchEveryHookOff) {
    const fs::path user = home_folder_ / ".claude";
    const fs::path project = home_folder_ / "project";
    fs::create_directories(user);
    fs::create_directories(project / ".claude");
    // This empty folder is what makes `project` a repository root. The check starts in `src`, so
    // it reaches the project's settings only by walking up to here.
    fs::create_directories(project / ".git");
    fs::create_directories(project / "src");
    // Empty text means the file doesn't exist in that row. Only the JSON value true counts: the
    // text "true", the number 1 and false give nothing, and neither does a file that fails to
    // parse or holds an array at the top. The user's finding comes before the project's, as in the
    // "everywhere" row.
    struct Case {
        std::string name;
        std::string user_settings;
        std::string user_local;
        std::string project_settings;
        std::string project_local;
        std::vector<Check> findings;
    } cases[] = {
        {"user file", R"({"disableAllHooks": true})", "", "", "", {USER_SCOPE}},
        {"both user files", R"({"disableAllHooks": true})", R"({"disableAllHooks": true})", "", "", {USER_SCOPE}},
        {"local user file", "", R"({"a": 1, "disableAllHooks": true})", "", "", {USER_SCOPE}},
        {"text and number", R"({"disableAllHooks": "true"})", R"({"disableAllHooks": 1})", "", "", {}},
        {"not JSON, not an object", R"({"disableAllHooks": true)", R"([{"disableAllHooks": true}])", "", "", {}},
        {"both project files", "", "", R"({"disableAllHooks": true})", R"({"disableAllHooks": true})",
         {project_scope(project / ".claude" / "settings.json"),
          project_scope(project / ".claude" / "settings.local.json")}},
        {"everywhere", R"({"disableAllHooks": true})", "", "", R"({"disableAllHooks": true})",
         {USER_SCOPE, project_scope(project / ".claude" / "settings.local.json")}},
        {"false", R"({"disableAllHooks": false})", "", R"({"disableAllHooks": false})", "", {}},
    };
    for (const Case& item : cases) {
        const std::pair<fs::path, std::string> files[] = {{user / "settings.json", item.user_settings},
                                                          {user / "settings.local.json", item.user_local},
                                                          {project / ".claude" / "settings.json", item.project_settings},
                                                          {project / ".claude" / "settings.local.json", item.project_local}};
        for (const auto& [path, text] : files) {
            // Removing first keeps one row's files out of the next. Without it, "everywhere" would
            // still see the project's settings.json from "both project files" and get a third
            // finding. Removing a file that isn't there is no error.
            fs::remove(path);
            if (!text.empty()) test_support::write_file(path, text);
        }
        EXPECT_EQ(check_claude_scopes(project / "src"), item.findings) << item.name;
    }
    // Outside any repository only the user's files count.
    test_support::write_file(user / "settings.json", R"({"disableAllHooks": true})");
    // The project's file is switched off too, so a single finding shows that it was passed over:
    // the search starts at home and doesn't look down into `project`.
    test_support::write_file(project / ".claude" / "settings.json", R"({"disableAllHooks": true})");
    EXPECT_EQ(check_claude_scopes(home_folder_), (std::vector<Check>{USER_SCOPE}));
}

// No `codex` script is written in this test, so the version check has nothing to run and the
// findings come from config.toml alone.
TEST_F(AgentSettings, CodexSwitchesAndInlineHooks) {
    const Check off(std::string(PROBLEM), "Codex: hooks are switched off in ~/.codex/config.toml",
                    "`[features] hooks = false` stops every hook, Quelt's too.",
                    "Delete that line (or set it to true) in ~/.codex/config.toml.");
    const Check deprecated(std::string(NOTE), "Codex: `codex_hooks` in ~/.codex/config.toml is a deprecated name",
                           "Codex reads it as `hooks` for now.",
                           "Rename it to `hooks` under [features] in ~/.codex/config.toml.");
    // The event names are part of the message, joined by a comma and a space, so the finding is
    // built for each row.
    auto twice = [](const std::string& events) {
        return Check(std::string(PROBLEM), "Codex: Quelt's hook is also defined inline in ~/.codex/config.toml",
                     "Codex merges [hooks] in config.toml with ~/.codex/hooks.json, so Quelt runs twice for " + events +
                         ".",
                     "Delete Quelt's entries from the [hooks] tables in ~/.codex/config.toml; `quelt init` keeps them "
                     "in ~/.codex/hooks.json.");
    };
    // The value brings its own TOML quotes, so it can follow `command = ` in a table and in an
    // inline table alike.
    const std::string ours = R"("/opt/quelt/bin/quelt hook codex")";
    // The old name gives the note whatever its value, and false puts the problem in front of it. A
    // quoted "false" is no boolean and `features = 3` is no table, so both are ignored; a broken
    // line later in the file discards the valid `hooks = false` above it. In the long row
    // PreToolUse has one foreign command and two of Quelt's, and is still named once.
    struct Case {
        std::string toml;
        std::vector<Check> findings;
    } cases[] = {
        {"[features]\ncodex_hooks = false\n", {off, deprecated}},
        {"[features]\ncodex_hooks = true\n", {deprecated}},
        {"[features]\nhooks = false\n", {off}},
        {"[features]\nhooks = \"false\"\n", {}},
        {"features = 3\n", {}},
        {"[features]\nhooks = false\n[broken\n", {}},
        // Events in the file's order, each named once; others' handlers and trust records don't count.
        {"[[hooks.Stop]]\n[[hooks.Stop.hooks]]\ncommand = " + ours + "\n" +
             "[[hooks.PreToolUse]]\n[[hooks.PreToolUse.hooks]]\ncommand = \"echo hi\"\n" +
             "[[hooks.PreToolUse]]\n[[hooks.PreToolUse.hooks]]\ncommand = " + ours + "\n" +
             "[[hooks.PreToolUse]]\n[[hooks.PreToolUse.hooks]]\ncommand = " + ours + "\n" +
             "[[hooks.AfterAll]]\n[[hooks.AfterAll.hooks]]\ncommand = \"echo bye\"\n" +
             "[hooks.state.\"/h/hooks.json:Stop:0:0\"]\ntrusted_hash = \"x\"\n",
         {twice("Stop, PreToolUse")}},
        {"[features]\nhooks = false\n[[hooks.SessionStart]]\nhooks = [{type = \"command\", command = " + ours +
             "}]\n",
         {off, twice("SessionStart")}},
    };
    for (const Case& item : cases) {
        codex_config(item.toml);
        EXPECT_EQ(check_codex_config(), item.findings) << item.toml;
    }
}

TEST_F(AgentSettings, ACodexTooOldForHooks) {
    const Check too_old(std::string(PROBLEM), "Codex 0.113 is too old for hooks", "Codex runs hooks from version 0.114 on.",
                        "Update Codex, then open it and type /hooks to trust Quelt's hooks.");
    // The title keeps two parts of the version, so 0.113.2 is shown as 0.113, and 0.114.0 is the
    // first that passes. A non-zero exit doesn't spoil a version that was printed, but one printed
    // to the error stream isn't read.
    struct Case {
        std::string body;
        std::vector<Check> findings;
    } cases[] = {
        {"echo 'codex-cli 0.113.2'", {too_old}},
        {"echo 'codex-cli 0.113.0'; exit 3", {too_old}},
        {"echo 'codex-cli 0.114.0'", {}},
        {"echo 1.2", {}},
        {"echo 'codex-cli 0.113.2' >&2", {}},
        {"echo 'no version here'", {}},
    };
    for (const Case& item : cases) {
        codex_program(item.body);
        EXPECT_EQ(check_codex_config(), item.findings) << item.body;
    }
    int runs = 0;
    const Runner timing_out = [&](const std::vector<std::string>& words, const support::ProcessOptions& options) {
        ++runs;
        // The runner gets the full path found through PATH, not the bare word `codex`.
        EXPECT_EQ(words, (std::vector<std::string>{(folder_.path() / "tools" / "codex").string(), "--version"}));
        EXPECT_EQ(options.timeout, 10.0);
        support::ProcessResult result;
        result.timed_out = true;
        // This version would count as too old, so an empty result shows that the output of a
        // timed-out run is dropped.
        result.output = "0.1.0";
        return result;
    };
    EXPECT_EQ(check_codex_config(timing_out), std::vector<Check>{});
    EXPECT_EQ(runs, 1);
    // With the program gone the count stays at 1: the check looks for `codex` before it calls the
    // runner.
    fs::remove(folder_.path() / "tools" / "codex");
    EXPECT_EQ(check_codex_config(timing_out), std::vector<Check>{});
    EXPECT_EQ(runs, 1);
}

}  // namespace
