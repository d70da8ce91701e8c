// Numbers in text read as Python's int() and float() read them.

#include "support/numbers.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// A case without a value expects the text to be refused as a whole, so "1 2" and "3.0" give
// nothing rather than a leading 1 or 3.
TEST(PythonInt, ReadsWhatIntReads) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
    };
    // The no-break space and the ideographic space around 42 count as white space. An underscore
    // is taken only singly between two digits. Python's int has no upper bound, but here
    // 9223372036854775808, one above the 64-bit maximum, gives nothing.
    const Case cases[] = {
        {"3", 3},
        {" -12\n", -12},
        {"+7", 7},
        {"1_000", 1000},
        {"\u00a042\u3000", 42},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"3.0", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const Case& test : cases) EXPECT_EQ(support::python_int(test.text), test.value) << test.text;
}

TEST(PythonFloat, ReadsWhatFloatReads) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"1.5", 1.5},     {" 2 ", 2.0},     {".5", 0.5},        {"5.", 5.0},        {"1e3", 1000.0},
        {"-1E-2", -0.01}, {"1_0.2_5", 10.25}, {"inf", INFINITY}, {"-Infinity", -INFINITY}, {"", std::nullopt},
        {".", std::nullopt}, {"1e", std::nullopt}, {"1_.5", std::nullopt}, {"abc", std::nullopt},
        {"1.5x", std::nullopt},
    };
    // The comparison is exact, so "-1E-2" has to round to the same double as the literal -0.01.
    for (const Case& test : cases) EXPECT_EQ(support::python_float(test.text), test.value) << test.text;
    // NaN is unequal even to itself, so a table row for it would fail the comparison above.
    const std::optional<double> not_a_number = support::python_float(" NaN ");
    ASSERT_TRUE(not_a_number.has_value());
    EXPECT_TRUE(std::isnan(*not_a_number));
}

}  // namespace
