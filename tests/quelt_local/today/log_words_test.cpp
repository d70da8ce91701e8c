// Category and agent words, the agent of a session key, and home folders
// written "~".

#include "quelt_local/today/log_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/helpers.h"

namespace quelt_local::today {
namespace {

TEST(LogWords, CategoryWordsKnowTheTenCategoriesOnly) {
    EXPECT_EQ(category_words("destructive"), "a command that deletes or wipes things");
    EXPECT_EQ(category_words("cloud_cli"), "a cloud command (aws, gcloud, az...)");
    EXPECT_EQ(category_words("protected"), "a protected path");
    // The result is optional: an unknown or empty name gives no words at all, so a caller can tell
    // it from a real description.
    EXPECT_FALSE(category_words("agent_memory"));
    EXPECT_FALSE(category_words(""));
}

TEST(LogWords, AgentOf) {
    struct Case {
        std::string key;
        std::string agent;
    };
    // The agent is the second field, and it counts only after "local" and with a machine field
    // behind it: local:codex:box is enough, local:codex is not. An unknown agent name is shown as
    // it stands.
    const std::vector<Case> cases{
        {"local:claude-code:box:1234", "Claude Code"},
        {"local:claude:box:1", "Claude Code"},
        {"local:codex:box:ab.cd", "Codex"},
        {"local:codex:box", "Codex"},
        {"local:cursor:box:1", "Cursor"},
        {"local:codex", "An agent"},
        {"remote:codex:box:1", "An agent"},
        {"local::box:1", "An agent"},
        {"local:gemini:box:1", "gemini"},
        {"", "An agent"},
    };
    for (const auto& item : cases) EXPECT_EQ(agent_of(item.key), item.agent) << item.key;
    // Both spellings must give one word, or the same agent would appear under two names.
    EXPECT_EQ(agent_word("claude"), agent_word("claude-code"));
}

TEST(LogWords, PlainPath) {
    struct Case {
        std::string home;
        std::string text;
        std::string plain;
    };
    // The home is replaced only where the name ends: /home/dev leaves /home/developer and
    // /home/dev.bak alone, but a space, quote, bracket or semicolon may follow. Case and slash
    // direction must match exactly. A home of "/" or "" replaces nothing, since otherwise
    // /etc/hosts would lose its root.
    const std::vector<Case> cases{
        {"C:\\Users\\ann", "C:\\Users\\ann\\proj\\a.py", "~\\proj\\a.py"},
        {"C:\\Users\\ann", "C:\\Users\\ann/proj", "~/proj"},
        {"C:\\Users\\ann", "C:\\Users\\ann", "~"},
        {"C:\\Users\\ann", "c:\\users\\ann\\x", "c:\\users\\ann\\x"},
        {"C:\\Users\\ann", "C:/Users/ann/x", "C:/Users/ann/x"},
        {"C:\\Users\\ann", "", ""},
        {"/home/ann", "/home/ann/src and /home/ann", "~/src and ~"},
        {"/home/ann", "cd /home/ann; ls \"/home/ann\" (/home/ann)|x&y", "cd ~; ls \"~\" (~)|x&y"},
        {"/home/dev", "/home/developer/x", "/home/developer/x"},
        {"/home/dev", "/home/dev.bak /home/dev", "/home/dev.bak ~"},
        {"/", "/etc/hosts", "/etc/hosts"},
        {"", "/etc/hosts", "/etc/hosts"},
    };
    for (const auto& item : cases) EXPECT_EQ(plain_path(item.text, item.home), item.plain) << item.text;
    // Without a second argument the home comes from the environment, set here for the rest of the
    // test.
    test_support::ScopedEnvironment home("HOME", "/home/ann");
    EXPECT_EQ(plain_path("/home/ann/src"), "~/src");
}

}  // namespace
}  // namespace quelt_local::today
