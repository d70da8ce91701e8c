// Splitting and quoting words the way a POSIX shell reads them.
#include "support/shell_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace support {
namespace {

using Words = std::vector<std::string>;

// Lists multiply with the leftmost varying slowest, so {a,b}{1,2} gives a1, a2, b1, b2. A brace
// pair with no comma of its own stays as text while a list inside it still expands.
TEST(ShellWords, BraceExpansions) {
    const struct {
        std::string word;
        Words expected;
    } cases[] = {
        {"settings.json{,.bak}", {"settings.json", "settings.json.bak"}},
        {"a{b,c}d", {"abd", "acd"}},
        {"{a,b}{1,2}", {"a1", "a2", "b1", "b2"}},
        {"x{a,{b,c}}", {"xa", "xb", "xc"}},
        {"{a{b,c}}", {"{ab}", "{ac}"}},
        {"~/.cl{aude,x}/settings.json", {"~/.claude/settings.json", "~/.clx/settings.json"}},
        {"{}", {"{}"}},
        {"{a}", {"{a}"}},
        {"${x,,}", {"${x,,}"}},
        {"a,b", {"a,b"}},
        {"{a,b", {"{a,b"}},
        {"plain", {"plain"}},
    };
    for (const auto& test : cases) EXPECT_EQ(brace_expansions(test.word, 64), test.expected) << test.word;
    // Past the limit, or past sixteen lists, the word stays whole.
    EXPECT_EQ(brace_expansions("{a,b}{c,d}{e,f}", 4), Words{"{a,b}{c,d}{e,f}"});
    std::string many;
    // Twenty two-way lists would make 2^20 = 1,048,576 words, so this word is over the 1,000,000
    // passed below as well.
    for (int list = 0; list < 20; ++list) many += "{,}";
    EXPECT_EQ(brace_expansions(many, 1000000), Words{many});
}

TEST(ShellWords, QuotedCharacters) {
    // '.' marks a character read as it is, 'q' one quoted or escaped.
    const auto marks = [](std::string_view text, ShellQuoting& state) {
        std::string out;
        for (const bool quoted : quoted_characters(text, state)) out += quoted ? 'q' : '.';
        return out;
    };
    struct Case {
        std::string text;
        std::string marks;
    };
    const std::vector<Case> cases = {
        {"a '<<' b", "..qqqq.."},
        {"a \\| b", "..qq.."},
        {"\"x $y\" z", "qqqqqq.."},
        {"\"$(a \"b\")\" c", "q....qqq.q.."},
        {"$'a\\'b' c", "qqqqqqq.."},
        {"\"`a`\"", "q...q"},
        {"$(a) 'b'", ".....qqq"},
    };
    for (const Case& test : cases) {
        // A fresh state per case keeps one text's quoting out of the next.
        ShellQuoting state;
        EXPECT_EQ(marks(test.text, state), test.marks) << test.text;
        EXPECT_TRUE(state.unquoted()) << test.text;
    }
    // A quote left open goes on in the next piece.
    ShellQuoting state;
    EXPECT_EQ(marks("a 'b", state), "..qq");
    EXPECT_FALSE(state.unquoted());
    // With a fresh state the quote here would open rather than close, giving ".qqq".
    EXPECT_EQ(marks("c' d", state), "qq..");
    EXPECT_TRUE(state.unquoted());
}

TEST(ShellWords, PosixQuoteAndSplit) {
    EXPECT_EQ(posix_quote(""), "''");
    EXPECT_EQ(posix_quote("/usr/local/bin/quelt"), "/usr/local/bin/quelt");
    EXPECT_EQ(posix_quote("a b"), "'a b'");
    // Single quotes cannot hold a single quote, so the word closes them, adds "'" and opens them
    // again.
    EXPECT_EQ(posix_quote("it's"), R"('it'"'"'s')");
    // Inside double quotes the backslash goes before a quote but stays before e; '' still counts
    // as a word, and touching pieces join into xyz.
    EXPECT_EQ(posix_split(R"(a 'b c' "d \" \e" f\ g '' x"y"z)"),
              (Words{"a", "b c", R"(d " \e)", "f g", "", "xyz"}));
    // Blank input is an empty list, while an unfinished quote or escape is nullopt.
    EXPECT_EQ(posix_split("  \t\n"), Words{});
    EXPECT_EQ(posix_split("a 'b"), std::nullopt);
    EXPECT_EQ(posix_split("a \"b"), std::nullopt);
    EXPECT_EQ(posix_split("a \\"), std::nullopt);
    for (const std::string word : {"/My Tools/quelt", "it's", "", "a\"b\\c"}) {
        // The extra x shows that the quoted word ends where it should, and that an empty one is
        // not lost.
        EXPECT_EQ(posix_split(posix_quote(word) + " x"), (Words{word, "x"})) << word;
    }
}

}  // namespace
}  // namespace support
