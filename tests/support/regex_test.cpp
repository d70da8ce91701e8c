#include "support/regex.h"

#include "support/deadline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using support::Match;
using support::Regex;
using support::RegexCompileError;
using support::RegexError;
using support::RegexFlags;
using support::RegexLimitError;
using support::RegexSubjectError;

// Every whole match of `pattern` in `text`, as Python's [m.group() for m in finditer].
std::vector<std::string> all_matches(const Regex& regex, std::string_view text) {
    std::vector<std::string> texts;
    for (const Match& match : regex.finditer(text)) texts.emplace_back(match.group());
    return texts;
}

std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> spans(const Regex& regex, std::string_view text) {
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> result;
    for (const Match& match : regex.finditer(text)) result.emplace_back(match.start(), match.end());
    return result;
}

// ---- Dialect ------------------------------------------------------------------------------

struct DialectCase {
    const char* pattern;
    RegexFlags flags;
    const char* text;
    std::vector<std::string> expected;  // what Python's re.findall gives (no groups)
};

TEST(RegexDialect, MatchesLikePython) {
    const std::vector<DialectCase> cases = {
        // \Z is the very end; $ also matches before a final newline.
        {"a\\Z", RegexFlags::NONE, "a\n", {}},
        {"a\\Z", RegexFlags::NONE, "ba", {"a"}},
        {"a$", RegexFlags::NONE, "a\n", {"a"}},
        // {,n} and {,} have an implicit minimum of 0; {} and broken braces are literals.
        {"x{,2}", RegexFlags::NONE, "xxx", {"xx", "x", ""}},
        {"ax{,}", RegexFlags::NONE, "axxx a", {"axxx", "a"}},
        {"x{}", RegexFlags::NONE, "x{}", {"x{}"}},
        {"x{1,2,3}", RegexFlags::NONE, "x{1,2,3}", {"x{1,2,3}"}},
        {"a{,", RegexFlags::NONE, "a{,", {"a{,"}},
        // An escaped backslash before "s" is a backslash and an s.
        {"\\\\s", RegexFlags::NONE, "a\\s b", {"\\s"}},
        {"[\\\\s]+", RegexFlags::NONE, "a\\s b", {"\\s"}},
        // Inside a class "[" is a literal (no POSIX classes), "]" first is a literal.
        {"[[:alpha:]]+", RegexFlags::NONE, "ab:[]", {"[]"}},
        {"[]a]+", RegexFlags::NONE, "x]a]", {"]a]"}},
        {"[^]a]+", RegexFlags::NONE, "]xy", {"xy"}},
        {"[.b.]", RegexFlags::NONE, "a.b", {".", "b"}},
        {"[:a:]", RegexFlags::NONE, ":ab", {":", "a"}},
        {"[=]", RegexFlags::NONE, "a=b", {"="}},
        {"(?i)[\xC4\xB0-]", RegexFlags::NONE, "-i\xC4\xB0x", {"-", "i", "\xC4\xB0"}},
        {"(?i)[^-\xC4\xB1]", RegexFlags::NONE, "-iIx", {"x"}},
        {"(?x)[#]a", RegexFlags::NONE, "#a a", {"#a"}},
        // \v is the vertical tab character, not any vertical space.
        {"\\v", RegexFlags::NONE, "\n\v\f", {"\v"}},
        {"[\\v]", RegexFlags::NONE, "\n\v\f", {"\v"}},
        // Character escapes of Python.
        {"\\u00e9", RegexFlags::NONE, "caf\xC3\xA9", {"\xC3\xA9"}},
        {"\\U0001F600", RegexFlags::NONE, "x\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}},
        {"[\\101]", RegexFlags::NONE, "BAB", {"A"}},
        {"[\\b]", RegexFlags::NONE, "a\bb", {"\b"}},
        // Back references by number, also above 9.
        {"(a)\\1", RegexFlags::NONE, "aab", {"aa"}},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)\\11", RegexFlags::NONE, "abcdefghijkk", {"abcdefghijkk"}},
        // \B never matches an empty text; elsewhere it is the usual non-boundary.
        {"\\B", RegexFlags::NONE, "", {}},
        {"\\B", RegexFlags::NONE, "ab", {""}},
        {"\\b", RegexFlags::NONE, "ab", {"", ""}},
        // Unicode \d and \w.
        {"\\d+", RegexFlags::NONE, "a\xD9\xA3\xD9\xA4 5", {"\xD9\xA3\xD9\xA4", "5"}},
        {"\\w+", RegexFlags::NONE, "h\xC3\xA9llo w\xC3\xB6rld", {"h\xC3\xA9llo", "w\xC3\xB6rld"}},
        {"\\w+", RegexFlags::ASCII, "h\xC3\xA9llo", {"h", "llo"}},
        {"(?a)\\w+", RegexFlags::NONE, "h\xC3\xA9llo", {"h", "llo"}},
        // Dot and DOTALL.
        {".", RegexFlags::NONE, "a\nb", {"a", "b"}},
        {".", RegexFlags::DOTALL, "a\nb", {"a", "\n", "b"}},
        {"(?s).", RegexFlags::NONE, "a\n", {"a", "\n"}},
        // MULTILINE: ^ also after a final newline, $ before every newline.
        {"(?m)^", RegexFlags::NONE, "a\n", {"", ""}},
        {"(?m)^\\w*$", RegexFlags::NONE, "l1\nl2\n\n", {"l1", "l2", "", ""}},
        {"^\\w+$", RegexFlags::MULTILINE, "ab\ncd\n", {"ab", "cd"}},
        // VERBOSE: blanks and comments ignored outside classes, kept inside.
        {"(?x) a b # comment [\n c", RegexFlags::NONE, "abc a b c", {"abc"}},
        {"(?x)[ a]", RegexFlags::NONE, "a b", {"a", " "}},
        {"a\\ b # c", RegexFlags::VERBOSE, "a b", {"a b"}},
        {"(?x)\\#a", RegexFlags::NONE, "#a", {"#a"}},
        {"(?x)a\xE2\x80\xA8" "b", RegexFlags::NONE, "ab a\xE2\x80\xA8" "b", {"a\xE2\x80\xA8" "b"}},
        // Comments and the no-op unicode flag.
        {"(?#[ comment)a", RegexFlags::NONE, "ba", {"a"}},
        {"(?u)\\w", RegexFlags::NONE, "\xC3\xA9", {"\xC3\xA9"}},
        // Alternation backtracks as in Python.
        {"a|ab", RegexFlags::NONE, "ab", {"a"}},
    };
    for (const DialectCase& test : cases) {
        SCOPED_TRACE(std::string("pattern ") + test.pattern + " on " + test.text);
        EXPECT_EQ(all_matches(Regex(std::string(test.pattern), test.flags), test.text), test.expected);
    }
}

TEST(RegexDialect, OctalAndNulEscapes) {
    const Regex regex("\\x41\\101\\0");
    const std::string text("AA", 2);
    const std::string with_nul = text + std::string(1, '\0');
    EXPECT_TRUE(regex.fullmatch(with_nul));
    EXPECT_FALSE(regex.fullmatch(text));
}

TEST(RegexDialect, TranslatedForm) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a\\Z", "a\\z"},
        {"x{,3}", "x{0,3}"},
        {"\\\\Z", "\\\\Z"},
        {"\\\\s", "\\\\s"},
        {"[[:alpha:]]", "[\\[:alpha:]]"},
        {"(a)\\1", "(a)\\g{1}"},
        {"(?u)(?P<name>x)(?P=name)", "(?P<name>x)(?P=name)"},
        {"\\.\\$", "\\.\\$"},
    };
    for (const auto& [pattern, translated] : cases) {
        EXPECT_EQ(Regex(std::string(pattern)).translated(), translated) << pattern;
    }
}

// ---- White space -------------------------------------------------------------------------------

TEST(RegexDialect, WhiteSpaceIsPythons) {
    struct Case {
        const char* character;
        bool space;
    };
    const std::vector<Case> cases = {
        {"\x1C", true},         {"\x1D", true},          {"\x1E", true},        {"\x1F", true},
        {"\xE1\xA0\x8E", false},  // U+180E, white space to PCRE2 but not to Python
        {" ", true},            {"\t", true},            {"\v", true},          {"\xC2\x85", true},
        {"\xC2\xA0", true},     {"\xE1\x9A\x80", true},  {"\xE2\x80\x8A", true}, {"\xE2\x80\xA9", true},
        {"\xE3\x80\x80", true}, {"\xE2\x80\x8B", false},  // U+200B zero width space
        {"a", false},           {"\x1B", false},         {"\xC2\x84", false},
    };
    const Regex space("\\s");
    const Regex non_space("\\S");
    const Regex in_class("[\\s]");
    const Regex negated_class("[^\\s]");
    const Regex non_space_in_class("[\\S]");
    const Regex negated_non_space("[^\\S]");
    const Regex mixed_class("[\\sx]");
    for (const Case& test : cases) {
        const std::string_view text = test.character;
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(space.fullmatch(text).has_value(), test.space);
        EXPECT_EQ(non_space.fullmatch(text).has_value(), !test.space);
        EXPECT_EQ(in_class.fullmatch(text).has_value(), test.space);
        EXPECT_EQ(negated_class.fullmatch(text).has_value(), !test.space);
        EXPECT_EQ(non_space_in_class.fullmatch(text).has_value(), !test.space);
        EXPECT_EQ(negated_non_space.fullmatch(text).has_value(), test.space);
        EXPECT_EQ(mixed_class.fullmatch(text).has_value(), test.space);
    }
    EXPECT_TRUE(mixed_class.fullmatch("x"));
    EXPECT_EQ(all_matches(Regex("[\\s\\d]+"), "a 1\x1C" "2b"), (std::vector<std::string>{" 1\x1C" "2"}));
    EXPECT_EQ(all_matches(Regex("[^\\S\\n]+"), "a \t\nb"), (std::vector<std::string>{" \t"}));
    // With ASCII, \s is the six ASCII blanks.
    EXPECT_FALSE(Regex("\\s", RegexFlags::ASCII).search("\x1C\xC2\xA0"));
}

// ---- Anchoring --------------------------------------------------------------------------------

TEST(RegexAnchoring, MatchSearchFullmatch) {
    const Regex regex("b+");
    EXPECT_FALSE(regex.match("abb"));
    ASSERT_TRUE(regex.search("abb"));
    EXPECT_EQ(regex.search("abb")->start(), 1);
    EXPECT_TRUE(regex.match("abb", 1));
    EXPECT_TRUE(regex.fullmatch("abb", 1));
    EXPECT_FALSE(regex.fullmatch("abba", 1));
    // match need not reach the end; fullmatch must.
    EXPECT_EQ(Regex("a|ab").match("ab")->group(), "a");
    EXPECT_EQ(Regex("a|ab").fullmatch("ab")->group(), "ab");
    // ^ holds only at the start of the text, not at the start position.
    EXPECT_FALSE(Regex("^b").match("ab", 1));
}

TEST(RegexAnchoring, FullmatchIsNotDollar) {
    EXPECT_TRUE(Regex("abc$").match("abc\n"));
    EXPECT_EQ(Regex("abc$").search("abc\n")->end(), 3);
    EXPECT_FALSE(Regex("abc").fullmatch("abc\n"));
    EXPECT_FALSE(Regex("abc\\Z").search("abc\n"));
    EXPECT_TRUE(Regex("abc").fullmatch("abc"));
    EXPECT_TRUE(Regex("abc\n").fullmatch("abc\n"));
}

// ---- Groups -------------------------------------------------------------------------------------

TEST(RegexGroups, NamedGroupsAndSpans) {
    const Regex regex("(?P<key>\\w+)=(?P<value>[^;]*)(;)?");
    const std::string text = "k\xC3\xA9y=val";
    const std::optional<Match> match = regex.search(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->group_count(), 3u);
    EXPECT_EQ(match->group("key"), "k\xC3\xA9y");
    EXPECT_EQ(match->group("value"), "val");
    EXPECT_EQ(match->group_index("value"), 2u);
    EXPECT_EQ(match->start("value"), 5);  // byte offsets
    EXPECT_EQ(match->end("value"), 8);
    EXPECT_EQ(match->group(0), text);
    EXPECT_FALSE(match->matched(3));
    EXPECT_EQ(match->start(3), -1);
    EXPECT_EQ(match->end(3), -1);
    EXPECT_EQ(match->group(3), "");
    EXPECT_FALSE(match->group_if(3).has_value());
    EXPECT_EQ(match->groups("-"), (std::vector<std::string>{"k\xC3\xA9y", "val", "-"}));
    EXPECT_THROW(match->group(4), RegexError);
    EXPECT_THROW(match->group("missing"), RegexError);
    EXPECT_EQ(match->subject(), text);
}

TEST(RegexGroups, EmptyGroupDiffersFromMissingGroup) {
    const std::optional<Match> match = Regex("(a*)(b)?").match("c");
    ASSERT_TRUE(match);
    EXPECT_TRUE(match->matched(1));
    EXPECT_EQ(match->start(1), 0);
    EXPECT_FALSE(match->matched(2));
}

TEST(RegexGroups, BackReferenceByName) {
    EXPECT_EQ(all_matches(Regex("(?P<q>['\"]).*?(?P=q)"), "'a' \"b'\""), (std::vector<std::string>{"'a'", "\"b'\""}));
}

TEST(RegexGroups, LookBehindAndLookAhead) {
    EXPECT_EQ(all_matches(Regex("(?<=\\$)\\w+"), "$var x $y"), (std::vector<std::string>{"var", "y"}));
    EXPECT_EQ(all_matches(Regex("(?<!a)b"), "ab cb b"), (std::vector<std::string>{"b", "b"}));
    EXPECT_EQ(all_matches(Regex("\\w+(?=\\()"), "f(x) g (y)"), (std::vector<std::string>{"f"}));
    // Look-behind sees the text before the start position.
    EXPECT_FALSE(Regex("(?<=a)b").match("ab", 1) == std::nullopt);
    EXPECT_FALSE(Regex("(?<![\\w.-])x").match("ax", 1));
}

// ---- Flags -----------------------------------------------------------------------------------------

TEST(RegexFlagsTest, InlineAndCompileFlags) {
    EXPECT_TRUE(Regex("(?i)^[a-z]:/windows/temp(?:/|$)").match("C:/WINDOWS/Temp"));
    EXPECT_TRUE(Regex("windows", RegexFlags::IGNORECASE).search("C:/WinDows"));
    EXPECT_TRUE(Regex("(?i:a)b").fullmatch("Ab"));
    EXPECT_FALSE(Regex("(?i:a)b").fullmatch("AB"));
    EXPECT_FALSE(Regex("(?i)a(?-i:b)").fullmatch("AB"));
    EXPECT_TRUE(Regex("(?i)stra\xC3\x9F" "e").fullmatch("STRA\xE1\xBA\x9E" "E"));
    EXPECT_TRUE(Regex("(?i)k").fullmatch("\xE2\x84\xAA"));  // Kelvin sign
    EXPECT_TRUE(Regex("(?im)^b$").search("a\nB\nc"));
    // A group name holding an "i" stays a name under IGNORECASE.
    const std::optional<Match> named = Regex("(?i)(?P<min>i)(?P=min)").fullmatch("iI");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->group("min"), "i");
}

TEST(RegexFlagsTest, IgnoreCaseTreatsTheFourIsAsPythonDoes) {
    // Python's IGNORECASE makes I, i, U+0130 and U+0131 one letter (PCRE2 alone does not).
    const std::string letters = "iI\xC4\xB0\xC4\xB1";
    const std::vector<const char*> patterns = {"(?i)i", "(?i)I", "(?i)\xC4\xB0", "(?i)\\u0131", "(?i)[i]",
                                               "(?i)[a-z]", "(?i)[h-j]", "(?i)[\\x49]", "(?i)\\x49"};
    for (const char* pattern : patterns) {
        EXPECT_EQ(all_matches(Regex(std::string(pattern)), letters).size(), 4u) << pattern;
    }
    EXPECT_EQ(all_matches(Regex("(?i)[^i]"), letters).size(), 0u);
    EXPECT_EQ(all_matches(Regex("(?i)[^a-z]"), letters).size(), 0u);
    EXPECT_TRUE(Regex("(?i)w\xC4\xB1ndows").fullmatch("WINDOWS"));
    // Without IGNORECASE nothing changes.
    EXPECT_EQ(all_matches(Regex("i"), letters).size(), 1u);
    EXPECT_EQ(all_matches(Regex("[h-j]"), letters).size(), 1u);
    EXPECT_EQ(all_matches(Regex("(?i:i)I"), "\xC4\xB1I \xC4\xB1\xC4\xB0"), (std::vector<std::string>{"\xC4\xB1I"}));
}

// ---- Iteration and empty matches ----------------------------------------------------------------------

TEST(RegexIteration, EmptyMatchesFollowPython) {
    using Spans = std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>>;
    EXPECT_EQ(spans(Regex("x*"), "abxd"), (Spans{{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 4}}));
    // A non-empty match may start where an empty one was.
    EXPECT_EQ(spans(Regex("|a"), "a"), (Spans{{0, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(spans(Regex("a|"), "aa"), (Spans{{0, 1}, {1, 2}, {2, 2}}));
    // After an empty match the search moves on one character, not one byte.
    EXPECT_EQ(spans(Regex(""), "\xC3\xA9\xF0\x9F\x98\x80" "a"), (Spans{{0, 0}, {2, 2}, {6, 6}, {7, 7}}));
    EXPECT_EQ(spans(Regex("(?:)"), ""), (Spans{{0, 0}}));
    EXPECT_EQ(all_matches(Regex("\\b"), "a b"), (std::vector<std::string>{"", "", "", ""}));
}

TEST(RegexIteration, Findall) {
    EXPECT_EQ(Regex("[A-Za-z0-9+/_.~\\-]{16,}").findall("short abcdefghijklmnopqr x"),
              (std::vector<std::string>{"abcdefghijklmnopqr"}));
    EXPECT_EQ(Regex("(\\w)=").findall("a= b= c"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Regex("(a)|b").findall("ab"), (std::vector<std::string>{"a", ""}));
    EXPECT_THROW(Regex("(a)(b)").findall("ab"), RegexError);
    EXPECT_TRUE(Regex("z").findall("").empty());
}

TEST(RegexIteration, Split) {
    EXPECT_EQ(Regex("\\|\\||&&|[;|&\\n]").split("a && b|c;d"), (std::vector<std::string>{"a ", " b", "c", "d"}));
    EXPECT_EQ(Regex("(,)").split("a,b"), (std::vector<std::string>{"a", ",", "b"}));
    EXPECT_EQ(Regex("(,)|;").split("a;b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(Regex(",").split("a,b,c", 1), (std::vector<std::string>{"a", "b,c"}));
    EXPECT_EQ(Regex("\\b").split("a b"), (std::vector<std::string>{"", "a", " ", "b", ""}));
    EXPECT_EQ(Regex("x").split(""), (std::vector<std::string>{""}));
}

// ---- Substitution --------------------------------------------------------------------------------------

TEST(RegexSub, LiteralReplacementIsInsertedAsItStands) {
    const Regex regex("(b+)");
    EXPECT_EQ(regex.sub("<\\1$1\\g<1>\\n>", "abbcb"), "a<\\1$1\\g<1>\\n>c<\\1$1\\g<1>\\n>");
    EXPECT_EQ(regex.sub("", "abbcb"), "ac");
    EXPECT_EQ(regex.sub("-", "abbcb", 1), "a-cb");
    EXPECT_EQ(regex.sub("-", "xyz"), "xyz");
    EXPECT_EQ(Regex("x*").sub("-", "abxd"), "-a-b--d-");
    EXPECT_EQ(Regex("").sub("-", "\xC3\xA9"), "-\xC3\xA9-");
}

TEST(RegexSub, Callback) {
    const Regex regex("(?P<name>\\w+)@(\\w+)");
    const std::string result = regex.sub(
        [](const Match& match) { return std::string(match.group(2)) + "#" + std::string(match.group("name")); },
        "ann@home, bob@work");
    EXPECT_EQ(result, "home#ann, work#bob");
    int calls = 0;
    Regex("a").sub(
        [&](const Match&) {
            ++calls;
            return std::string("\\1");
        },
        "aaa", 2);
    EXPECT_EQ(calls, 2);
    // A callable with its own state, and a plain function.
    EXPECT_EQ(Regex("x").sub([number = 0](const Match&) mutable { return std::to_string(++number); }, "xaxbx"),
              "1a2b3");
    std::string (*const upper_first)(const Match&) = [](const Match& match) {
        return std::string(1, static_cast<char>(match.group()[0] - 'a' + 'A'));
    };
    EXPECT_EQ(Regex("\\b[a-z]").sub(upper_first, "ab cd"), "Ab Cd");
}

TEST(RegexSub, PythonTemplate) {
    const Regex regex("(?P<first>\\w)(\\w)?");
    EXPECT_EQ(regex.sub_template("\\2\\g<first>\\g<2>|", "abc"), "bab|c|");
    EXPECT_EQ(regex.sub_template("[\\n\\t\\\\\\&]", "a"), "[\n\t\\\\&]");
    EXPECT_EQ(regex.sub_template("\\101", "a"), "A");
    EXPECT_THROW(regex.sub_template("\\3", "a"), RegexError);
    EXPECT_THROW(regex.sub_template("\\g<nope>", "a"), RegexError);
    EXPECT_THROW(regex.sub_template("\\q", "a"), RegexError);
}

// ---- Errors ------------------------------------------------------------------------------------------------

TEST(RegexErrors, CompileErrorsAreTypedAndLazy) {
    const Regex broken("ab(c");  // building never compiles
    try {
        broken.compile_now();
        FAIL() << "expected a compile error";
    } catch (const RegexCompileError& error) {
        EXPECT_EQ(error.pattern(), "ab(c");
        EXPECT_EQ(error.offset(), 4u);
        EXPECT_NE(std::string(error.what()).find("at position 4"), std::string::npos);
        EXPECT_FALSE(error.reason().empty());
    }
    // Every use tries again and fails the same way.
    EXPECT_THROW(broken.search("abc"), RegexCompileError);
    EXPECT_THROW(broken.search("abc"), RegexCompileError);
    EXPECT_FALSE(broken.is_compiled());
}

TEST(RegexObject, CompilesOnFirstUseOnly) {
    const Regex regex("(?i)^[a-z]:/windows/temp");
    EXPECT_FALSE(regex.is_compiled());
    EXPECT_TRUE(regex.match("c:/Windows/Temp/x"));
    EXPECT_TRUE(regex.is_compiled());
    const Regex copy = regex;  // a copy shares the compiled form
    EXPECT_TRUE(copy.is_compiled());
}

TEST(RegexErrors, PatternsPythonRefuses) {
    const std::vector<std::pair<const char*, std::size_t>> cases = {
        {"a\\p{L}", 1}, {"\\h", 0},     {"x\\Qa\\E", 1}, {"(*CR)a", 1},    {"\\K", 0},
        {"[\\A]", 1},   {"\\x4", 0},    {"\\N{DASH}", 0}, {"(?L)a", 0},    {"a(?a)", 1},
        {"[a", 0},      {"\\", 0},      {"x(?a:y)", 1},  {"\\400", 0},     {"a\\R", 1},
    };
    for (const auto& [pattern, offset] : cases) {
        try {
            Regex(std::string(pattern)).compile_now();
            ADD_FAILURE() << "compiled: " << pattern;
        } catch (const RegexCompileError& error) {
            EXPECT_EQ(error.offset(), offset) << pattern << ": " << error.what();
        }
    }
}

TEST(RegexErrors, OffsetsPointIntoThePatternAsWritten) {
    // The \s before the fault is rewritten into a long class; the offset still counts from the original.
    try {
        Regex("\\s\\s+?)").compile_now();
        FAIL();
    } catch (const RegexCompileError& error) {
        EXPECT_EQ(error.offset(), 6u);
    }
}

TEST(RegexErrors, MatchLimitIsReported) {
    const Regex regex("(a+)+$");
    const std::string text = std::string(40, 'a') + "b";
    EXPECT_THROW(regex.search(text), RegexLimitError);
    EXPECT_THROW(regex.match(text), RegexLimitError);
    EXPECT_THROW(regex.finditer(text), RegexLimitError);
    EXPECT_THROW(regex.sub("x", text), RegexLimitError);
    // The same pattern on a short text is fine.
    EXPECT_FALSE(regex.search("aaab"));
    EXPECT_TRUE(regex.search("aaa"));
}

// A pattern that backtracks through some thousands of steps at every start,
// each start well inside the per-start match limit: one search over a long
// text ends with the limit error once the operation's allowance is spent.
TEST(RegexErrors, BacktrackingAtEveryStartRunsOutOfSteps) {
    const Regex regex("(?:a|a){0,14}[bc]");
    const std::string text(65'536, 'a');
    EXPECT_THROW(regex.search(text), RegexLimitError);
    EXPECT_THROW(regex.finditer(text), RegexLimitError);
    EXPECT_THROW(regex.sub("x", text), RegexLimitError);
    // A short text holds too few starts to spend the allowance.
    const std::string short_text(12, 'a');
    const std::string short_found = short_text + "b";
    EXPECT_FALSE(regex.search(short_text));
    EXPECT_TRUE(regex.search(short_found));
}

// A linear scan stays inside the allowance however long its text, up to the
// longest text a guard scans (8 MiB), and finds what is at the far end.
TEST(RegexErrors, LinearScanOfALongTextEndsWithoutTheLimit) {
    std::string text;
    text.reserve(8 * 1024 * 1024 + 64);
    while (text.size() < 8 * 1024 * 1024) text += "lorem ipsum dolor sit amet, quelt status --json 42\n";
    const Regex regex(R"(\bquelt\s+(?:protect|rules|uninstall)\b)");
    EXPECT_FALSE(regex.search(text));
    EXPECT_TRUE(Regex(R"(\w+\s+\w+\s+ZZ)").finditer(text).empty());
    text += "quelt protect add";
    const std::optional<Match> found = regex.search(text);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->group(), "quelt protect");
}

// With the deadline passed a long search stops at its next look at the clock
// and reports the overrun, not a limit error or a wrong answer.
TEST(RegexErrors, SearchStopsAtTheDeadline) {
    const Regex regex("(?:a|a){0,14}[bc]");
    const std::string text(65'536, 'a');
    support::post_overrun();
    EXPECT_THROW(regex.search(text), support::BudgetExceeded);
    EXPECT_FALSE(support::overrun_posted());  // observed once
}

// A search that needs many steps at a few starts of a long text, more than a
// start may take before steps are counted one by one, still finds every
// match, before and after such starts, and the same ones as on a short text.
TEST(RegexErrors, CostlyStartsOfALongTextStillMatch) {
    const Regex regex("(?:a|a){0,12}[bc]|x\\d");
    std::string text(30'000, '.');
    text += "x1" + std::string(13, 'a') + "x2" + std::string(12, 'a') + "b x3";
    text += std::string(30'000, '.') + "x4";
    std::vector<std::string_view> found;
    for (const Match& match : regex.finditer(text)) found.push_back(match.group());
    EXPECT_EQ(found, (std::vector<std::string_view>{"x1", "x2", std::string_view(text).substr(30'004 + 13, 13), "x3",
                                                    "x4"}));
    EXPECT_EQ(regex.sub("_", text).size(), text.size() - 21 + 5);
    const std::optional<Match> first_costly = regex.search(text, 30'002);
    ASSERT_TRUE(first_costly);
    EXPECT_EQ(first_costly->group(), "x2");
}

// A long search with little backtracking looks at the deadline too.
TEST(RegexErrors, LinearSearchStopsAtTheDeadline) {
    const std::string text(1'000'000, 'x');
    support::post_overrun();
    EXPECT_THROW(Regex("x\\d").search(text), support::BudgetExceeded);
    support::post_overrun();
    EXPECT_THROW(Regex("x\\d").finditer(text), support::BudgetExceeded);
    EXPECT_FALSE(support::overrun_posted());
}

TEST(RegexErrors, DepthLimitIsReported) {
    const std::string text = std::string(30'000, 'a') + "c";
    EXPECT_THROW(Regex("(?:a|b)*c").match(text), RegexLimitError);
}

TEST(RegexErrors, InvalidUtf8Subject) {
    const Regex regex("b");
    EXPECT_THROW(regex.search("a\xFF" "b"), RegexSubjectError);
    EXPECT_THROW(regex.finditer("a\xC3"), RegexSubjectError);
    EXPECT_THROW(regex.sub("x", "\xED\xA0\x80"), RegexSubjectError);  // a surrogate
    EXPECT_THROW(regex.match("\xC3\xA9" "b", 1), RegexSubjectError);  // inside a character
    EXPECT_TRUE(regex.match("\xC3\xA9" "b", 2));
    // A start position past the end is taken as the end, as in Python.
    EXPECT_FALSE(regex.search("ab", 10));
    EXPECT_TRUE(Regex("$").search("ab", 10));
}

TEST(RegexErrors, CheckedText) {
    EXPECT_FALSE(support::CheckedText::check("a\xFF"));
    const std::string text = "\xC3\xA9" "b cd";
    const std::optional<support::CheckedText> checked = support::CheckedText::check(text);
    ASSERT_TRUE(checked);
    const Regex word("\\b\\w+");
    std::optional<Match> found = word.match(*checked, 4);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->group(), "cd");
    // A search in a prefix ends there, and still sees what stands before its start.
    found = word.search(checked->prefix(5), 4);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->group(), "c");
    EXPECT_FALSE(word.match(*checked, 5));  // no word boundary inside "cd"
    EXPECT_THROW(word.match(*checked, 1), RegexSubjectError);
    EXPECT_THROW((void)checked->prefix(1), RegexSubjectError);
}

// ---- The object -----------------------------------------------------------------------------------------------

constinit const Regex CONSTANT_PATTERN{"(?i)^(?:ntuser\\.dat|unattend\\.xml)$"};

TEST(RegexObject, ConstantTablesAndCopies) {
    EXPECT_EQ(CONSTANT_PATTERN.pattern(), "(?i)^(?:ntuser\\.dat|unattend\\.xml)$");
    EXPECT_TRUE(CONSTANT_PATTERN.match("NTUSER.DAT"));
    EXPECT_FALSE(CONSTANT_PATTERN.match("ntuser.dat.bak"));

    Regex original(std::string("a(?P<x>b)"), RegexFlags::IGNORECASE);
    const Regex copy = original;
    Regex moved = std::move(original);
    EXPECT_EQ(copy.group_count(), 1u);
    EXPECT_TRUE(moved.fullmatch("AB"));
    EXPECT_EQ(copy.flags(), RegexFlags::IGNORECASE);
    original = copy;
    EXPECT_EQ(original.pattern(), "a(?P<x>b)");
    EXPECT_TRUE(original.fullmatch("aB"));
}

TEST(RegexObject, MatchOutlivesItsRegex) {
    const std::string text = "key=value";
    std::optional<Match> match;
    {
        const Regex regex(std::string("(?P<k>\\w+)="));
        match = regex.match(text);
    }
    ASSERT_TRUE(match);
    EXPECT_EQ(match->group("k"), "key");
}

TEST(RegexObject, Escape) {
    EXPECT_EQ(support::regex_escape("a.b*c(d)[e]{f}?+-|^$\\&~# \t"),
              "a\\.b\\*c\\(d\\)\\[e\\]\\{f\\}\\?\\+\\-\\|\\^\\$\\\\\\&\\~\\#\\ \\\t");
    EXPECT_EQ(support::regex_escape("caf\xC3\xA9_1"), "caf\xC3\xA9_1");
    const std::string tricky = "EOF.*(x)[y] \\s # z\n";
    EXPECT_TRUE(Regex(support::regex_escape(tricky)).fullmatch(tricky));
    EXPECT_TRUE(Regex(support::regex_escape(tricky), RegexFlags::VERBOSE).fullmatch(tricky));
}

TEST(RegexObject, SearchOfAValidTextFromMovingPositions) {
    const std::string text = "\u00e9a b\u00e9a";
    const Regex word(R"((?<!\w)\w+)");
    auto found = word.search_valid(text);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->group(), "\u00e9a");
    // Looks behind the start position as search does.
    EXPECT_EQ(word.search_valid(text, 2)->start(), 4);
    EXPECT_FALSE(word.search_valid(text, text.size()));
    EXPECT_THROW(word.search_valid(text, 1), support::RegexSubjectError);
}

}  // namespace
