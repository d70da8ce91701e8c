/*
 * Holds GlobMatcher to the answers of the general regular-expression engine. Random expressions
 * and subjects go to both, with by_regex giving the expected answer. Further tests cover matching
 * up to a separator, syntax the matcher refuses, and inputs long enough to strain time or its
 * cache. The last test compares caseless_key with the engine's case-insensitive matching, letter
 * by letter.
 */
#include "contracts/user_rules_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "contracts/user_rules_patterns.h"
#include "support/regex.h"
#include "support/text.h"

namespace {

using contracts::user_rules::GlobMatcher;
using contracts::user_rules::glob;
using support::Regex;
using support::RegexFlags;

// The expression has to cover the whole subject, as in GlobMatcher::fullmatch; a match inside a
// longer text does not count.
bool by_regex(const std::string& expression, bool ignore_case, const std::string& subject) {
    const Regex regex(expression, ignore_case ? RegexFlags::IGNORECASE : RegexFlags::NONE);
    return regex.fullmatch(subject).has_value();
}

// The automaton gives the regular-expression engine's answer on every
// expression the builders emit: globs of both kinds, the path and host forms
// with their optional groups and the any-home alternation.
TEST(GlobMatcher, AgreesWithTheRegexEngine) {
    std::mt19937 random(20240607);
    // The brackets have a meaning in regular expressions, so glob has to escape them. Neighbouring
    // pieces can also join into new wildcards, such as "*" and "**" into "***".
    const std::vector<std::string> pattern_pieces = {"a", "b", "A", "/", ".", "*", "**", "?", "**/", "\u00df", "-", "(", "["};
    // The line feed is here because "." does not match it while "[^/]" does.
    const std::vector<std::string> subject_pieces = {"a", "b", "A", "B", "/", ".", "\n", "\u00df", "SS", "s", "-", "(", "["};
    const std::vector<std::string> heads = {"", "/?", std::string(contracts::user_rules::ANY_HOME), "(?:.*\\.)?"};
    const std::vector<std::string> tails = {"", "(?:/.*)?"};
    std::size_t compared = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string pattern;
        // Zero to five pieces, so the glob may be empty and leave just a head and a tail.
        const int length = static_cast<int>(random() % 6);
        for (int index = 0; index < length; ++index) pattern += pattern_pieces[random() % pattern_pieces.size()];
        const bool segments = random() % 2 == 0;
        const bool ignore_case = random() % 2 == 0;
        const std::string expression =
            heads[random() % heads.size()] + glob(pattern, segments) + tails[random() % tails.size()];
        // One matcher takes all twelve subjects, so anything it keeps from one must not change its
        // answer on the next.
        const GlobMatcher matcher(expression, ignore_case);
        for (int sample = 0; sample < 12; ++sample) {
            std::string subject;
            // Samples 0, 3, 6 and 9 start with a home folder. The subject pieces cannot spell
            // "/home" or "/Users", so the any-home head would otherwise hardly be exercised.
            if (sample % 3 == 0) subject = random() % 2 ? "/home/bob" : "/Users/x";
            const int pieces = static_cast<int>(random() % 7);
            for (int index = 0; index < pieces; ++index) subject += subject_pieces[random() % subject_pieces.size()];
            ASSERT_EQ(matcher.fullmatch(subject), by_regex(expression, ignore_case, subject))
                << "expression " << expression << " subject " << support::quoted(subject) << " ignore_case "
                << ignore_case;
            ++compared;
        }
    }
    // 1500 rounds of 12 samples; the count shows that no round was skipped.
    EXPECT_EQ(compared, 18000u);
}

// The text matches when the whole of it fits, or when a part that ends just before a separator
// does. For "github/create_issue" the part "github" is enough.
TEST(GlobMatcher, MatchesPrefixesThatEndAtASeparator) {
    const GlobMatcher server(glob("github", false), false);
    EXPECT_TRUE(server.fullmatch_before_separator("github/create_issue", U'/'));
    EXPECT_TRUE(server.fullmatch_before_separator("github", U'/'));
    // The character after "github" is "x", not the separator, so the prefix does not count.
    EXPECT_FALSE(server.fullmatch_before_separator("githubx/create", U'/'));
    EXPECT_FALSE(server.fullmatch_before_separator("", U'/'));
    const GlobMatcher tool(glob("github/create_*", false), false);
    EXPECT_TRUE(tool.fullmatch_before_separator("github/create_issue", U'/'));
    // With segments off, "*" also runs across "/", so both the whole text and shorter parts of it
    // fit.
    EXPECT_TRUE(tool.fullmatch_before_separator("github/create_issue/x/y", U'/'));
    EXPECT_FALSE(tool.fullmatch_before_separator("github/list_issues", U'/'));
    EXPECT_FALSE(tool.fullmatch_before_separator("github", U'/'));
    const GlobMatcher anything(glob("*", false), false);
    // The part before a separator may be empty, as "*" accepts no characters at all.
    EXPECT_TRUE(anything.fullmatch_before_separator("", U'/'));
}

TEST(GlobMatcher, RefusesConstructsTheBuildersNeverEmit) {
    // These are regular expressions, not globs: "a**" is a doubled quantifier here, while glob
    // turns the same text into "a.*".
    for (const char* expression : {"a*?", "[abc]", "(a)", "a{2}", "^a", "a$", "a**", "(?:a", "a)", "\\"}) {
        EXPECT_THROW(GlobMatcher(expression, false), support::RegexCompileError) << expression;
    }
    EXPECT_NO_THROW(GlobMatcher("", false));
    EXPECT_TRUE(GlobMatcher("", false).fullmatch(""));
}

// A target of 150 stars against a long path: a backtracking engine takes time
// growing with a power of the length here; the automaton answers at once.
TEST(GlobMatcher, StaysLinearOnManyStars) {
    std::string pattern = "/";
    for (int index = 0; index < 150; ++index) pattern += "*a";
    pattern += "b";
    const GlobMatcher matcher = contracts::user_rules::path_regex(pattern, std::nullopt);
    // The path has no "b", so the failure depends on the very last character of the pattern;
    // adding one "b" makes it match.
    const std::string path = "/" + std::string(4095, 'a');
    EXPECT_FALSE(matcher.fullmatch(path));
    EXPECT_TRUE(matcher.fullmatch(path + "b"));
}

// More sets of states than the cache keeps: it starts afresh and goes on.
TEST(GlobMatcher, LongExpressionsOutgrowTheCache) {
    // Each dot takes exactly one character, so 1499 and 1501 check the limits on both sides.
    const GlobMatcher dots(std::string(1500, '.'), false);
    EXPECT_TRUE(dots.fullmatch(std::string(1500, 'x')));
    EXPECT_FALSE(dots.fullmatch(std::string(1499, 'x')));
    EXPECT_FALSE(dots.fullmatch(std::string(1501, 'x')));
    const GlobMatcher prefixes(std::string(1500, '.') + "(?:/.*)?", false);
    EXPECT_TRUE(prefixes.fullmatch_before_separator(std::string(1500, 'x') + "/y/z", U'/'));
}

// Letters compare as the engine's IGNORECASE compares them, one character at
// a time: simple case partners meet, a full folding ("\u00df" and "SS") does not.
TEST(CaselessKey, AgreesWithTheRegexEngine) {
    // The two code points from U+10400 up lie outside 16 bits, hence char32_t. The closing "ss" is
    // two single letters, not a unit.
    const std::u32string letters =
        U"aAbBiIkKsSzZ\u00b5\u00c0\u00e0\u00df\u00ff\u0130\u0131\u0149\u017f\u0178\u01c4\u01c5\u01c6\u0345\u0390"
        U"\u0392\u03b2\u03c2\u03c3\u03a3\u03d0\u03d1\u03f4\u03b8\u0398\u1e9e\u1fbe\u1fd3\u212a\u212b\u2126\u03c9"
        U"\u13a0\uab70\ufb05\ufb06\U00010400\U00010428ss";
    for (char32_t left : letters) {
        const std::string left_text = support::encode_utf8(left);
        const Regex regex(support::regex_escape(left_text), RegexFlags::IGNORECASE);
        for (char32_t right : letters) {
            const std::string right_text = support::encode_utf8(right);
            // Both loops run over the full list, so each pair is compared in both orders and each
            // letter with itself.
            EXPECT_EQ(support::caseless_key(left) == support::caseless_key(right),
                      regex.fullmatch(right_text).has_value())
                << std::hex << static_cast<unsigned>(left) << " " << static_cast<unsigned>(right);
        }
    }
}

}  // namespace
