/*
 * Checks the word tables that tie a task's text to an agent, the path clean-up in norm, and
 * config_owner, which names the agent whose settings file a path is, relative to the home folder.
 */
#include "quelt_local/judge/agent_words.h"

#include <gtest/gtest.h>

namespace {

using namespace quelt_local::judge;

TEST(RulesWords, Tables) {
    ASSERT_EQ(words_for_agent("codex").size(), 1u);
    EXPECT_EQ(words_for_agent("codex")[0], "codex");
    EXPECT_EQ(words_for_agent("claude")[0], "claude");
    EXPECT_EQ(words_for_agent("cursor")[0], "cursor");
    EXPECT_TRUE(words_for_agent("copilot").empty());
    EXPECT_EQ(CONFIG_WORDS.front(), "hook");
    EXPECT_EQ(CONFIG_WORDS.back(), "mcp");
}

TEST(RulesWords, NormAndConfigOwner) {
    EXPECT_EQ(norm(""), "");
    // The doubled slash collapses, ".." takes x away with it, and the single dot disappears.
    EXPECT_EQ(norm("/home/ann//x/../.codex/./config.toml"), "/home/ann/.codex/config.toml");
    EXPECT_EQ(norm("c:\\Users\\Ann\\x"), "C:/Users/Ann/x");
    EXPECT_EQ(norm("\\\\server\\share\\x"), "//server/share/x");
    // Only a drive letter with a separator, or a network path, is a Windows path.
    EXPECT_EQ(norm("c:relative"), "c:relative");
    EXPECT_EQ(norm("\\x"), "\\x");
    EXPECT_EQ(config_owner("/home/ann/.codex/config.toml", "/home/ann"), "codex");
    // A trailing slash on the home folder makes no difference.
    EXPECT_EQ(config_owner("/home/ann/.claude/settings.local.json", "/home/ann/"), "claude");
    EXPECT_EQ(config_owner("/home/ann/.cursor/hooks.json", "/home/ann"), "cursor");
    // Being in an agent's folder is not enough: for cursor, hooks.json has an owner but mcp.json
    // does not.
    EXPECT_EQ(config_owner("/home/ann/.cursor/mcp.json", "/home/ann"), std::nullopt);
    EXPECT_EQ(config_owner("/home/ann/.CODEX/config.toml", "/home/ann"), std::nullopt);
    // The last argument makes the comparison ignore case.
    EXPECT_EQ(config_owner("/home/ann/.CODEX/config.toml", "/home/ann", true), "codex");
    EXPECT_EQ(config_owner("C:/Users/Ann/.claude/settings.json", "C:\\Users\\Ann"), "claude");
}

}  // namespace
