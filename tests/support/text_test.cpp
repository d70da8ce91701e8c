#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/errors.h"

namespace {

using support::encode_utf8;

struct TextCase {
    std::string input;
    std::string expected;
};

// ---- UTF-8 -----------------------------------------------------------------------

TEST(TextUtf8, DecodesWellFormedSequences) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    EXPECT_EQ(support::to_code_points(text), (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
    EXPECT_EQ(support::from_code_points(support::to_code_points(text)), text);
    EXPECT_TRUE(support::is_valid_utf8(text));
    EXPECT_TRUE(support::is_valid_utf8("\xEF\xBF\xBD"));  // a genuine U+FFFD
}

TEST(TextUtf8, EachMaximalIllFormedSubpartBecomesOneReplacementCharacter) {
    const std::vector<std::pair<std::string, std::u32string>> cases = {
        {"\xFF", {0xFFFD}},
        {"\x80", {0xFFFD}},
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                          // overlong '/'
        {"\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},              // overlong '/'
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},              // encoded surrogate U+D800
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
        {"a\xE2\x82", {U'a', 0xFFFD}},                           // truncated at the end
        {"\xE2\x82z", {0xFFFD, U'z'}},                           // interrupted sequence
        {"\xF1\x80\x80\xC3\xA9", {0xFFFD, 0xE9}},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(support::to_code_points(input), expected) << support::quoted(input);
        EXPECT_FALSE(support::is_valid_utf8(input));
        EXPECT_EQ(support::code_point_length(input), expected.size());
        EXPECT_EQ(support::make_valid_utf8(input), support::from_code_points(expected));
    }
}

TEST(TextUtf8, SurrogatesAndOutOfRangeValuesAreNotEncoded) {
    EXPECT_EQ(encode_utf8(0xD800), "\xEF\xBF\xBD");
    EXPECT_EQ(encode_utf8(0xDFFF), "\xEF\xBF\xBD");
    EXPECT_EQ(encode_utf8(0x110000), "\xEF\xBF\xBD");
    EXPECT_EQ(encode_utf8(0x10FFFF), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(encode_utf8(0x7F), "\x7F");
    EXPECT_EQ(encode_utf8(0x80), "\xC2\x80");
    EXPECT_EQ(encode_utf8(0x800), "\xE0\xA0\x80");
    EXPECT_EQ(encode_utf8(0x10000), "\xF0\x90\x80\x80");
}

// ---- Lengths and cuts ---------------------------------------------------------------

TEST(TextLength, CountsCodePointsNotBytes) {
    EXPECT_EQ(support::code_point_length(""), 0u);
    EXPECT_EQ(support::code_point_length("abc"), 3u);
    EXPECT_EQ(support::code_point_length("\xC3\xA9t\xC3\xA9"), 3u);           // été
    EXPECT_EQ(support::code_point_length("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), 2u);  // two astral characters
    EXPECT_EQ(support::code_point_length("e\xCC\x81"), 2u);                   // e + combining acute
}

TEST(TextLength, CutNeverSplitsASequence) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
    EXPECT_EQ(support::cut_code_points(text, 0), "");
    EXPECT_EQ(support::cut_code_points(text, 1), "a");
    EXPECT_EQ(support::cut_code_points(text, 2), "a\xC3\xA9");
    EXPECT_EQ(support::cut_code_points(text, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(support::cut_code_points(text, 4), text);
    EXPECT_EQ(support::cut_code_points(text, 100), text);
}

// Long texts are read eight ASCII bytes at a time: a multi-byte sequence or an
// ill-formed byte at any offset of a block must count as the one-by-one reading does.
TEST(TextLength, AnOddByteAtEveryOffsetOfABlock) {
    struct Odd {
        std::string bytes;
        std::size_t code_points;
        bool valid;
    };
    const std::vector<Odd> odd = {{"\xC3\xA9", 1, true}, {"\xF0\x9F\x98\x80", 1, true}, {"\xFF", 1, false},
                                  {"\xE2\x82", 1, false}, {"\x7F", 1, true}};
    for (const Odd& item : odd) {
        for (std::size_t before = 0; before < 19; ++before) {
            const std::string text = std::string(before, 'a') + item.bytes + std::string(19 - before, 'b');
            SCOPED_TRACE(before);
            EXPECT_EQ(support::code_point_length(text), 19 + item.code_points);
            EXPECT_EQ(support::is_valid_utf8(text), item.valid);
            EXPECT_EQ(support::cut_code_points(text, before), std::string(before, 'a'));
            EXPECT_EQ(support::cut_code_points(text, before + 1), std::string(before, 'a') + item.bytes);
        }
    }
}

// ---- White space ------------------------------------------------------------------

TEST(TextWhiteSpace, ExactlyTheTwentyNineCharacters) {
    const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,
                                         0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
                                         0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                         0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    ASSERT_EQ(white.size(), 29u);
    std::size_t count = 0;
    for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
        if (support::is_white_space(code_point)) ++count;
    }
    EXPECT_EQ(count, white.size());
    for (char32_t code_point : white) EXPECT_TRUE(support::is_white_space(code_point)) << std::hex << static_cast<unsigned>(code_point);
    // Look-alikes that are not white space.
    for (char32_t code_point : {0x00, 0x08, 0x0E, 0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF}) {
        EXPECT_FALSE(support::is_white_space(code_point)) << std::hex << static_cast<unsigned>(code_point);
    }
}

TEST(TextWhiteSpace, Trims) {
    const std::vector<TextCase> cases = {
        {"", ""},
        {"   ", ""},
        {" a b ", "a b"},
        {"\t\n\r\v\f a \x1C\x1D\x1E\x1F", "a"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},                 // U+00A0, U+3000
        {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},     // U+0085, U+2028, U+2029
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B stays
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},             // U+FEFF stays
        {" \xFF ", "\xFF"},                             // an invalid byte is kept as it is
        {" \xE2\x80 ", "\xE2\x80"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(support::trim(input), expected) << support::quoted(input);
    EXPECT_EQ(support::trim_start(" \xE3\x80\x80 a "), "a ");
    EXPECT_EQ(support::trim_end(" a \xE3\x80\x80"), " a");
    EXPECT_TRUE(support::has_white_space("a\xC2\xA0" "b"));
    EXPECT_FALSE(support::has_white_space("a\xE2\x80\x8B" "b"));
}

TEST(TextControl, CoversC0C1AndTheLineSeparators) {
    for (const char* text : {"a\nb", "\x7f", "x\xc2\x85", "\xc2\x9f", "\xe2\x80\xa8", "\xe2\x80\xa9", "\t", "\x1f"}) {
        EXPECT_TRUE(support::holds_control_character(text)) << text;
    }
    for (const char* text : {"", "plain text", "\xc2\xa0", "\xc2\xa0\xe3\x80\x80", "\xf0\x9f\x98\x80", "\xc2\xa0 "}) {
        EXPECT_FALSE(support::holds_control_character(text)) << text;
    }
    std::size_t count = 0;
    for (char32_t code_point = 0; code_point < 0x3000; ++code_point) count += support::is_control_character(code_point);
    EXPECT_EQ(count, 32u + 33u + 2u);
}

TEST(TextWhiteSpace, SplitsOnRunsAndEverySeparator) {
    EXPECT_EQ(support::split_white_space(""), std::vector<std::string>{});
    EXPECT_EQ(support::split_white_space("  \t "), std::vector<std::string>{});
    EXPECT_EQ(support::split_white_space(" a  b\xE3\x80\x80\n" "c "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(support::split_white_space("a\xE2\x80\x8B" "b"), (std::vector<std::string>{"a\xE2\x80\x8B" "b"}));

    EXPECT_EQ(support::split("", ","), (std::vector<std::string>{""}));
    EXPECT_EQ(support::split("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(support::split("a::b", "::"), (std::vector<std::string>{"a", "b"}));
    EXPECT_THROW(support::split("a", ""), support::ValueError);
    EXPECT_EQ(support::join({"a", "", "b"}, ", "), "a, , b");
    EXPECT_EQ(support::join({}, ","), "");
}

// ---- Case ---------------------------------------------------------------------------

TEST(TextCase, LowerUsesTheFullMapping) {
    const std::vector<TextCase> cases = {
        {"ABC xyz 123", "abc xyz 123"},
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},            // İ becomes i + combining dot
        {"I", "i"},                                         // no Turkish rule for the plain I
        {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
        {"\xC3\x9F", "\xC3\x9F"},                           // ß stays
        {"\xE1\xBA\x9E", "\xC3\x9F"},                       // capital ẞ
        {"\xC7\x85", "\xC7\x86"},                           // titlecase ǅ
        {"\xE2\x84\xAA", "k"},                              // Kelvin sign
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},           // Deseret capital (astral)
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(support::lower(input), expected) << support::quoted(input);
}

TEST(TextCase, CapitalSigmaLowersToFinalFormAtTheEndOfAWord) {
    // Σ = CE A3, σ = CF 83, ς = CF 82.
    const std::vector<TextCase> cases = {
        {"\xCE\xA3", "\xCF\x83"},                                   // alone: not after a cased letter
        {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},                   // ΟΣ -> ος
        {"\xCE\x9F\xCE\xA3 \xCE\x9F", "\xCE\xBF\xCF\x82 \xCE\xBF"}, // end of word before a blank
        {"\xCE\x9F\xCE\xA3\xCE\x9F", "\xCE\xBF\xCF\x83\xCE\xBF"},   // inside a word
        {"\xCE\x9F\xCE\xA3.", "\xCE\xBF\xCF\x82."},                 // before punctuation
        {"\xCE\x9F'\xCE\xA3", "\xCE\xBF'\xCF\x82"},                 // apostrophe is case-ignorable
        {"\xCE\x9F\xCE\xA3'\xCE\x9F", "\xCE\xBF\xCF\x83'\xCE\xBF"}, // ... on either side
        {"\xCE\x9F\xCC\x81\xCE\xA3", "\xCE\xBF\xCC\x81\xCF\x82"},   // combining mark skipped
        {"1\xCE\xA3", "1\xCF\x83"},                                 // a digit is not cased
        {"\xCE\x9F\xCE\xA3\xCE\xA3", "\xCE\xBF\xCF\x83\xCF\x82"},   // ΟΣΣ -> οσς
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(support::lower(input), expected) << support::quoted(input);
}

TEST(TextCase, UpperAndCasefoldUseTheFullMappings) {
    const std::vector<TextCase> upper_cases = {
        {"stra\xC3\x9F" "e", "STRASSE"},
        {"\xEF\xAC\x81", "FI"},                                   // ligature ﬁ
        {"\xC5\x89", "\xCA\xBCN"},                                // ŉ
        {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},                 // ΐ
        {"i\xC4\xB1", "II"},                                      // dotless ı
        {"\xCF\x82", "\xCE\xA3"},
    };
    for (const auto& [input, expected] : upper_cases) EXPECT_EQ(support::upper(input), expected) << support::quoted(input);

    const std::vector<TextCase> fold_cases = {
        {"Stra\xC3\x9F" "e", "strasse"},
        {"\xE1\xBA\x9E", "ss"},                                   // capital ẞ
        {"\xC4\xB0", "i\xCC\x87"},
        {"\xCE\xA3\xCF\x82\xCF\x83", "\xCF\x83\xCF\x83\xCF\x83"}, // every sigma folds alike
        {"\xEF\xAC\x81", "fi"},
        {"\xE2\x84\xAA", "k"},
    };
    for (const auto& [input, expected] : fold_cases) EXPECT_EQ(support::casefold(input), expected) << support::quoted(input);
    EXPECT_EQ(support::ascii_lower("ABC\xC3\x84"), "abc\xC3\x84");
}

TEST(TextCase, TitleStartsEveryRunOfCasedCharacters) {
    const std::vector<TextCase> cases = {
        {"node_modules", "Node_Modules"},
        {".env", ".Env"},
        {"package.json", "Package.Json"},
        {"README", "Readme"},
        {"hello WORLD x", "Hello World X"},
        {"a1b", "A1B"},                                           // a digit is not cased
        {"o'neil", "O'Neil"},
        {"stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},                 // ß after a letter stays
        {"\xC3\x9F" "a", "Ssa"},                                  // ß first: its full title form
        {"\xEF\xAC\x81le", "File"},                               // ligature ﬁ
        {"\xC7\x86" "a \xC7\x84" "B", "\xC7\x85" "a \xC7\x85" "b"},  // ǆ and Ǆ take the titlecase ǅ
        {"\xE1\xBE\x80" "b", "\xE1\xBE\x88" "b"},                 // ᾀ
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCE\xA3\xCE\xB1\xCF\x82"}, // ΣΑΣ -> Σας
        {"\xC4\xB0stanbul", "\xC4\xB0stanbul"},
        {"\xE4\xB8\xAD" "ab", "\xE4\xB8\xAD" "Ab"},               // a CJK letter is not cased
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(support::title(input), expected) << support::quoted(input);
}

// ---- Character classes --------------------------------------------------------------

TEST(TextClasses, FollowTheGeneralCategories) {
    EXPECT_TRUE(support::is_printable(' '));
    EXPECT_TRUE(support::is_printable(0xE9));
    EXPECT_FALSE(support::is_printable(0xA0));
    EXPECT_FALSE(support::is_printable(0xAD));      // soft hyphen (Cf)
    EXPECT_FALSE(support::is_printable(0xE000));    // private use
    EXPECT_FALSE(support::is_printable(0xD800));    // surrogate
    EXPECT_FALSE(support::is_printable(0x110000));
    EXPECT_TRUE(support::is_alpha(0x4E00));
    EXPECT_FALSE(support::is_alpha('1'));
    EXPECT_TRUE(support::is_decimal(0x0663));       // Arabic-Indic three
    EXPECT_FALSE(support::is_decimal(0x2460));      // circled one
    EXPECT_TRUE(support::is_alnum(0x2460));
    EXPECT_FALSE(support::is_alnum('_'));
}

// ---- Quoted literal -----------------------------------------------------------------

TEST(TextQuoted, MatchesPythonRepr) {
    const std::vector<TextCase> cases = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's \"x\"", "'it\\'s \"x\"'"},
        {"back\\slash", "'back\\\\slash'"},
        {"\t\n\r", "'\\t\\n\\r'"},
        {std::string("\0\x01\x1b\x7f", 4), "'\\x00\\x01\\x1b\\x7f'"},
        {"\x0b\x0c", "'\\x0b\\x0c'"},
        {"\xC2\x80\xC2\x9F", "'\\x80\\x9f'"},             // C1 controls
        {"\xC2\xA0", "'\\xa0'"},                          // no-break space
        {"\xC2\xAD", "'\\xad'"},                          // soft hyphen
        {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "'\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC'"},
        {"\xE3\x80\x80", "'\\u3000'"},
        {"\xE2\x80\x8B", "'\\u200b'"},
        {"\xEF\xBB\xBF", "'\\ufeff'"},
        {"\xE2\x80\xA8", "'\\u2028'"},
        {"\xEE\x80\x80", "'\\ue000'"},                    // private use
        {"\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80'"},       // printable astral character stays
        {"\xF4\x8F\xBF\xBF", "'\\U0010ffff'"},
        {"\xF3\xA0\x80\x81", "'\\U000e0001'"},            // language tag (Cf)
        {"\xFF", "'\xEF\xBF\xBD'"},                       // invalid byte shown as U+FFFD
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(support::quoted(input), expected) << expected;
}

// ---- Lines ----------------------------------------------------------------------------

TEST(TextLines, SplitAtEveryPythonLineBreak) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(support::split_lines(""), Lines{});
    EXPECT_EQ(support::split_lines("a"), Lines{"a"});
    EXPECT_EQ(support::split_lines("a\n"), Lines{"a"});
    EXPECT_EQ(support::split_lines("a\n\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(support::split_lines("a\r\nb\rc"), (Lines{"a", "b", "c"}));
    EXPECT_EQ(support::split_lines("\n\r"), (Lines{"", ""}));
    EXPECT_EQ(support::split_lines("a\vb\fc\x1C" "d\x1D" "e\x1E" "f"), (Lines{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(support::split_lines("a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d"), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(support::split_lines("a\x1F" "b"), Lines{"a\x1F" "b"});  // unit separator is no line break
    EXPECT_EQ(support::split_lines("a\r\nb\n", true), (Lines{"a\r\n", "b\n"}));
    EXPECT_EQ(support::split_lines("a\xE2\x80\xA8", true), (Lines{"a\xE2\x80\xA8"}));
}

// ---- Normalisation and helpers --------------------------------------------------------

TEST(TextNormalisation, NfkcFoldsCompatibilityForms) {
    const std::vector<TextCase> cases = {
        {"\xEF\xAC\x81", "fi"},                      // ligature
        {"\xEF\xBD\xB6", "\xE3\x82\xAB"},            // half-width katakana
        {"\xE2\x91\xA0", "1"},                       // circled one
        {"A\xCC\x8A", "\xC3\x85"},                   // composed
        {"\xE2\x84\xAB", "\xC3\x85"},                // Ångström sign
        {"\xC2\xA0", " "},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(support::nfkc(input), expected) << support::quoted(input);
}

TEST(TextHelpers, ReplaceAllAndAffixes) {
    EXPECT_EQ(support::replace_all("a-b-c", "-", "+"), "a+b+c");
    EXPECT_EQ(support::replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(support::replace_all("ab", "", "-"), "-a-b-");
    EXPECT_EQ(support::replace_all("\xC3\xA9", "", "-"), "-\xC3\xA9-");
    EXPECT_EQ(support::replace_all("", "", "-"), "-");
    EXPECT_TRUE(support::starts_with("abc", "ab"));
    EXPECT_FALSE(support::starts_with("a", "ab"));
    EXPECT_TRUE(support::ends_with("abc", "bc"));
    EXPECT_FALSE(support::ends_with("c", "bc"));
}

TEST(TextClasses, MostlyPrintable) {
    EXPECT_TRUE(support::mostly_printable("abcdefghi\x01", 0.9));  // 9 of 10
    EXPECT_FALSE(support::mostly_printable("abcdefgh\x01\x02", 0.9));
    EXPECT_TRUE(support::mostly_printable("line\r\n\ttab", 1.0));
    EXPECT_FALSE(support::mostly_printable("zero\u200bwidth", 1.0));  // a format character
    EXPECT_FALSE(support::mostly_printable("", 0.0));
}

}  // namespace
