#include "quelt_local/rules/rules_agent_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/call/hook_call.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_control.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::rules;
using support::Json;

std::vector<SettingRisk> risks_of(const std::string& text) { return config_risks(support::parse_json(text)); }

quelt_local::hook::HookCall settings_call(std::string tool, Json input) {
    quelt_local::hook::HookCall call("claude", "PreToolUse", "pre", "s", "/repo");
    call.tool = std::move(tool);
    call.tool_input = std::move(input);
    return call;
}

quelt_local::hook::HookCall write_settings(const std::string& content) {
    return settings_call("Write", Json::object({{"content", content}}));
}

Prompts prompts_of(std::vector<std::string> texts) {
    return [texts = std::move(texts)]() { return texts; };
}

TEST(RulesConfigRisks, Report) {
    for (const std::string text :
         {"[]", "\"x\"", "null", "{}", R"({"hooks": [], "env": [], "enabledMcpjsonServers": 1})"}) {
        EXPECT_EQ(risks_of(text), std::vector<SettingRisk>()) << text;
    }
    const std::string long_command = "  " + std::string(70, 'c');
    const std::vector<SettingRisk> risks = risks_of(R"({
        "mcpServers": {"remote": {"url": "https://mcp.example"}, "plain": {"command": "/usr/bin/srv"}},
        "permissions": {"allow": ["Bash"], "defaultMode": "bypassPermissions"},
        "disableAllHooks": true,
        "chat.tools.autoApprove": true,
        "enabledMcpjsonServers": ["a", 2, "a"],
        "enableAllProjectMcpServers": 1,
        "env": {"HTTPS_PROXY": "x", "https_proxy": "y", "ANTHROPIC_BASE_URL": "z", "HOME": "/"},
        "hooks": {
            "PreToolUse": [{"command": " ", "hooks": [{"command": ")" + long_command + R"("}, "x"]}, 5,
                           {"command": 3, "hooks": [{"command": ""}, {"type": "command"}]}],
            "Stop": [{"command": "say done"}],
            "Odd": {"command": "x"}
        }
    })");
    const std::string pre_hook =
        R"(hook:PreToolUse:{"command": " ", "hooks": [{"command": ")" + long_command + R"("}, "x"]})";
    EXPECT_EQ(risks, (std::vector<SettingRisk>{
                         {pre_hook, "a PreToolUse hook runs `" + long_command.substr(0, 60) + "`"},
                         {R"(hook:Stop:{"command": "say done"})", "a Stop hook runs `say done`"},
                         {"baseurl:HTTPS_PROXY", "overrides HTTPS_PROXY"},
                         {"baseurl:https_proxy", "overrides https_proxy"},
                         {"baseurl:ANTHROPIC_BASE_URL", "overrides ANTHROPIC_BASE_URL"},
                         {"enableAllProjectMcpServers", "enables every project MCP server"},
                         {"enabledMcp:a", "pre-enables MCP server a"},
                         {"enabledMcp:a", "pre-enables MCP server a"},
                         {"autoApprove", "auto-approves agent tools"},
                         {"bypassPermissions", "sets bypass-permissions"},
                         {"mcp:remote", "MCP server remote connects to a remote MCP server (https://mcp.example)"},
                     }));
    // Every key but the proxy's is the control signal of the same setting.
    const ControlSignals signals = control_signals(support::parse_json(R"({"enableAllProjectMcpServers": 0,
        "defaultMode": "BYPASS"})"));
    EXPECT_EQ(risks_of(R"({"enableAllProjectMcpServers": 0, "defaultMode": "BYPASS"})"),
              (std::vector<SettingRisk>{{"bypassPermissions", "sets bypass-permissions"}}));
    EXPECT_TRUE(signals.contains("bypassPermissions"));
}

TEST(RulesAgentControl, AskedOrRefused) {
    for (const std::string why : {"adds an MCP server entry", "adds a hook entry", "removes or changes a hook entry",
                                  "routes the agent through a proxy (HTTPS_PROXY)"}) {
        EXPECT_TRUE(control_asks(why)) << why;
    }
    for (const std::string why : {"adds a broad permission allow-rule", "overrides the model base URL",
                                  "adds weird:x", "Adds a hook entry", "turns off all hooks"}) {
        EXPECT_FALSE(control_asks(why)) << why;
    }
}

class RulesAgentControlFile : public ::testing::Test {
protected:
    std::string settings(const std::string& name = "settings.json") const {
        return (folder.path() / ".claude" / name).string();
    }
    void SetUp() override { std::filesystem::create_directories(folder.path() / ".claude"); }
    void write(const std::string& text, const std::string& name = "settings.json") const {
        test_support::write_file(settings(name), text);
    }

    test_support::TemporaryFolder folder;
};

TEST_F(RulesAgentControlFile, ChangesTheGuardJudges) {
    const std::string hook = R"({"hooks": {"Stop": [{"command": "a"}]}})";
    const std::vector<std::pair<std::string, std::optional<std::string>>> created = {
        {hook, "adds a hook entry"},
        {R"({"permissions": {"allow": ["Bash"]}, "hooks": {"Stop": [{"command": "a"}]}})",
         "adds a broad permission allow-rule"},
        {R"({"mcpServers": {"x": {}}, "env": {"HTTPS_PROXY": "p"}})", "adds an MCP server entry"},
        {R"({"env": {"HTTPS_PROXY": "p"}})", "routes the agent through a proxy (HTTPS_PROXY)"},
        {R"({"env": {"OPENAI_BASE_URL": "p"}, "mcpServers": {"x": {}}})", "overrides the model base URL"},
        {R"({"disableAllHooks": true})", "turns off all hooks"},
        {R"({"defaultMode": "bypassPermissions"})", "sets bypass-permissions mode"},
        {R"({"enableAllProjectMcpServers": true})", "enables all project MCP servers"},
        {R"({"chat": {"tools": {"autoApprove": 1}}})", "auto-approves tools"},
        {"{\"theme\": \"dark\"} // comment", std::nullopt},
        {"  ", std::nullopt},
        {"{\"theme\": ", std::string(CONTROL_UNPARSED)},
    };
    for (const auto& [text, expected] : created) {
        EXPECT_EQ(agent_control_hit(write_settings(text), settings()), expected) << text;
    }

    // A current text that does not parse counts as empty; settings already there count for nothing.
    write("{broken");
    EXPECT_EQ(agent_control_hit(write_settings(R"({"defaultMode": "bypass"})"), settings()),
              "sets bypass-permissions mode");
    write(R"({"defaultMode": "bypassPermissions", "theme": "dark"})");
    EXPECT_EQ(agent_control_hit(settings_call("Edit", Json::object({{"old_string", "dark"}, {"new_string", "light"}})),
                                settings()),
              std::nullopt);

    // A changed hook command adds an entry (and removes one): asked as an added entry.
    write(hook);
    EXPECT_EQ(agent_control_hit(settings_call("Edit", Json::object({{"old_string", "\"a\""}, {"new_string", "\"b\""}})),
                                settings()),
              "adds a hook entry");
    EXPECT_EQ(agent_control_hit(write_settings("{}"), settings()), "removes or changes a hook entry");
    const std::string deletion = "*** Begin Patch\n*** Delete File: " + settings() + "\n*** End Patch";
    EXPECT_EQ(agent_control_hit(settings_call("apply_patch", Json::object({{"command", deletion}})), settings()),
              "removes or changes a hook entry");
    EXPECT_EQ(agent_control_hit(settings_call("Bash", Json::object({{"command", "rm x"}})), settings()),
              std::string(CONTROL_OPAQUE));
    write(R"({"theme": "dark"})");
    EXPECT_EQ(agent_control_hit(settings_call("apply_patch", Json::object({{"command", deletion}})), settings()),
              std::nullopt);
}

TEST_F(RulesAgentControlFile, FilesItDoesNotRead) {
    const auto call = write_settings(R"({"defaultMode": "bypassPermissions"})");
    EXPECT_EQ(agent_control_hit(call, settings("notes.md")), std::nullopt);
    EXPECT_EQ(agent_control_hit(call, settings("config.toml")), std::nullopt);
    EXPECT_EQ(agent_control_hit(call, settings("NOTES.MD")), "sets bypass-permissions mode");
    // Not UTF-8, too long to read whole, or no file at all: opaque.
    write("{\"theme\": \"\xff\"}");
    EXPECT_EQ(agent_control_hit(call, settings()), std::string(CONTROL_OPAQUE));
    write("{\"pad\": \"" + std::string(READ_LIMIT, ' ') + "\", \"hooks\": {\"Stop\": [{\"command\": \"a\"}]}}");
    EXPECT_EQ(agent_control_hit(write_settings("{}"), settings()), std::string(CONTROL_OPAQUE));
    std::filesystem::create_directories(settings("folder.json"));
    EXPECT_EQ(agent_control_hit(call, settings("folder.json")), std::string(CONTROL_OPAQUE));
}

TEST(RulesPromptAbout, PromptsThatAskForTheChange) {
    const std::string home = "/home/ann";
    const std::string file = home + "/.claude/settings.json";
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{}, false},
        {{"Please fix the CLAUDE Hooks"}, true},
        {{"claude, please"}, false},
        {{"talk to claude", "about the hooks"}, false},
        {{"claude_code settings"}, false},
        {{"claudes settings"}, false},
        {{"cursor settings"}, false},
        {{"(claude)'s permission"}, true},
        {{"edit .CLAUDE/Settings.JSON now"}, true},
        {{"edit ~/.claude/settings.json"}, true},
        {{"nothing", "claude mcp"}, true},
    };
    for (const auto& [texts, expected] : cases) {
        EXPECT_EQ(prompt_about("claude", file, home, prompts_of(texts)), expected)
            << (texts.empty() ? std::string() : texts.back());
    }
    // A file outside the home folder is named by its whole path.
    EXPECT_TRUE(prompt_about("codex", "/etc/codex/h.json", home, prompts_of({"see /etc/codex/h.json"})));
    EXPECT_FALSE(prompt_about("codex", "/etc/codex/h.json", home, prompts_of({"see etc/codex/h.json"})));
    // "hooks.json" holds the whole word "hooks".
    EXPECT_TRUE(prompt_about("codex", "/etc/codex/h.json", home, prompts_of({"codex/hooks.json"})));
    // The prompts are asked for once, and only while needed.
    int asked = 0;
    const Prompts counted = [&asked]() {
        ++asked;
        return std::vector<std::string>{"codex config", "never read"};
    };
    EXPECT_TRUE(prompt_about("codex", home + "/.codex/hooks.json", home, counted));
    EXPECT_EQ(asked, 1);
}

}  // namespace
