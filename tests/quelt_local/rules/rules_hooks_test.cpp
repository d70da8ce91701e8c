#include "quelt_local/rules/rules_hooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quelt_local/call/hook_call.h"
#include "quelt_local/rules/rules.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::rules;
using support::Json;

// The product's entry in the grouped form, and a settings text holding it.
const std::string HOOKS_GROUPED =
    R"({"hooks": {"PreToolUse": [{"matcher": "*", "hooks": [{"type": "command", "command": "quelt hook claude"}]}]}})";
const std::string HOOKS_FLAT = R"({"version": 1, "hooks": {"preToolUse": [{"command": "quelt hook cursor"}]}})";

quelt_local::hook::HookCall hooks_write_call(const std::string& content) {
    quelt_local::hook::HookCall call("claude", "PreToolUse", "pre", "s", "/w");
    call.tool = "Write";
    call.tool_input = Json::object({{"content", content}});
    return call;
}

TEST(RulesHookEntries, OwnedEntries) {
    EXPECT_EQ(owned_entries(""), OwnedEntries());
    EXPECT_EQ(owned_entries("  \n"), OwnedEntries());
    EXPECT_EQ(owned_entries("[]"), std::nullopt);
    EXPECT_EQ(owned_entries("{\"hooks\": {} // c\n}"), std::nullopt);
    EXPECT_EQ(owned_entries("\xEF\xBB\xBF" + HOOKS_GROUPED), std::nullopt);
    EXPECT_EQ(owned_entries(R"({"hooks": []})"), OwnedEntries());
    EXPECT_EQ(owned_entries(HOOKS_GROUPED),
              (OwnedEntries{{"PreToolUse", "\"*\"", R"({"command": "quelt hook claude", "type": "command"})"}}));
    EXPECT_EQ(owned_entries(HOOKS_FLAT), (OwnedEntries{{"preToolUse", std::nullopt, R"({"command": "quelt hook cursor"})"}}));
    // A group without a matcher, other people's hooks, items of the wrong kind.
    EXPECT_EQ(owned_entries(R"({"hooks": {"Stop": [5, {"hooks": [{"command": "other"}, {"command": "quelt hook codex"}]}],
                                          "X": "y"}})"),
              (OwnedEntries{{"Stop", "null", R"({"command": "quelt hook codex"})"}}));
    // NaN is read; a second "hooks" member replaces the first.
    EXPECT_EQ(owned_entries(R"({"n": NaN, "hooks": {"S": [{"command": "quelt hook claude"}]}, "hooks": {}})"),
              OwnedEntries());
}

class RulesConfigChange : public ::testing::Test {
protected:
    test_support::TemporaryFolder folder;
    const std::string path = (folder.path() / "settings.json").string();
    const std::string toml = (folder.path() / "config.toml").string();

    std::optional<std::string> after_write(const std::string& before, const std::string& after) {
        test_support::write_file(path, before);
        return config_change(hooks_write_call(after), path, "write");
    }
};

TEST_F(RulesConfigChange, EditsOfTheEntries) {
    const Json grouped = Json::parse(HOOKS_GROUPED);
    const auto changed = [&](auto&& change) {
        Json copy = grouped;
        change(copy);
        return copy.dump();
    };
    const std::string reordered =
        R"({"hooks": {"PreToolUse": [{"hooks": [{"command": "quelt hook claude", "type": "command"}], "matcher": "*"}]}})";
    EXPECT_EQ(after_write(HOOKS_GROUPED, reordered), std::nullopt);
    EXPECT_EQ(after_write(HOOKS_GROUPED, changed([](Json& j) { j["hooks"]["PreToolUse"][0]["matcher"] = "Bash"; })), "removes");
    EXPECT_EQ(after_write(HOOKS_GROUPED, changed([](Json& j) { j["hooks"]["PreToolUse"][0]["hooks"][0]["timeout"] = 5; })),
              "removes");
    EXPECT_EQ(after_write(HOOKS_GROUPED, changed([](Json& j) {
                  j["hooks"]["PreToolUse"][0]["hooks"].push_back(Json::object({{"command", "lint"}}));
              })),
              std::nullopt);
    EXPECT_EQ(after_write(HOOKS_GROUPED, changed([](Json& j) {
                  j["hooks"]["Stop"] = j["hooks"]["PreToolUse"];
                  j["hooks"].erase("PreToolUse");
              })),
              "removes");
    // Into the flat form under the same event.
    EXPECT_EQ(after_write(HOOKS_GROUPED, R"({"hooks": {"PreToolUse": [{"type": "command", "command": "quelt hook claude"}]}})"),
              "removes");
    EXPECT_EQ(after_write(HOOKS_GROUPED, "{ broken"), "removes");
    EXPECT_EQ(after_write(HOOKS_GROUPED, HOOKS_GROUPED.substr(0, HOOKS_GROUPED.size() - 1) + R"(, "hooks": {}})"), "removes");
    // Two copies: deleting one keeps the entry.
    const std::string two = R"({"hooks": {"S": [{"command": "quelt hook cursor"}, {"command": "quelt hook cursor"}]}})";
    EXPECT_EQ(after_write(two, R"({"hooks": {"S": [{"command": "quelt hook cursor"}]}})"), std::nullopt);
    EXPECT_EQ(after_write(two, R"({"hooks": {"S": []}})"), "removes");
    // A file with a comment holds no entry it could lose.
    EXPECT_EQ(after_write("// c\n{}", "{}"), std::nullopt);
}

TEST_F(RulesConfigChange, SwitchesDeletesAndUnreadableFiles) {
    const std::string off = HOOKS_GROUPED.substr(0, HOOKS_GROUPED.size() - 1) + R"(, "disableAllHooks": true})";
    EXPECT_EQ(after_write(HOOKS_GROUPED, off), "disables");
    EXPECT_EQ(after_write(off, off), std::nullopt);
    EXPECT_EQ(after_write(HOOKS_GROUPED, R"({"disableAllHooks": true})"), "removes");
    EXPECT_EQ(after_write("{}", R"({"disableAllHooks": "false"})"), "disables");

    test_support::write_file(path, HOOKS_GROUPED);
    EXPECT_EQ(config_change(hooks_write_call(""), path, "delete"), "removes");
    quelt_local::hook::HookCall patch("codex", "PreToolUse", "pre", "s", "/w");
    patch.tool = "apply_patch";
    patch.tool_input = Json::object({{"input", "*** Delete File: " + path}});
    EXPECT_EQ(config_change(patch, path, "write"), "removes");
    quelt_local::hook::HookCall shell = hooks_write_call("");
    shell.tool = "Bash";
    EXPECT_EQ(config_change(shell, path, "write"), "opaque");
    test_support::write_file(path, "{}");
    EXPECT_EQ(config_change(hooks_write_call(""), path, "delete"), std::nullopt);

    // config.toml: only its switch.
    test_support::write_file(toml, "model = 'x'\n");
    EXPECT_EQ(config_change(hooks_write_call(""), toml, "delete"), std::nullopt);
    EXPECT_EQ(config_change(hooks_write_call("model = 'x'\n  hooks = false # off\n"), toml, "write"), "disables");
    test_support::write_file(toml, "hooks = false\n");
    EXPECT_EQ(config_change(hooks_write_call("hooks = false\nx = 1\n"), toml, "write"), std::nullopt);

    // Not UTF-8, longer than the read limit, or no file that can be read: cannot be judged.
    test_support::write_file(path, HOOKS_GROUPED + "\xff");
    EXPECT_EQ(config_change(hooks_write_call(HOOKS_GROUPED), path, "write"), "opaque");
    test_support::write_file(path, HOOKS_GROUPED + std::string(READ_LIMIT, ' '));
    EXPECT_EQ(config_change(hooks_write_call(HOOKS_GROUPED), path, "write"), "opaque");
    EXPECT_EQ(config_change(hooks_write_call(HOOKS_GROUPED), folder.path().string(), "write"), "opaque");
    // A missing file reads as empty.
    EXPECT_EQ(config_change(hooks_write_call(HOOKS_GROUPED), (folder.path() / "new.json").string(), "write"), std::nullopt);
}

}  // namespace
