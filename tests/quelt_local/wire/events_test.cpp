// Wire agent names, commit commands and turn labels.

#include "quelt_local/wire/events.h"

#include <gtest/gtest.h>

namespace {

using quelt_local::events::commit_message;
using quelt_local::events::is_commit;
using quelt_local::events::turn_label;

// wire_agent matches the exact spelling: only "claude" is translated, and a name it does not know,
// "Claude" included, passes through instead of failing.
TEST(EventsWireAgent, ClaudeHasAWireNameOthersKeepTheirs) {
    EXPECT_EQ(quelt_local::events::wire_agent("claude"), "claude-code");
    EXPECT_EQ(quelt_local::events::wire_agent("codex"), "codex");
    EXPECT_EQ(quelt_local::events::wire_agent("cursor"), "cursor");
    EXPECT_EQ(quelt_local::events::wire_agent("Claude"), "Claude");
}

TEST(EventsTurnLabel, FirstNonBlankLineCollapsedAndCut) {
    // Eighty characters is the longest label kept whole. One more, and the label becomes 79
    // characters plus the ellipsis, which is 80 again.
    std::string eighty(80, 'a');
    // The line has 82 characters: 78 letters, a blank, "c" and "dd". A cut after 79 ends on the
    // blank, which is removed, so the label is 79 long with its ellipsis.
    std::string long_line = std::string(78, 'b') + " c" + "dd";
    struct Case {
        std::string text;
        std::optional<std::string> label;
    };
    // Carriage returns, vertical tabs, form feeds and the Unicode separators all end a line. White
    // space is collapsed before the length is measured: 79 blanks and an "x" give just "x". A text
    // with no visible line gives no label, not an empty one.
    const Case cases[] = {
        {"", std::nullopt},
        {" \n\t\r\n\u2028  ", std::nullopt},
        {"\n\n  fix   the\ttests  \nsecond", "fix the tests"},
        {"one\rtwo", "one"},
        {"\x0b\x0c\x1c\x1d\x1e\u0085first", "first"},
        {eighty, eighty},
        {eighty + "x", std::string(79, 'a') + "\u2026"},
        // The 79th character is a blank: cut, then trailing blank removed.
        {long_line, std::string(78, 'b') + "\u2026"},
        {std::string(100, 'e') + "\u00e9", std::string(79, 'e') + "\u2026"},
        {std::string(79, ' ') + "x", "x"},
    };
    for (const auto& test : cases) EXPECT_EQ(turn_label(test.text), test.label) << test.text;
    std::string accented;
    // The 81 letters take 162 bytes, so this fails if the length is measured in bytes.
    for (int index = 0; index < 81; ++index) accented += "\u00e9";
    std::string expected;
    for (int index = 0; index < 79; ++index) expected += "\u00e9";
    EXPECT_EQ(turn_label(accented), expected + "\u2026");
}

TEST(EventsIsCommit, TellsARealGitCommit) {
    struct Case {
        const char* command;
        bool commit;
    };
    // Options between "git" and "commit" are skipped together with their values, as in "-C /repo".
    // The text is searched, not run, so "echo git commit" counts too. A --dry-run rules a commit
    // out, even after a semicolon, but not when it follows "&&".
    const Case cases[] = {
        {"git commit -m 'x'", true},
        {"git -C /repo commit -am wip", true},
        {"git -c user.name=me commit", true},
        {"git --git-dir=/r/.git --work-tree /r commit", true},
        {"git --no-pager commit", true},
        {"make && git commit -m x", true},
        {"make; git commit", true},
        {"cat x | git commit -F -", true},
        {"(git commit)", true},
        {"echo `git commit`", true},
        {"echo git commit", true},
        {"git commit-tree abc", false},
        {"legit commit", false},
        {"git commit --dry-run", false},
        {"git commit -m x && echo --dry-run", true},
        {"git commit -m x; echo --dry-run", false},
        {"git status", false},
        {"git commits", false},
        {"", false},
        {"GIT commit", false},
    };
    for (const auto& test : cases) EXPECT_EQ(is_commit(test.command), test.commit) << test.command;
    // A byte that is not valid UTF-8 neither stops the search nor hides what follows: the
    // --dry-run behind it is still seen.
    EXPECT_FALSE(is_commit("git commit \xff --dry-run"));
    EXPECT_TRUE(is_commit("git commit \xff"));
}

TEST(EventsCommitMessage, ReadsTheMessageOption) {
    struct Case {
        std::string command;
        std::optional<std::string> message;
    };
    // A quoted message ends at the next matching quote, or at the end of the text if there is
    // none, and its first non-blank line is taken. A backslash does not escape a single quote. An
    // unquoted word starting with a dash is an option, not a message. For a here-document the body
    // is read, and a line holding only its end word is passed over.
    const Case cases[] = {
        {"git commit -m 'Fix the parser' --no-verify", "Fix the parser"},
        {"git commit -m \"Add  tests\n\nLonger body\"", "Add tests"},
        {"git commit -m \"\n\n  second line first\"", "second line first"},
        {"git commit -m 'unclosed message", "unclosed message"},
        {"git commit -m 'it\\'s' done", "it\\"},
        {"git commit -m wip", "wip"},
        {"git commit -mwip now", "wip"},
        {"git commit -am 'both'", "both"},
        {"git commit -m=eq", "eq"},
        {"git commit --message=long", "long"},
        {"git commit --message 'spaced'", "spaced"},
        {"git commit", std::nullopt},
        {"git commit -m --amend", std::nullopt},
        {"git commit -am", std::nullopt},
        {"git commit -m ''", std::nullopt},
        {"echo -m x", std::nullopt},
        {"git commit -m \"$(cat <<'EOF'\nFix the lexer\n\nBody\nEOF\n)\"", "Fix the lexer"},
        {"git commit -m \"$(cat <<-EOF\n\n  EOF  \nReal first line\nEOF\n)\"", "Real first line"},
        {"git commit -m \"$(cat <<EOF\n\nEOF\n)\"", ")\""},
        {"git commit -m \"$(cat <<EOF\n\n\n", std::nullopt},
        {"git commit -m \"$(cat <<EOF\"", std::nullopt},
        {"git commit -m 'first' && git commit -m 'second'", "first"},
    };
    for (const auto& test : cases) EXPECT_EQ(commit_message(test.command), test.message) << test.command;
    // The message is shortened like a turn label: 90 characters become 79 and an ellipsis.
    std::string long_message = "git commit -m '" + std::string(90, 'x') + "'";
    EXPECT_EQ(commit_message(long_message), std::string(79, 'x') + "\u2026");
}

}  // namespace
