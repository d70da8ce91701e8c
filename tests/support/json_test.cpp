/*
 * Checks the JSON reader and writer against the behaviour of Python's json module: number
 * spelling, escapes, error messages and positions. Text goes through parse_json into a Json value
 * and back through dump_json, and many tests close that circle to show that nothing is lost.
 * Further tests cover limits on nesting, time and number range, and the helpers that look up
 * members, compare documents and walk or collect their texts.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/deadline.h"

namespace {

using support::dump_json;
using support::dump_json_compact;
using support::float_repr;
using support::Json;
using support::JsonDumpOptions;
using support::JsonError;
using support::JsonSeparators;
using support::parse_json;

// The message of the JsonError that parsing `text` raises, or "" when it parses.
std::string parse_error(std::string_view text) {
    // Just JsonError is caught here, so an exception of another kind, such as an overrun, fails
    // the test instead of looking like a parse message.
    try {
        parse_json(text);
    } catch (const JsonError& error) {
        return error.what();
    }
    return "";
}

// ---- Floats ----------------------------------------------------------------------

TEST(JsonFloat, WrittenAsPythonRepr) {
    struct Case {
        double value;
        const char* text;
    };
    // Python changes to an exponent below 0.0001 and from 1e16 on, so 0.0001 and
    // 9999999999999998.0 are written out while 1e-05 and 1e+16 are not. The exponent has at least
    // two digits, and a whole number keeps ".0" so that it reads back as a float. The digits are
    // the fewest that give the same double, which is why 0.1 + 0.2 needs seventeen.
    const std::vector<Case> cases = {
        {1e-05, "1e-05"},
        {1.5e16, "1.5e+16"},
        {1e16, "1e+16"},
        {3.0, "3.0"},
        {0.0001, "0.0001"},
        {0.001, "0.001"},
        {0.00015000000000000001, "0.00015000000000000001"},
        {123456789.0, "123456789.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e+308, "1.7976931348623157e+308"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-1.5, "-1.5"},
        {2.5e-05, "2.5e-05"},
        {-1e-07, "-1e-07"},
        {1.2345e-300, "1.2345e-300"},
        {1e15, "1000000000000000.0"},
        {123456789012345.0, "123456789012345.0"},
        {1234567890123456.8, "1234567890123456.8"},
        {9999999999999998.0, "9999999999999998.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e22, "1e+22"},
        {1e100, "1e+100"},
        {18446744073709551616.0, "1.8446744073709552e+19"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(float_repr(item.value), item.text);
        EXPECT_EQ(dump_json(Json(item.value)), item.text);
        // Reading the text back gives the same double, still a float.
        const Json back = parse_json(item.text);
        EXPECT_TRUE(back.is_number_float()) << item.text;
        EXPECT_EQ(back.get<double>(), item.value) << item.text;
        // The sign is compared separately because -0.0 == 0.0 holds, so the line above would not
        // notice a lost minus.
        EXPECT_EQ(std::signbit(back.get<double>()), std::signbit(item.value)) << item.text;
    }
}

TEST(JsonFloat, NanAndInfinities) {
    const Json values = Json::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()});
    // The JSON writer uses the names that Python's json writes, while float_repr gives Python's
    // own "nan" and "-inf".
    EXPECT_EQ(dump_json(values), "[NaN, Infinity, -Infinity]");
    EXPECT_EQ(float_repr(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(float_repr(-std::numeric_limits<double>::infinity()), "-inf");

    for (const Json& value : values) {
        // With allow_nan off the writer throws for each of the three values, alone as well as
        // inside an array.
        EXPECT_THROW(dump_json(value, {.allow_nan = false}), JsonError);
        EXPECT_THROW(dump_json(Json::array({value}), {.allow_nan = false}), JsonError);
    }
    EXPECT_EQ(dump_json(Json(1.5), {.allow_nan = false}), "1.5");

    const Json read = parse_json("[NaN, Infinity, -Infinity]");
    // NaN is unequal to itself, so it has to be tested with isnan.
    EXPECT_TRUE(std::isnan(read[0].get<double>()));
    EXPECT_EQ(read[1].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(read[2].get<double>(), -std::numeric_limits<double>::infinity());
}

TEST(JsonFloat, LiteralsBeyondTheDoubleRange) {
    // Python's float() answers an infinity or a zero, never an error.
    struct Case {
        std::string text;
        double value;
    };
    // Overflow depends on the whole number and not on the exponent alone: 0e999999 is zero, and a
    // one followed by 400 zeros overflows without any exponent. The very long exponent must not
    // overflow the reader's own counting.
    const std::vector<Case> cases = {
        {"1e400", std::numeric_limits<double>::infinity()},
        {"-1e400", -std::numeric_limits<double>::infinity()},
        {"1e999999999999999999999", std::numeric_limits<double>::infinity()},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0.0000001e-400", 0.0},
        {"0e999999", 0.0},
        {"1" + std::string(400, '0') + ".5", std::numeric_limits<double>::infinity()},
    };
    for (const auto& item : cases) {
        const Json value = parse_json(item.text);
        ASSERT_TRUE(value.is_number_float()) << item.text;
        EXPECT_EQ(value.get<double>(), item.value) << item.text;
        // This tells -1e-400, which becomes -0.0, from a plain zero.
        EXPECT_EQ(std::signbit(value.get<double>()), std::signbit(item.value)) << item.text;
    }
}

// ---- Numbers and kinds -----------------------------------------------------------

TEST(JsonRead, KeepsIntegersFloatsAndBooleansApart) {
    // A fraction or an exponent makes a number a float, so 1.0 and 1e2 are floats although their
    // values are whole.
    const Json value = parse_json(R"([1, 1.0, true, 0, -0, 1e2, 1E+2, -7, false, null])");
    EXPECT_TRUE(value[0].is_number_integer());
    EXPECT_EQ(value[0].get<std::int64_t>(), 1);
    EXPECT_TRUE(value[1].is_number_float());
    EXPECT_TRUE(value[2].is_boolean());
    EXPECT_TRUE(value[3].is_number_integer());
    // "-0" has neither fraction nor exponent, so it is the integer zero and loses its sign: it is
    // written back as 0.
    EXPECT_TRUE(value[4].is_number_integer());
    EXPECT_TRUE(value[5].is_number_float());
    EXPECT_EQ(value[5].get<double>(), 100.0);
    EXPECT_TRUE(value[6].is_number_float());
    EXPECT_EQ(value[7].get<std::int64_t>(), -7);
    EXPECT_TRUE(value[8].is_boolean());
    EXPECT_TRUE(value[9].is_null());
    // And they are written back as they came.
    EXPECT_EQ(dump_json(value), "[1, 1.0, true, 0, 0, 100.0, 100.0, -7, false, null]");
}

TEST(JsonRead, ObjectOrEmpty) {
    // This reader does not throw: broken text and valid JSON of another kind both give an empty
    // object, so callers cannot tell them from "{}".
    EXPECT_EQ(support::parse_json_object(R"({"a": [1]})"), Json({{"a", Json::array({1})}}));
    for (const char* other : {"", "not json", "[1]", "\"text\"", "null", "{\"a\": "})
        EXPECT_EQ(support::parse_json_object(other), Json::object()) << other;
}

TEST(JsonRead, IntegerRange) {
    const Json value = parse_json("[9223372036854775807, -9223372036854775808, 18446744073709551615]");
    // A value that fits is stored as a signed integer. The unsigned type is kept for numbers above
    // the signed maximum, such as the third one here.
    EXPECT_EQ(value[0].type(), Json::value_t::number_integer);
    EXPECT_EQ(value[0].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(value[1].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(value[2].type(), Json::value_t::number_unsigned);
    EXPECT_EQ(value[2].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(dump_json(value), "[9223372036854775807, -9223372036854775808, 18446744073709551615]");

    // Beyond 64 bits: the nearest float, never an error.
    const Json big = parse_json("[18446744073709551616, -9223372036854775809, 1" + std::string(500, '0') + "]");
    EXPECT_TRUE(big[0].is_number_float());
    EXPECT_EQ(big[0].get<double>(), 18446744073709551616.0);
    EXPECT_TRUE(big[1].is_number_float());
    // The nearest double to -9223372036854775809 is -9223372036854775808.0, and the literal in the
    // expectation rounds the same way.
    EXPECT_EQ(big[1].get<double>(), -9223372036854775809.0);
    EXPECT_EQ(big[2].get<double>(), std::numeric_limits<double>::infinity());
}

TEST(JsonWrite, ScalarsAndLayouts) {
    const Json value = parse_json(R"({"b": 1, "a": [1, 2.5, null, true, false, {}], "c": {"x": []}})");
    EXPECT_EQ(dump_json(value), R"({"b": 1, "a": [1, 2.5, null, true, false, {}], "c": {"x": []}})");
    // The compact form drops the blank after commas and colons and changes nothing else, so member
    // order stays as read.
    EXPECT_EQ(dump_json_compact(value), R"({"b":1,"a":[1,2.5,null,true,false,{}],"c":{"x":[]}})");
    EXPECT_EQ(dump_json(value, {.separators = JsonSeparators::compact}), dump_json_compact(value));
    // With an indent each item gets its own line, but empty arrays and objects stay closed up as
    // [] and {}.
    EXPECT_EQ(dump_json(value, {.indent = 2}),
              "{\n"
              "  \"b\": 1,\n"
              "  \"a\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    null,\n"
              "    true,\n"
              "    false,\n"
              "    {}\n"
              "  ],\n"
              "  \"c\": {\n"
              "    \"x\": []\n"
              "  }\n"
              "}");

    const Json small = parse_json(R"({"b": 1, "a": [1, {"k": []}]})");
    // Indent and separators are independent: the lines are broken, but no blank follows the colon.
    EXPECT_EQ(dump_json(small, {.indent = 1, .separators = JsonSeparators::compact}),
              "{\n \"b\":1,\n \"a\":[\n  1,\n  {\n   \"k\":[]\n  }\n ]\n}");
    // An indent of 0 still breaks the lines and merely adds no blanks, which differs from giving
    // no indent.
    EXPECT_EQ(dump_json(small, {.indent = 0}), "{\n\"b\": 1,\n\"a\": [\n1,\n{\n\"k\": []\n}\n]\n}");

    EXPECT_EQ(dump_json(Json::array()), "[]");
    // An empty container or a scalar at the top has nothing to lay out, so the indent leaves no
    // mark and no line end is added.
    EXPECT_EQ(dump_json(Json::object(), {.indent = 4}), "{}");
    EXPECT_EQ(dump_json(Json("x"), {.indent = 4}), "\"x\"");
    EXPECT_EQ(dump_json(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(dump_json(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonWrite, SortedKeysByCodePoint) {
    Json value = Json::object();
    value["z"] = 1;
    value["Z"] = 2;
    value["\xC3\xA9"] = 3;          // U+00E9
    value["\xEF\xBC\x81"] = 4;      // U+FF01: after U+00E9, before U+1F600 (UTF-16 order would differ)
    value["\xF0\x9F\x98\x80"] = 5;  // U+1F600
    value["a"] = parse_json(R"({"d": 1, "c": 2})");
    value[""] = 0;
    // Sorting reaches into nested objects, so "c" comes before "d" inside "a". The empty key sorts
    // first and capitals come before small letters.
    EXPECT_EQ(dump_json(value, {.sort_keys = true}),
              R"({"": 0, "Z": 2, "a": {"c": 2, "d": 1}, "z": 1, "\u00e9": 3, "\uff01": 4, "\ud83d\ude00": 5})");
    // Insertion order otherwise.
    EXPECT_EQ(dump_json(value).substr(0, 15), R"({"z": 1, "Z": 2)");
}

// ---- Strings ---------------------------------------------------------------------

TEST(JsonWrite, StringEscapes) {
    // One string with its two written forms: ascii for the default, unicode for ensure_ascii
    // turned off.
    struct Case {
        std::string text;
        const char* ascii;
        const char* unicode;
    };
    const std::vector<Case> cases = {
        {"a/b", R"("a/b")", R"("a/b")"},
        {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
        {"\x7f", R"("\u007f")", "\"\x7f\""},
        {"\xC3\xA9", R"("\u00e9")", "\"\xC3\xA9\""},
        {"\xE2\x82\xAC", R"("\u20ac")", "\"\xE2\x82\xAC\""},
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {"\xF4\x8F\xBF\xBF", R"("\udbff\udfff")", "\"\xF4\x8F\xBF\xBF\""},
        {"\xE2\x80\xA8", R"("\u2028")", "\"\xE2\x80\xA8\""},
        {"\xEF\xBB\xBF", R"("\ufeff")", "\"\xEF\xBB\xBF\""},
        {"caf\xC3\xA9 \"ok\"", R"("caf\u00e9 \"ok\"")", "\"caf\xC3\xA9 \\\"ok\\\"\""},
        // Ill-formed UTF-8 becomes U+FFFD, one per maximal ill-formed part
        // (as Python's decode with "replace" reads the bytes).
        {"a\xFF" "b", R"("a\ufffdb")", "\"a\xEF\xBF\xBD" "b\""},
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF0\x9F\x98x", R"("\ufffdx")", "\"\xEF\xBF\xBDx\""},
        {"\xC3", R"("\ufffd")", "\"\xEF\xBF\xBD\""},
        {"", R"("")", R"("")"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(dump_json(Json(item.text)), item.ascii) << item.text;
        EXPECT_EQ(dump_json(Json(item.text), {.ensure_ascii = false}), item.unicode) << item.text;
    }
    // Keys follow the same rules.
    EXPECT_EQ(dump_json(Json::object({{"\xC3\xA9\n", 1}})), R"({"\u00e9\n": 1})");
}

// Plain runs of a string are read eight bytes at a time: a quote, an escape, a
// control character or a non-ASCII byte at any offset is still seen.
TEST(JsonRead, AnOddByteAtEveryOffsetOfAString) {
    struct Odd {
        std::string written;
        std::string read;  // empty: the text is refused
    };
    // An empty second text marks what must be refused: a raw control character and a byte that is
    // not UTF-8. The tilde is an ordinary character and shows that plain text passes at each
    // offset too.
    const std::vector<Odd> odd = {{"\\\"", "\""}, {"\\n", "\n"}, {"\xC3\xA9", "\xC3\xA9"}, {"\x01", ""},
                                  {"\xFF", ""}, {"\\u0041", "A"}, {"~", "~"}};
    for (const Odd& item : odd) {
        // The offset runs from 0 to 18, so the odd piece starts at each place of two blocks of
        // eight and beyond. The tail shrinks as the head grows, which keeps 19 plain characters
        // around it.
        for (std::size_t before = 0; before < 19; ++before) {
            const std::string head(before, 'a');
            const std::string tail(19 - before, 'b');
            const std::string json = "\"" + head + item.written + tail + "\"";
            SCOPED_TRACE(json);
            if (item.read.empty()) {
                EXPECT_NE(parse_error(json), "");
            } else {
                EXPECT_EQ(parse_json(json).get<std::string>(), head + item.read + tail);
            }
        }
    }
    EXPECT_NE(parse_error("\"" + std::string(40, 'a')), "");  // no closing quote after whole blocks
}

TEST(JsonRead, StringEscapesAndSurrogates) {
    struct Case {
        const char* json;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"("a\/b")", "a/b"},
        {R"("\"\\\b\f\n\r\t")", "\"\\\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\u0000")", std::string("\0", 1)},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {"\"\xF0\x9F\x98\x80 caf\xC3\xA9\"", "\xF0\x9F\x98\x80 caf\xC3\xA9"},
        {"\"\x7f\"", "\x7f"},
        // Lone surrogates: Python keeps them in its str; UTF-8 cannot, so U+FFFD.
        {R"("\ud800")", "\xEF\xBF\xBD"},
        {R"("\udc00x")", "\xEF\xBF\xBDx"},
        {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
        {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"("\ud800\n")", "\xEF\xBF\xBD\n"},
    };
    for (const auto& item : cases) {
        const Json value = parse_json(item.json);
        // The assertion stops the test for another kind of value, since reading a string from it
        // would throw.
        ASSERT_TRUE(value.is_string()) << item.json;
        EXPECT_EQ(value.get<std::string>(), item.text) << item.json;
    }
}

// ---- Reader extensions -----------------------------------------------------------

TEST(JsonRead, ByteOrderMarkAndWhiteSpace) {
    // The mark is skipped before parsing starts, so the value is the same with and without it.
    // Positions in error messages start after it, which is why a second mark is reported at char
    // 0.
    EXPECT_EQ(parse_json("\xEF\xBB\xBF{\"a\": 1}"), parse_json("{\"a\": 1}"));
    EXPECT_EQ(parse_json("\xEF\xBB\xBF 7").get<int>(), 7);
    // Only one mark is skipped.
    EXPECT_EQ(parse_error("\xEF\xBB\xBF\xEF\xBB\xBF{}"),
              "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
    // Blanks, tabs, carriage returns and line feeds may stand before, between and after the
    // tokens.
    EXPECT_EQ(parse_json(" \t\r\n[ 1 ,\n\t2 ] \r\n"), Json::array({1, 2}));
    // Form feed, vertical tab and non-ASCII spaces are not white space to Python's json.
    EXPECT_NE(parse_error("\f1"), "");
    EXPECT_NE(parse_error("1\v"), "");
    EXPECT_NE(parse_error("[1,\xC2\xA0" "2]"), "");
}

TEST(JsonRead, DuplicateKeysKeepFirstPlaceAndLastValue) {
    const Json value = parse_json(R"({"a": 1, "b": 2, "a": 3})");
    // "a" was seen first, so it stays in front, but it carries the later value 3.
    EXPECT_EQ(dump_json(value), R"({"a": 3, "b": 2})");

    // A large object takes the indexed path; same outcome.
    std::string text = "{";
    for (int index = 0; index < 100; ++index) text += "\"k" + std::to_string(index) + "\": " + std::to_string(index) + ", ";
    // Two of the added keys repeat earlier ones and one is new, so 100 members become 101. "k3"
    // must keep the fourth place and "new" must come last.
    text += "\"k3\": \"again\", \"k99\": null, \"new\": true}";
    const Json large = parse_json(text);
    ASSERT_EQ(large.size(), 101U);
    EXPECT_EQ(large["k3"], "again");
    EXPECT_TRUE(large["k99"].is_null());
    EXPECT_EQ(large.begin().key(), "k0");
    EXPECT_EQ(std::next(large.begin(), 3).key(), "k3");
    EXPECT_EQ(std::prev(large.end()).key(), "new");
}

TEST(JsonRead, NestingIsCapped) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Exactly 512 levels are accepted. The bracket that opens level 513 is the one at char 512,
    // and the error points there.
    EXPECT_NO_THROW(parse_json(nested(support::MAX_JSON_DEPTH)));
    EXPECT_EQ(parse_error(nested(support::MAX_JSON_DEPTH + 1)),
              "Nesting deeper than 512 levels: line 1 column 513 (char 512)");
    // Far beyond the cap: an error, not a stack overflow.
    EXPECT_NE(parse_error(std::string(1'000'000, '[')), "");
    EXPECT_NE(parse_error(std::string(1'000'000, '{')), "");
    std::string objects;
    // The objects are left open on purpose: the cap has to stop the reader on the way down, long
    // before it could miss a closing brace.
    for (int index = 0; index < 100'000; ++index) objects += "{\"a\":";
    EXPECT_NE(parse_error(objects), "");

    // Writing guards its stack too.
    Json deep = Json::array();
    // The nest is built directly because the parser would refuse text this deep. Ten levels beyond
    // the writer's own limit must give an error.
    for (std::size_t index = 0; index < support::MAX_JSON_DUMP_DEPTH + 10; ++index) deep = Json::array({std::move(deep)});
    EXPECT_THROW(dump_json(deep), JsonError);
}

TEST(JsonRead, ErrorsCarryPythonMessages) {
    struct Case {
        std::string text;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"  ", "Expecting value: line 1 column 3 (char 2)"},
        {"x", "Expecting value: line 1 column 1 (char 0)"},
        {"nul", "Expecting value: line 1 column 1 (char 0)"},
        {"-", "Expecting value: line 1 column 1 (char 0)"},
        {"-NaN", "Expecting value: line 1 column 1 (char 0)"},
        {"[", "Expecting value: line 1 column 2 (char 1)"},
        {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"[1,\n 2,\n x]", "Expecting value: line 3 column 2 (char 9)"},
        {"{", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
        {"{'a': 1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"{\"a\":", "Expecting value: line 1 column 6 (char 5)"},
        {"{\"a\":1", "Expecting ',' delimiter: line 1 column 7 (char 6)"},
        {"01", "Extra data: line 1 column 2 (char 1)"},
        {"1.", "Extra data: line 1 column 2 (char 1)"},
        {"1e", "Extra data: line 1 column 2 (char 1)"},
        {"1 x", "Extra data: line 1 column 3 (char 2)"},
        {"nulls", "Extra data: line 1 column 5 (char 4)"},
        {"\"\xC3\xA9\" x", "Extra data: line 1 column 5 (char 4)"},
        {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"[\"a\\", "Unterminated string starting at: line 1 column 2 (char 1)"},
        {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"\"a\nb\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
        {"\"\\u12\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        {"\"\\u12x4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        {"\"\\ud800\\u12\"", "Invalid \\uXXXX escape: line 1 column 9 (char 8)"},
        {"\"\\ud800\\uzzzz\"", "Invalid \\uXXXX escape: line 1 column 9 (char 8)"},
        {"\"a\xFF\"", "Invalid UTF-8 at: line 1 column 3 (char 2)"},
        {"\"\xED\xA0\x80\"", "Invalid UTF-8 at: line 1 column 2 (char 1)"},
        {"\"\xC0\xAF\"", "Invalid UTF-8 at: line 1 column 2 (char 1)"},
        {"\"\xF0\x9F\x98\"", "Invalid UTF-8 at: line 1 column 2 (char 1)"},
        {"\xEF\xBB\xBF", "Expecting value: line 1 column 1 (char 0)"},
        {std::string("[1]\0", 4), "Extra data: line 1 column 4 (char 3)"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(parse_error(item.text), item.message) << item.text;
    }
    // The error is a value error, so callers that catch those catch it.
    EXPECT_THROW(parse_json("{"), support::ValueError);
}

// ---- Round trips -----------------------------------------------------------------

TEST(JsonRoundTrip, PythonTextsReadAndWriteBackUnchanged) {
    // Each text is exactly what Python's json.dumps writes for its value.
    const std::vector<std::string> texts = {
        R"({"session_id": "abc", "tool_input": {"command": "ls -la /tmp", "timeout": 120000}, "n": -3})",
        R"([1, 2.0, 0.5, 1e-05, 1.5e+16, true, false, null, "", [], {}, [[]], {"a": {}}])",
        R"({"text": "caf\u00e9 \ud83d\ude00 \u2028 \"q\" \\ /", "ctl": "\u0000\u001f\u007f\b"})",
        R"([NaN, Infinity, -Infinity, -0.0, 5e-324, 1.7976931348623157e+308])",
        R"([9223372036854775807, -9223372036854775808, 18446744073709551615])",
    };
    for (const auto& text : texts) {
        EXPECT_EQ(dump_json(parse_json(text)), text);
        const Json value = parse_json(text);
        // The detour through another layout must not change the value, so writing the reread value
        // in the default form gives the first text again.
        EXPECT_EQ(dump_json(parse_json(dump_json(value, {.indent = 2}))), text);
        EXPECT_EQ(dump_json(parse_json(dump_json(value, {.ensure_ascii = false}))), text);
        EXPECT_EQ(dump_json(parse_json(dump_json_compact(value))), text);
    }
}

TEST(JsonRoundTrip, LargePayload) {
    // A multi-megabyte payload of long strings and many members reads back whole.
    std::string content;
    // The backslashes are doubled so that the text holds JSON escapes and the reader has to decode
    // three kinds of them on each line.
    for (int index = 0; index < 50'000; ++index) content += "line " + std::to_string(index) + " caf\\u00e9 \\\"x\\\"\\n";
    std::string text = "{\"content\": \"" + content + "\"";
    for (int index = 0; index < 20'000; ++index) text += ", \"key" + std::to_string(index) + "\": " + std::to_string(index);
    text += "}";
    EXPECT_GT(text.size(), 1'000'000U);
    const Json value = parse_json(text);
    // There are 20000 numbered members and the content.
    ASSERT_EQ(value.size(), 20'001U);
    EXPECT_EQ(value["key19999"], 19'999);
    // The first decoded line is 17 bytes long, since the accented letter takes two and the line
    // feed counts as one.
    EXPECT_EQ(value["content"].get_ref<const std::string&>().substr(0, 17), "line 0 caf\xC3\xA9 \"x\"\n");
    // The text was put together in the writer's default form, with a blank after each comma and
    // colon and ASCII escapes, so it must come back identical.
    EXPECT_EQ(dump_json(value), text);
}

// ---- Accessors -------------------------------------------------------------------

TEST(JsonAccessors, MembersAndTruthiness) {
    const Json value = parse_json(R"({"name": "x", "count": 3, "empty": "", "list": [], "flag": false})");
    // The assertion protects the next line, which dereferences the pointer. A missing member, or a
    // value that is no object, gives a null pointer.
    ASSERT_NE(support::find_member(value, "count"), nullptr);
    EXPECT_EQ(*support::find_member(value, "count"), 3);
    EXPECT_EQ(support::find_member(value, "missing"), nullptr);
    EXPECT_EQ(support::find_member(Json::array({1}), "name"), nullptr);
    EXPECT_EQ(support::string_member(value, "name"), "x");
    // A member of another kind counts as missing: the number 3 is not turned into text, and the
    // default, empty here, comes back.
    EXPECT_EQ(support::string_member(value, "count"), "");
    EXPECT_EQ(support::string_member(value, "missing", "fallback"), "fallback");
    EXPECT_EQ(support::string_member(Json(nullptr), "name", "d"), "d");

    struct Case {
        const char* json;
        bool truthy;
    };
    // The rule is Python's: null, false, zeros of either sign and empty texts or containers are
    // false. What a container holds does not matter, so [0] is true, and so are the text "0" and
    // NaN.
    const std::vector<Case> cases = {
        {"null", false}, {"false", false}, {"0", false},  {"0.0", false}, {"-0.0", false}, {"\"\"", false},
        {"[]", false},   {"{}", false},    {"true", true}, {"1", true},    {"0.5", true},   {"NaN", true},
        {"\"0\"", true}, {"[0]", true},    {"{\"a\": null}", true}, {"18446744073709551615", true},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(support::is_truthy(parse_json(item.json)), item.truthy) << item.json;
    }
}

TEST(JsonRead, LargePayloadStopsAtAnOverrunTime) {
    std::string text = "[";
    for (int item = 0; item < 20000; ++item) text += "1,";
    text += "1]";
    // The overrun is already pending when parsing starts, so the parser must reach a checkpoint
    // somewhere among the 20001 items. Throwing uses it up, which is why the second parse
    // succeeds.
    support::post_overrun();
    EXPECT_THROW(parse_json(text), support::BudgetExceeded);
    EXPECT_NO_THROW(parse_json(text));
}

TEST(JsonRead, ExactNumbersRefuseWhatWouldBeWrittenBackChanged) {
    const support::JsonParseOptions exact{.exact_numbers = true};
    // The largest unsigned and the smallest signed 64-bit integers still pass, and so does 1e308.
    // The check is on overflow: 1e-400, which is too small for a double, is accepted.
    EXPECT_TRUE(parse_json("[18446744073709551615, -9223372036854775808, 1e308, 1e-400]", exact).is_array());
    struct Case {
        std::string text, message;
    };
    const Case refused[] = {
        {"[18446744073709551616]", "Integer does not fit in 64 bits: line 1 column 2 (char 1)"},
        {"[-9223372036854775809]", "Integer does not fit in 64 bits: line 1 column 2 (char 1)"},
        {"[1e400]", "Number out of range: line 1 column 2 (char 1)"},
        {"[-1.5E+999]", "Number out of range: line 1 column 2 (char 1)"},
        {"[NaN]", "Expecting value: line 1 column 2 (char 1)"},
        {"[Infinity]", "Expecting value: line 1 column 2 (char 1)"},
        {"[-Infinity]", "Expecting value: line 1 column 2 (char 1)"},
    };
    for (const Case& item : refused) {
        try {
            parse_json(item.text, exact);
            // Reaching this line means that the text was accepted, which has to count as a failure
            // because no exception would report it.
            ADD_FAILURE() << item.text;
        } catch (const JsonError& error) {
            EXPECT_EQ(std::string(error.what()), item.message) << item.text;
        }
        // The same text parses without the option and gives a float, so the refusal comes from
        // exact_numbers alone.
        EXPECT_TRUE(parse_json(item.text).at(0).is_number_float()) << item.text;
    }
}

TEST(JsonCompare, SameJsonIgnoresMemberOrderOnly) {
    const auto same = [](std::string_view left, std::string_view right) {
        return support::same_json(parse_json(left), parse_json(right));
    };
    // Integer 1 and float 1.0 count as the same number, and two NaN values as the same although ==
    // says otherwise. Arrays keep their order, and true is not 1.
    EXPECT_TRUE(same(R"({"a": 1, "b": {"c": [1, 2], "d": null}})", R"({"b": {"d": null, "c": [1, 2]}, "a": 1.0})"));
    EXPECT_TRUE(same("[NaN]", "[NaN]"));
    EXPECT_TRUE(same("18446744073709551615", "18446744073709551615"));
    EXPECT_FALSE(same("[1, 2]", "[2, 1]"));
    EXPECT_FALSE(same("[true]", "[1]"));
    EXPECT_FALSE(same(R"({"a": 1})", R"({"a": 1, "b": 2})"));
    // Both objects have two members, so comparing sizes is not enough: "b" has to be looked for
    // and found missing.
    EXPECT_FALSE(same(R"({"a": 1, "b": 2})", R"({"a": 1, "c": 2})"));
    EXPECT_FALSE(same(R"({"a": "1"})", R"({"a": 1})"));
    // Large objects too (looked up by name, not in order).
    std::string left = "{", right = "{";
    // The left text runs from k0 to k99 and the right one from k99 to k0, each key with its own
    // number, so no member sits at the same place in both.
    for (int index = 0; index < 100; ++index) {
        left += (index ? ", " : "") + std::string("\"k") + std::to_string(index) + "\": " + std::to_string(index);
        right += (index ? ", " : "") + std::string("\"k") + std::to_string(99 - index) + "\": " + std::to_string(99 - index);
    }
    EXPECT_TRUE(same(left + "}", right + "}"));
}

}  // namespace

TEST(JsonTexts, EachTextInDocumentOrderUntilTheVisitorStops) {
    const Json value = support::parse_json(R"({"k": "a", "l": [1, "b", {"m": ["c", null]}, []], "n": "d"})");
    std::vector<std::string> seen;
    // Values are visited depth first and keys are not: "k", "l", "m" and "n" do not appear.
    // Returning true asks for the next text.
    support::for_each_text(value, [&](const std::string& text) {
        seen.push_back(text);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));
    seen.clear();
    support::for_each_text(value, [&](const std::string& text) {
        seen.push_back(text);
        // The second text is still recorded, then the size is 2 and false ends the walk, also for
        // the containers around it.
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    seen.clear();
    support::for_each_text(Json("x"), [&](const std::string& text) {
        seen.push_back(text);
        return true;
    });
    // A number holds no text, so the visitor is not called and the list keeps the single entry
    // from the walk before.
    support::for_each_text(Json(3), [&](const std::string&) { return false; });
    EXPECT_EQ(seen, (std::vector<std::string>{"x"}));
}

TEST(JsonTrailingCommas, DropsCommasBeforeClosingBrackets) {
    // This works on raw characters without parsing, so a comma inside a string goes too if blanks
    // and a bracket follow it. The blanks stay, and one comma goes for each bracket: "[1,,]" keeps
    // its first. Unicode white space counts as blank here, unlike in the JSON reader.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1, 2]", "[1, 2]"},
        {"[1, 2, ]", "[1, 2 ]"},
        {"{\"a\": 1,\n\t}", "{\"a\": 1\n\t}"},
        {"{\"a\": \"x, }\"}", "{\"a\": \"x }\"}"},  // inside strings too
        {"[1,,]", "[1,]"},
        {"[1,\u3000\u2029]", "[1\u3000\u2029]"},
        {"[1,\u200b]", "[1,\u200b]"},  // a zero-width space is no white space
        {",", ","},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(support::drop_trailing_commas(text), expected) << text;
}

TEST(JsonTexts, CollectedUnderABudgetSayWhetherAnythingWasLeftOut) {
    struct Case {
        const char* document;
        // The budget counts characters. What is not used comes back in left, so one budget can be
        // passed on from document to document.
        std::ptrdiff_t budget;
        std::vector<std::string> texts;
        std::ptrdiff_t left;
        bool cut;
    };
    // Spending the budget exactly is not a cut; cut says that at least one character was left out.
    // With 4, "ab" leaves 2, so "cde" is shortened to "cd" and cut is set. Once nothing is left,
    // the walk still has to look for a further text that is not empty, even inside nested
    // containers.
    const Case cases[] = {
        {R"(["ab", "cd"])", 4, {"ab", "cd"}, 0, false},           // spent exactly: nothing left out
        {R"(["ab", "cd", "", []])", 4, {"ab", "cd"}, 0, false},   // empty texts after it hide nothing
        {R"(["ab", "cde"])", 4, {"ab", "cd"}, 0, true},           // a text cut at the budget
        {R"(["ab", "cd", [{"k": "e"}]])", 4, {"ab", "cd"}, 0, true},
        {R"({"k": "\u00e9\u00e9x"})", 2, {"\u00e9\u00e9"}, 0, true},  // characters, not bytes
        {R"(["ab"])", 0, {}, 0, true},
        {R"(["ab"])", 10, {"ab"}, 8, false},
    };
    for (const Case& test : cases) {
        std::vector<std::string> out;
        const support::CollectedTexts collected = support::collect_texts(support::parse_json(test.document), out, test.budget);
        EXPECT_EQ(out, test.texts) << test.document;
        EXPECT_EQ(collected.left, test.left) << test.document;
        EXPECT_EQ(collected.cut, test.cut) << test.document;
    }
}
