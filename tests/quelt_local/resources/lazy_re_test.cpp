#include "quelt_local/resources/lazy_re.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quelt_local::resources {
namespace {

TEST(LazyRe, CompilesOnFirstUseOnly) {
    static const LazyRe pattern = "(?i)^c:/windows(?:/|$)";
    EXPECT_FALSE(pattern.is_compiled());
    EXPECT_EQ(pattern.pattern(), "(?i)^c:/windows(?:/|$)");
    EXPECT_TRUE(pattern.match("C:/Windows/System32"));
    EXPECT_TRUE(pattern.is_compiled());
    const support::Regex* first = &pattern.get();
    EXPECT_EQ(&pattern.get(), first);
}

TEST(LazyRe, MatchIsAnchoredAtTheStart) {
    const LazyRe pattern = R"((?i)(\w+)\.pem)";
    EXPECT_FALSE(pattern.match("my key.pem"));
    const auto found = pattern.match("Key.PEM and more");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->group(0), "Key.PEM");
    EXPECT_EQ(found->group(1), "Key");
}

TEST(LazyRe, SubstitutesEveryMatch) {
    const LazyRe pattern = R"(\$\{?(\w+)\}?)";
    EXPECT_EQ(pattern.sub(R"(<\1>)", "a $HOME b ${USER}"), "a <HOME> b <USER>");
    EXPECT_EQ(pattern.sub([](const support::Match& match) { return std::string(match.group(1).size(), '*'); },
                          "$AB and $C"),
              "** and *");
    EXPECT_EQ(pattern.sub("x", "no variables"), "no variables");
}

TEST(LazyRe, InvalidPatternFailsAtEveryUse) {
    const LazyRe broken = "(unclosed";
    EXPECT_THROW(broken.match("x"), support::RegexCompileError);
    EXPECT_FALSE(broken.is_compiled());
    EXPECT_THROW(broken.sub("y", "x"), support::RegexCompileError);
}

TEST(CannotMatch, OnlyAsciiTextWithoutTheNeededCharacters) {
    const struct {
        std::string text;
        std::string_view needed;
        bool ruled_out;
    } cases[] = {
        {"rm -rf build", "$", true},
        {"", "$", true},
        {"rm $X", "$", false},
        {"echo `x`", "(`", false},
        {"a{b,c}", "'\"{", false},
        // Text beyond ASCII is left to the pattern (it may not even be UTF-8).
        {"caf\u00e9", "$", false},
        {"\xff", "$", false},
    };
    for (const auto& test : cases) EXPECT_EQ(cannot_match(test.text, test.needed), test.ruled_out) << test.text;
}

TEST(LazyRe, PatternBuiltAtRunTime) {
    const LazyRe pattern{std::string("ab+")};
    EXPECT_TRUE(pattern.match("abbbc"));
}

}  // namespace
}  // namespace quelt_local::resources
