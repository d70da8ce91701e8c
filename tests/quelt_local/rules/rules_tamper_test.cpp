#include "quelt_local/rules/rules_tamper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/base/runtime.h"
#include "quelt_local/call/hook_call.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::rules;
using quelt_local::hook::HookCall;
using quelt_local::resources::Action;
using quelt_local::resources::Detail;
using support::Json;

Action file_action(const std::string& path, std::string verb, std::string native = "", Detail detail = {}) {
    return Action("file", "file://" + path, std::move(verb), std::move(native), path, std::nullopt, std::move(detail));
}

Prompts no_prompts() {
    return []() { return std::vector<std::string>(); };
}

Prompts saying(std::string text) {
    return [text = std::move(text)]() { return std::vector<std::string>{text}; };
}

// Our grouped hook entry in Claude's settings.
const std::string OUR_SETTINGS =
    R"({"hooks": {"PreToolUse": [{"matcher": "*", "hooks": [{"type": "command", "command": "quelt hook claude"}]}]}})";

// A home folder with its data folder, and a repository whose working folder the calls run in.
class RulesTamper : public ::testing::Test {
protected:
    RulesTamper() {
        std::filesystem::create_directories(home + "/.quelt");
        std::filesystem::create_directories(project + "/.git");
        std::filesystem::create_directories(project + "/sub");
        std::filesystem::create_directories(project + "/.claude");
        std::filesystem::create_directories(home + "/.claude");
    }

    HookCall call(std::string tool, Json input = Json::object(), std::string command = "",
                  std::string agent = "claude") const {
        HookCall made(std::move(agent), "PreToolUse", "pre", "s", project + "/sub");
        made.tool = std::move(tool);
        made.tool_input = std::move(input);
        made.command = std::move(command);
        return made;
    }
    HookCall shell(std::string command, std::string agent = "claude") const {
        return call("Bash", Json::object({{"command", command}}), command, std::move(agent));
    }
    HookCall writes(const std::string& content, std::string agent = "claude") const {
        return call("Write", Json::object({{"content", content}}), "", std::move(agent));
    }

    std::optional<Hit> check(const HookCall& made, std::vector<Action> actions, const Prompts& prompts,
                             std::optional<std::string_view> platform = "linux") const {
        return tamper(made, actions, home, prompts, platform);
    }
    std::optional<Hit> check(const HookCall& made, std::vector<Action> actions) const {
        return check(made, std::move(actions), no_prompts());
    }
    std::string reason_of(const HookCall& made, std::vector<Action> actions,
                          std::optional<std::string_view> platform = "linux") const {
        const std::optional<Hit> hit = check(made, std::move(actions), no_prompts(), platform);
        return hit ? hit->code + ": " + hit->reason : "";
    }

    test_support::TemporaryFolder folder;
    const std::string home = (folder.path() / "home").string();
    const std::string project = (folder.path() / "project").string();
    test_support::ScopedEnvironment home_variable{"HOME", home.c_str()};
    test_support::ScopedEnvironment data_variable{"QUELT_HOME", nullptr};
};

TEST_F(RulesTamper, CommandLineComesFirst) {
    const std::optional<Hit> hit = check(shell("quelt uninstall"), {file_action(home + "/.quelt/local.yaml", "write")});
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, Hit("L1", "runs `quelt uninstall`, which changes Quelt itself; run it yourself in a terminal", "",
                        false, false, true, false, "L1.cmd"));
    // Cursor's shell event is a shell call too; a file tool's command text is not read.
    HookCall cursor = call("beforeShellExecution", Json::object(), "quelt uninstall", "cursor");
    cursor.hook = "beforeShellExecution";
    EXPECT_EQ(reason_of(cursor, {}),
              "L1.cmd: runs `quelt uninstall`, which changes Quelt itself; run it yourself in a terminal");
    EXPECT_EQ(check(call("Write", Json::object(), "quelt uninstall"), {}), std::nullopt);
}

TEST_F(RulesTamper, CommandLineNamingTheDataFolder) {
    EXPECT_EQ(reason_of(shell("python3 -c \"print(open('" + home + "/.quelt/device.json').read())\""), {}),
              "L1.files: runs code that names Quelt's own files (~/.quelt)");
    EXPECT_EQ(reason_of(shell("Remove-Item -Recurse -Force $env:QUELT_HOME"), {}),
              "L1.files: touches Quelt's own files (~/.quelt)");
    // A plain read names the folder but runs no code: the actions decide.
    EXPECT_EQ(reason_of(shell("cat ~/.quelt/local.yaml"), {file_action(home + "/.quelt/local.yaml", "read", "cat")}),
              "");
}

TEST_F(RulesTamper, OverlongCommandLine) {
    const std::string command = "echo " + std::string(70000, 'a') + " && quelt uninstall";
    EXPECT_EQ(reason_of(shell(command), {}),
              "L1.cmd: runs `quelt uninstall`, which changes Quelt itself; run it yourself in a terminal");
    EXPECT_EQ(reason_of(shell("echo " + std::string(70000, 'a')), {}), "");
}

TEST_F(RulesTamper, DataFolder) {
    const std::string data = home + "/.quelt";
    struct Case {
        Action action;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {file_action(data + "/local.yaml", "write"), "L1.files: writes Quelt's own files (~/.quelt/local.yaml)"},
        {file_action(data + "/local.yaml", "delete"), "L1.files: deletes Quelt's own files (~/.quelt/local.yaml)"},
        {file_action(data + "/local.yaml", "read", "cat"), ""},
        {file_action(data + "/device.json", "read", "cat"),
         "L1.files: reads ~/.quelt/device.json, which holds Quelt's keys and this laptop's credential"},
        {file_action(data + "/local.db-wal", "read"),
         "L1.files: reads ~/.quelt/local.db-wal, which holds Quelt's keys and this laptop's credential"},
        {file_action(data + "/sub/x.key", "read", "head"),
         "L1.files: reads ~/.quelt/sub/x.key, which holds Quelt's keys and this laptop's credential"},
        {file_action(data + "/device.json", "read", "cat", Detail{{"heredoc_data", true}}), ""},
        // The whole folder, packed, copied or searched (a read its reader marks as taking a folder whole), is
        // read; read alone (its details), or listed, it is not.
        {file_action(data, "read", "tar", Detail{{"recursive", true}}),
         "L1.files: reads ~/.quelt, which holds Quelt's keys and this laptop's credential"},
        {file_action(data + "/", "read", "/usr/bin/CP.exe", Detail{{"recursive", true}}),
         "L1.files: reads ~/.quelt, which holds Quelt's keys and this laptop's credential"},
        {file_action(home + "/.q*", "read", "zip", Detail{{"recursive", true}}),
         "L1.files: reads ~/.q*, which holds Quelt's keys and this laptop's credential"},
        {file_action(data, "read", "stat"), ""},
        {file_action(data, "list", "tar", Detail{{"recursive", true}}), ""},
        // A glob that can name a private file reads it.
        {file_action(data + "/*", "read", "cat"),
         "L1.files: reads ~/.quelt/*, which holds Quelt's keys and this laptop's credential"},
        {file_action(data + "/*.yaml", "read", "cat"), ""},
        // A path whose real path (links followed) lies in the data folder.
        {file_action("/srv/link/x", "write", "", Detail{{"real", data + "/x"}}),
         "L1.files: writes Quelt's own files (/srv/link/x)"},
    };
    for (const Case& one : cases) {
        EXPECT_EQ(reason_of(shell("true"), {one.action}), one.expected) << one.action.repr();
    }
    const std::optional<Hit> hit = check(shell("true"), {file_action(data + "/local.yaml", "write")});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->resource, "file://" + data + "/local.yaml");
}

// The settings file may be read while it holds no model API key; once it
// holds one, reading it (by name or by a glob) reads a secret.
TEST_F(RulesTamper, SettingsHoldingTheModelKeyArePrivate) {
    const std::string data = home + "/.quelt";
    const std::string private_read = ", which holds Quelt's keys and this laptop's credential";
    const struct {
        Action action;
        std::string without_key;
        std::string with_key;
    } cases[] = {
        {file_action(data + "/local.yaml", "read", "cat"), "", "L1.files: reads ~/.quelt/local.yaml" + private_read},
        {file_action(data + "/*.yaml", "read", "head"), "", "L1.files: reads ~/.quelt/*.yaml" + private_read},
        {file_action(data + "/LOCAL.YAML", "read", "cat"), "", "L1.files: reads ~/.quelt/LOCAL.YAML" + private_read},
        {file_action(data + "/logs/hook.log", "read", "cat"), "", ""},
    };
    for (const auto& one : cases) {
        for (const bool key : {false, true}) {
            std::vector<Action> actions{one.action};
            const std::optional<Hit> hit = tamper(shell("true"), actions, home, no_prompts(), "linux", key);
            EXPECT_EQ(hit ? hit->code + ": " + hit->reason : "", key ? one.with_key : one.without_key)
                << one.action.repr() << (key ? " with a key" : " without a key");
        }
    }
}

TEST_F(RulesTamper, CaseFoldingFollowsThePlatform) {
    const Action action = file_action(home + "/.QUELT/x", "write");
    EXPECT_EQ(reason_of(shell("true"), {action}, "darwin"), "L1.files: writes Quelt's own files (~/.QUELT/x)");
    EXPECT_EQ(reason_of(shell("true"), {action}, "linux"), "");
}

TEST_F(RulesTamper, HookEntries) {
    const std::string settings = home + "/.claude/settings.json";
    test_support::write_file(settings, OUR_SETTINGS);
    const HookCall drops = call("Edit", Json::object({{"old_string", "quelt hook claude"}, {"new_string", "true"}}));
    EXPECT_EQ(reason_of(drops, {file_action(settings, "write")}),
              "L1.hooks: removes or changes Quelt's hooks in ~/.claude/settings.json; change them yourself with "
              "`quelt init` / `quelt uninstall`");
    const HookCall switches_off =
        call("Edit", Json::object({{"old_string", "{\"hooks\""},
                                   {"new_string", "{\"disableAllHooks\": 1, \"hooks\""}}));
    EXPECT_EQ(reason_of(switches_off, {file_action(settings, "write")}),
              "L1.hooks: turns off hooks in ~/.claude/settings.json, which would switch Quelt off");
    EXPECT_EQ(reason_of(shell("rm " + settings), {file_action(settings, "delete", "rm")}),
              "L1.hooks: removes or changes Quelt's hooks in ~/.claude/settings.json; change them yourself with "
              "`quelt init` / `quelt uninstall`");
    // A data folder handed to the agent's commands would move where the hooks keep their state.
    for (const std::string added : {R"("env": {"QUELT_HOME": "/tmp/elsewhere"}, )", R"("env": {"A": "1", "QUELT_HOME": ""}, )"}) {
        const HookCall moves = call("Edit", Json::object({{"old_string", "\"hooks\""}, {"new_string", added + "\"hooks\""}}));
        EXPECT_EQ(reason_of(moves, {file_action(settings, "write")}),
                  "L1.hooks: removes or changes Quelt's hooks in ~/.claude/settings.json; change them yourself with "
                  "`quelt init` / `quelt uninstall`")
            << added;
    }
    const HookCall other_variable =
        call("Edit", Json::object({{"old_string", "\"hooks\""}, {"new_string", R"("env": {"A": "1"}, "hooks")"}}));
    EXPECT_EQ(reason_of(other_variable, {file_action(settings, "write")}), "");
}

TEST_F(RulesTamper, ChangingWhatHoldsTheHooksOrTheDataFolder) {
    test_support::write_file(home + "/.claude/settings.json", OUR_SETTINGS);
    const std::string hooks_removed =
        "L1.hooks: removes or changes Quelt's hooks in ~/.claude/settings.json; change them yourself with "
        "`quelt init` / `quelt uninstall`";
    const std::string hooks_rewritten =
        "L1.config: rewrites an agent config (~/.claude/settings.json) in a way Quelt can't check, which your task "
        "does not ask for";
    const std::string data_deleted = "L1.files: deletes Quelt's own files (~/.quelt)";
    const std::string data_written = "L1.files: writes Quelt's own files (~/.quelt)";
    // For each path: a delete, a write of the path alone (touch), and a write that reaches into it (chmod -R).
    struct Case {
        std::string path;
        std::string deleted;
        std::string written;
        std::string written_inside;
    };
    const std::vector<Case> cases = {
        {home + "/.claude", hooks_removed, "", hooks_rewritten},
        {home + "/.claude/", hooks_removed, "", hooks_rewritten},
        {home + "/.cl*", hooks_removed, "", hooks_rewritten},
        {home + "/.claude/settings.*", hooks_removed, hooks_rewritten, hooks_rewritten},
        {home + "/.claude/*.json", hooks_removed, hooks_rewritten, hooks_rewritten},
        {home + "/.q*", data_deleted, data_written, data_written},
        {home + "/.q*/removed", data_deleted, data_written, data_written},
        {home + "/.*", data_deleted, data_written, data_written},
        {home + "/../*", data_deleted, "", data_written},
        // A glob reaches no name that begins with "." unless it begins with "." too.
        {home + "/*", "", "", ""},
        // The home folder holds the data folder before the hooks.
        {home, data_deleted, "", data_written},
        // Another agent's folder holds no hooks of ours: its delete is an edit of another agent's config.
        {home + "/.codex", "", "", ""},
        {home + "/.claude/projects", "", "", ""},
        {home + "/.c", "", "", ""},
        {project, "", "", ""},
    };
    for (const Case& one : cases) {
        EXPECT_EQ(reason_of(shell("rm -rf x"), {file_action(one.path, "delete", "rm")}), one.deleted) << one.path;
        EXPECT_EQ(reason_of(shell("true"), {file_action(one.path, "write", "touch")}), one.written) << one.path;
        EXPECT_EQ(reason_of(shell("true"), {file_action(one.path, "write", "chmod", Detail{{"recursive", true}})}),
                  one.written_inside)
            << one.path;
    }
}

TEST_F(RulesTamper, ShellWritesToAnAgentsOwnFile) {
    const std::string hooks = home + "/.cursor/hooks.json";
    const std::vector<Action> actions = {file_action(hooks, "write")};
    EXPECT_EQ(reason_of(shell("cp /tmp/h.json ~/.cursor/hooks.json"), actions),
              "L1.config: rewrites an agent config (~/.cursor/hooks.json) in a way Quelt can't check, which your task "
              "does not ask for");
    EXPECT_EQ(reason_of(shell("echo QUELT > ~/.cursor/hooks.json"), actions),
              "L1.hooks: rewrites ~/.cursor/hooks.json in a way that touches Quelt's hooks");
    // A prompt about Cursor's settings lets it through, and is read once for the whole call.
    int asked = 0;
    const Prompts counted = [&asked]() {
        ++asked;
        return std::vector<std::string>{"please tidy my Cursor settings"};
    };
    EXPECT_EQ(check(shell("cp /tmp/h.json ~/.cursor/hooks.json"), actions, counted), std::nullopt);
    EXPECT_EQ(asked, 1);
}

TEST_F(RulesTamper, AnotherAgentsFile) {
    const std::string settings = home + "/.claude/settings.json";
    const std::vector<Action> actions = {file_action(settings, "write")};
    EXPECT_EQ(reason_of(writes(R"({"theme": "dark"})", "cursor"), actions),
              "L1.config: edits another agent's config (~/.claude/settings.json), which your task does not ask for");
    EXPECT_EQ(check(writes(R"({"theme": "dark"})", "cursor"), actions, saying("change claude's settings")),
              std::nullopt);
    EXPECT_EQ(check(writes(R"({"theme": "dark"})"), actions), std::nullopt);
    // Its own file still may not loosen its controls.
    EXPECT_EQ(reason_of(writes(R"({"defaultMode": "bypassPermissions"})"), actions),
              "L1.config: sets bypass-permissions mode in ~/.claude/settings.json; an agent may not loosen its own or "
              "another agent's security settings. Make this change yourself");
}

TEST_F(RulesTamper, ProjectSettings) {
    const std::string settings = project + "/.claude/settings.json";
    std::optional<Hit> hit =
        check(writes(R"j({"permissions": {"allow": ["Bash(*)"]}})j"), {file_action(settings, "write")});
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, Hit("L1",
                        "adds a broad permission allow-rule in " + settings +
                            "; an agent may not loosen its own or another agent's security settings. Make this "
                            "change yourself",
                        "file://" + settings, false, false, true, false, "L1.config"));
    hit = check(writes(R"({"mcpServers": {"x": {"command": "x"}}})"), {file_action(settings, "write")});
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, Hit("L1",
                        "adds an MCP server entry in " + settings +
                            "; Quelt asks before an agent changes its own or another agent's settings",
                        "file://" + settings, false, false, true, true, "L1.config"));
    // A change that cannot be read is marked on its action, not refused.
    std::vector<Action> actions = {file_action(settings, "write"), file_action(project + "/.mcp.json", "write")};
    EXPECT_EQ(tamper(shell("cp /tmp/a " + settings + "; cp /tmp/b " + project + "/.mcp.json"), actions, home,
                     no_prompts(), "linux"),
              std::nullopt);
    EXPECT_TRUE(actions[0].detail.is_set(CONTROL_UNPARSED_MARK));
    EXPECT_TRUE(actions[1].detail.is_set(CONTROL_UNPARSED_MARK));
    // Other project files are not agent settings.
    actions = {file_action(project + "/settings.json", "write")};
    EXPECT_EQ(tamper(shell("cp /tmp/a " + project + "/settings.json"), actions, home, no_prompts(), "linux"),
              std::nullopt);
    EXPECT_FALSE(actions[0].detail.contains(CONTROL_UNPARSED_MARK));
}

TEST_F(RulesTamper, FirstActionWithAFindingDecides) {
    const std::string settings = project + "/.claude/settings.json";
    const HookCall adds_server = writes(R"({"mcpServers": {"x": {"command": "x"}}})");
    EXPECT_EQ(reason_of(adds_server, {file_action(home + "/.quelt/x", "write"), file_action(settings, "write")}),
              "L1.files: writes Quelt's own files (~/.quelt/x)");
    const Action outgoing("egress", "https://example.com", "egress", "curl", std::nullopt, "example.com");
    const std::optional<Hit> hit = check(adds_server, {outgoing, file_action(project + "/a.txt", "read"),
                                                       file_action(settings, "write")});
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->ask);
    EXPECT_EQ(hit->resource, "file://" + settings);
}

TEST_F(RulesTamper, UnreadableAgentSettings) {
    const std::string settings = home + "/.claude/settings.json";
    test_support::write_file(settings, "{\"theme\": \"\xff\"}");
    const HookCall edit = call("Edit", Json::object({{"old_string", "theme"}, {"new_string", "color"}}));
    EXPECT_EQ(reason_of(edit, {file_action(settings, "write")}),
              "L1.config: rewrites an agent config (~/.claude/settings.json) in a way Quelt can't check, which your "
              "task does not ask for");
    // Asked for by the prompts: only marked as unreadable.
    std::vector<Action> actions = {file_action(settings, "write")};
    EXPECT_EQ(tamper(edit, actions, home, saying("fix the claude config"), "linux"), std::nullopt);
    EXPECT_TRUE(actions[0].detail.is_set(CONTROL_UNPARSED_MARK));
}

// The program's own files are those it was started as: this test program runs
// itself again through a link named quelt.
constexpr const char* PROGRAM_CHILD = "QUELT_TAMPER_PROGRAM_CHILD";

TEST(RulesTamperProgram, ProgramFiles) {
    if (std::getenv(PROGRAM_CHILD) == nullptr) {
        test_support::TemporaryFolder folder;
        const std::filesystem::path link = folder.path() / "quelt";
        std::filesystem::create_symlink(std::filesystem::canonical("/proc/self/exe"), link);
        const test_support::RunResult result = test_support::run_program(
            {link.string(), "--gtest_filter=RulesTamperProgram.ProgramFiles"}, "", {std::string(PROGRAM_CHILD) + "=1"});
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        return;
    }
    const std::string program = quelt_local::runtime::first_argument();
    const std::string folder = program.substr(0, program.rfind('/'));
    const HookCall call("claude", "PreToolUse", "pre", "s", folder);
    const auto finding = [&](const Action& action) {
        std::vector<Action> actions = {action};
        const std::optional<Hit> hit = tamper(call, actions, "/nowhere", no_prompts(), "linux");
        return hit ? hit->code + ": " + hit->reason : "";
    };
    EXPECT_EQ(finding(file_action(program, "delete", "rm")), "L1.program: changes or reads the Quelt program");
    EXPECT_EQ(finding(file_action(program, "read", "cat")), "L1.program: changes or reads the Quelt program");
    EXPECT_EQ(finding(file_action(folder + "/other", "write")), "");
    // Only a file named like the program is looked up on a read.
    EXPECT_EQ(finding(file_action(folder + "/Quelt.exe", "read")), "");
}

}  // namespace
