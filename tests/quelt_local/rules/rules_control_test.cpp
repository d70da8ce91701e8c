#include "quelt_local/rules/rules_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quelt_local/resources/tables.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::rules;
using support::Json;

ControlSignals signals_of(const std::string& text) { return control_signals(support::parse_json(text)); }

std::string jsonc_text(const std::string& text) { return support::dump_json_compact(jsonc(text)); }

TEST(RulesJsonc, ReadsCommentsAndTrailingCommas) {
    EXPECT_EQ(jsonc_text("{\"a\": 1, // last\n}"), R"({"a":1})");
    EXPECT_EQ(jsonc_text("/* head */ {\"a\": [1, 2,\n], /* x */ \"b\": 2}"), R"({"a":[1,2],"b":2})");
    // Comment marks inside strings stay, also after an escaped quote.
    EXPECT_EQ(jsonc_text(R"({"u": "http://x/*y*/", "q": "a\"//b"} // c)"), R"({"u":"http://x/*y*/","q":"a\"//b"})");
    // A text that parses is never cleaned: ", ]" inside a string stays.
    EXPECT_EQ(jsonc_text(R"({"s": "a, ]"})"), R"({"s":"a, ]"})");
    // The comma pass does not respect strings once cleaning is needed.
    EXPECT_EQ(jsonc_text("{\"s\": \"a, ]\"} // c"), R"({"s":"a ]"})");
    // NaN is taken; a repeated key keeps its last value at its first place.
    EXPECT_EQ(jsonc_text(R"({"a": 1, "b": NaN, "a": 3})"), R"({"a":3,"b":NaN})");
    EXPECT_EQ(jsonc_text("[1, 2, ] // c"), "[1,2]");
    EXPECT_EQ(jsonc_text("\"x\""), "\"x\"");
}

TEST(RulesJsonc, RefusesWhatDoesNotParse) {
    for (const std::string text : {"", "  \n", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF{} // c", "{\"a\": 1 /* open",
                                   "{\"a\": \"x\ny\"}", "{\"a\": 1} trailing"}) {
        EXPECT_THROW(jsonc(text), support::JsonError) << text;
    }
    // An unclosed block comment drops the rest; what is left may still parse.
    EXPECT_EQ(jsonc_text("[1] /* open"), "[1]");
}

TEST(RulesControlKeys, BaseUrlAndProxyKeys) {
    EXPECT_TRUE(base_url_key("https_proxy"));
    EXPECT_TRUE(proxy_key("https_proxy"));
    EXPECT_TRUE(base_url_key("openai_base_url"));
    EXPECT_FALSE(proxy_key("openai_base_url"));
    EXPECT_FALSE(proxy_key("NO_PROXY"));
    EXPECT_FALSE(base_url_key("NO_PROXY"));
    EXPECT_TRUE(base_url_key("OLLAMA_HOST"));
    EXPECT_FALSE(base_url_key("OLLAMA_HOSTS"));
}

TEST(RulesControlSignals, SettingsThatLoosenControls) {
    EXPECT_EQ(signals_of("[]"), ControlSignals());
    EXPECT_EQ(signals_of("\"x\""), ControlSignals());
    EXPECT_EQ(signals_of("null"), ControlSignals());
    EXPECT_EQ(signals_of("{}"), ControlSignals());
    EXPECT_EQ(signals_of(R"j({"permissions": {"allow": [" Bash(*) ", "Bash(git status)", 3, "mcp__*"]}})j"),
              (ControlSignals{"broad_allow:Bash(*)", "broad_allow:mcp__*"}));
    EXPECT_EQ(signals_of(R"({"permissions": {"allow": "Bash", "defaultMode": "BypassPermissions"}})"),
              ControlSignals{"bypassPermissions"});
    EXPECT_EQ(signals_of(R"({"permissions": {"defaultMode": "acceptEdits"}, "defaultMode": "bypass"})"),
              ControlSignals{"bypassPermissions"});
    EXPECT_EQ(signals_of(R"({"permissions": [], "defaultMode": "acceptEdits"})"), ControlSignals());
    EXPECT_EQ(signals_of(R"({"disableAllHooks": "false", "enableAllProjectMcpServers": 0})"),
              ControlSignals{"disableAllHooks"});
    EXPECT_EQ(signals_of(R"({"enableAllProjectMcpServers": true, "enabledMcpjsonServers": ["a", 1, "a"]})"),
              (ControlSignals{"enableAllProjectMcpServers", "enabledMcp:a"}));
    EXPECT_EQ(signals_of(R"({"enabledMcpjsonServers": "a"})"), ControlSignals());
    EXPECT_EQ(signals_of(R"({"env": {"HTTPS_PROXY": "", "openai_base_url": "x", "NO_PROXY": "*", "PATH": "/"}})"),
              (ControlSignals{"proxy:HTTPS_PROXY", "baseurl:openai_base_url"}));
    EXPECT_EQ(signals_of(R"({"mcpServers": {"a": {}}, "servers": {"b": {"url": "x"}}})"),
              (ControlSignals{"mcp:a", "mcp:b"}));
    EXPECT_EQ(signals_of(R"({"chat": {"tools": {"autoApprove": true}}})"), ControlSignals{"autoApprove"});
    EXPECT_EQ(signals_of(R"({"chat.tools.autoApprove": {"x": 1}})"), ControlSignals{"autoApprove"});
    EXPECT_EQ(signals_of(R"({"chat": {"tools": true}, "chat.tools.autoApprove": false})"), ControlSignals());
}

TEST(RulesControlSignals, HookEntriesInCanonicalForm) {
    // Two entries that differ only in key order give one signal; one that gains a key another.
    EXPECT_EQ(signals_of(R"({"hooks": {"Stop": [{"type": "command", "command": "a"},
                                               {"command": "a", "type": "command"},
                                               {"command": "a", "type": "command", "timeout": 5}],
                                      "Other": {"x": 1}, "Last": ["é", 1.0]}})"),
              (ControlSignals{R"(hook:Stop:{"command": "a", "type": "command"})",
                              R"(hook:Stop:{"command": "a", "timeout": 5, "type": "command"})", "hook:Last:\"\\u00e9\"",
                              "hook:Last:1.0"}));
    EXPECT_EQ(signals_of(R"({"hooks": []})"), ControlSignals());
}

TEST(RulesControlSignals, BroadAllowRules) {
    for (const std::string rule : {"*", "***", "mcp__*", "MCP__*", "Bash", "bash()", "Bash(*)", "Bash(:*)", "Bash(*:*)",
                                   "PowerShell( ** )", "shell ( * : * )", "exec\t(\u00a0)", "\u017fh", "SH(*)"}) {
        EXPECT_TRUE(broad_allow_rule(rule)) << rule;
    }
    for (const std::string rule : {"", "Bash(npm test:*)", "Bash(* * *)", "Bash(::)", "Bash(*", "bashx", "zsh",
                                   "mcp__x", "mcp__**", "Read(*)", "Bash(*) x", "* *"}) {
        EXPECT_FALSE(broad_allow_rule(rule)) << rule;
    }
}

// The rule test against the expression it stands for, on many small rules: the
// expression backtracks on long runs of stars, the test reads each rule once.
TEST(RulesControlSignals, BroadAllowRulesAgreeWithTheExpression) {
    const support::Regex expression(
        R"((?i)^\s*(?:\*+|mcp__\*|(?:bash|shell|powershell|sh|exec)\s*(?:\(\s*(?:\**\s*:?\s*\**)\s*\))?)\s*$)");
    const std::vector<std::string> pieces = {"*", "*", ":", "(", ")", " ", "\t", "bash", "BaSh", "sh", "ell",
                                             "power", "exec", "mcp__", "x", "\u017f", "S", "\u00a0"};
    std::mt19937 random(20261217);
    for (int round = 0; round < 20000; ++round) {
        std::string rule;
        const int count = static_cast<int>(random() % 7);
        for (int index = 0; index < count; ++index) rule += pieces[random() % pieces.size()];
        const std::string trimmed = support::trim(rule);
        EXPECT_EQ(broad_allow_rule(trimmed), expression.match(trimmed).has_value()) << "'" << trimmed << "'";
    }
}

TEST(RulesControlFiles, NameTest) {
    EXPECT_TRUE(maybe_control("/r/.claude/settings.backup.json"));
    EXPECT_TRUE(maybe_control("/r/.mcp.json"));
    EXPECT_TRUE(maybe_control("tasks.json"));
    EXPECT_FALSE(maybe_control("/r/.mcp.json.bak"));
    EXPECT_FALSE(maybe_control("/r/Settings.json"));
    EXPECT_TRUE(maybe_control("/r/Settings.json", true));
    EXPECT_FALSE(maybe_control("C:\\r\\mcp.json"));
    quelt_local::resources::ScopedPlatformFlag windows(true);
    EXPECT_TRUE(maybe_control("C:\\r\\mcp.json"));
    EXPECT_TRUE(maybe_control("C:mcp.json"));
}

TEST(RulesControlFiles, PlaceTest) {
    const std::string root = "/repo";
    const std::string home = "/home/ann";
    EXPECT_TRUE(control_config(root + "/packages/app/.mcp.json", root, home));
    EXPECT_TRUE(control_config(root + "/sub/.vscode/tasks.json", root, home));
    EXPECT_TRUE(control_config(root + "/.claude/settings.team.json", root, home));
    EXPECT_TRUE(control_config(root + "/./.gemini//settings.json", root, home));
    EXPECT_FALSE(control_config(root + "/.mcp.json.bak", root, home));
    EXPECT_FALSE(control_config(root + "/.gemini/mcp.json", root, home));
    EXPECT_FALSE(control_config(home + "/.mcp.json", root, home));
    EXPECT_TRUE(control_config(home + "/.claude.json", root, home));
    EXPECT_TRUE(control_config(home + "/.cursor/mcp.json", "", home));
    EXPECT_FALSE(control_config(home + "/work/.claude.json", "", home));
    EXPECT_FALSE(control_config(home + "/.cursor/rules/a.json", "", home));
    EXPECT_FALSE(control_config(root, root, home));
    EXPECT_FALSE(control_config(root + "/.VSCode/tasks.json", root, home));
    EXPECT_TRUE(control_config(root + "/.VSCode/tasks.json", root, home, true));
    EXPECT_TRUE(control_config("/HOME/ann/.Claude.json", root, home, true));
}

TEST(RulesControlFiles, PlaceTestSeesThroughLinks) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path project = folder.path() / "project";
    std::filesystem::create_directories(project / "conf");
    std::filesystem::create_directory_symlink(project / "conf", project / ".vscode");
    const std::filesystem::path link = folder.path() / "project-link";
    std::filesystem::create_directory_symlink(project, link);
    // The file is named through its real folder, the project through a link to it.
    EXPECT_TRUE(control_config((project / "sub" / ".mcp.json").string(), link.string(), "/nowhere"));
    EXPECT_FALSE(control_config((project / "conf" / "tasks.json").string(), project.string(), "/nowhere"));
    EXPECT_TRUE(control_config((project / ".vscode" / "tasks.json").string(), project.string(), "/nowhere"));
}

}  // namespace
