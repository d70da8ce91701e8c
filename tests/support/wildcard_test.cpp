#include "support/wildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WildcardCase {
    std::string pattern;
    std::string text;
    bool matches;
};

TEST(Wildcard, ShellPatternRules) {
    const WildcardCase cases[] = {
        {"*", "", true},
        {"*", "a/b\nc", true},  // "*" crosses "/" and line breaks
        {"a**b", "axxb", true},
        {"?", "\n", true},
        {"?", "é", true},       // one character, not one byte
        {"?", "", false},
        {"*.pem", "key.pem", true},
        {"*.pem", "key.pem.bak", false},
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[!abc]", "d", true},
        {"[!abc]", "a", false},
        {"[]]", "]", true},     // "]" first in a set is a member
        {"[!]]", "a", true},
        {"[!]]", "]", false},
        {"[a-c]", "b", true},
        {"[c-a]", "b", false},  // an inverted range is dropped: nothing left
        {"[!c-a]", "x", true},  // ... and a negated empty set takes any character
        {"[c-ax]", "x", true},
        {"[-a]", "-", true},
        {"[a-]", "-", true},
        {"[a-c-e]", "-", true},
        {"[a-c-e]", "d", false},
        {"[", "[", true},       // no closing "]": an ordinary character
        {"[abc", "[abc", true},
        {"a\\*", "a\\x", true},  // no escape character
        {"a\\*", "a*", false},
        {"[.]git", ".git", true},
    };
    for (const WildcardCase& c : cases) {
        EXPECT_EQ(support::Wildcard(c.pattern).matches(c.text), c.matches) << c.pattern << " / " << c.text;
    }
}

TEST(Wildcard, ManyStarsStayFast) {
    // Backtracking only to the last star: a failing match of many stars costs pattern × text steps.
    const std::string text(5000, 'a');
    EXPECT_FALSE(support::Wildcard("*a*a*a*a*a*a*a*a*a*a*b").matches(text));
    EXPECT_TRUE(support::Wildcard("*a*a*a*a*a*a*a*a*a*a*").matches(text));
}

TEST(Wildcard, LiteralBrackets) {
    const support::Wildcard glob("a[b]*?", support::Wildcard::Brackets::LITERAL);
    EXPECT_TRUE(glob.matches("a[b]xy"));
    EXPECT_TRUE(glob.matches("a[b]z"));
    EXPECT_FALSE(glob.matches("abz"));
    EXPECT_FALSE(glob.matches("a[b]"));
}

TEST(Wildcard, MatchingLengthsFromAPlace) {
    // Which lengths from a place match the whole pattern, and the same of a text read backwards.
    const auto lengths = [](const support::Wildcard& glob, std::u32string_view text, std::size_t from = 0) {
        std::vector<std::size_t> out;
        const std::vector<bool> matching = glob.matching_lengths(text, from);
        for (std::size_t length = 0; length < matching.size(); ++length) {
            if (matching[length]) out.push_back(length);
        }
        return out;
    };
    EXPECT_EQ(lengths(support::Wildcard("*."), U"a.tar.gz"), (std::vector<std::size_t>{2, 6}));
    EXPECT_EQ(lengths(support::Wildcard("*"), U"ab"), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(lengths(support::Wildcard("b?"), U"abcb", 1), (std::vector<std::size_t>{2}));
    EXPECT_EQ(lengths(support::Wildcard("x"), U"abc"), (std::vector<std::size_t>{}));
    EXPECT_EQ(lengths(support::Wildcard("[!a]*"), U"", 0), (std::vector<std::size_t>{}));
    // ".*" from the end of "a.tar.gz": "gz." and "zg.rat." read backwards.
    EXPECT_EQ(lengths(support::Wildcard(".*").reversed(), U"zg.rat.a"), (std::vector<std::size_t>{3, 7}));
    EXPECT_EQ(lengths(support::Wildcard("[ab]c").reversed(), U"cb"), (std::vector<std::size_t>{2}));
}

TEST(Wildcard, HasWildcard) {
    EXPECT_TRUE(support::has_wildcard("a*"));
    EXPECT_TRUE(support::has_wildcard("x?"));
    EXPECT_TRUE(support::has_wildcard("[x"));
    EXPECT_FALSE(support::has_wildcard("plain]/name"));
}

}  // namespace
