/*
 * Checks a holder for an optional JSON value: how it prints in Python's notation and how it
 * compares, with an empty holder standing for None.
 */
#include "support/json_box.h"

#include <gtest/gtest.h>

#include "support/json.h"

namespace support {
namespace {

TEST(JsonBox, NoneAndValuesPrintAsPythonDoes) {
    EXPECT_EQ(JsonBox().repr(), "None");
    EXPECT_EQ(JsonBox(parse_json(R"({"a": [1, 2.5, true, null], "b": "it's"})")).repr(),
              R"({'a': [1, 2.5, True, None], 'b': "it's"})");
    EXPECT_EQ(JsonBox(parse_json("[]")).repr(), "[]");
    EXPECT_EQ(JsonBox(parse_json("{}")).repr(), "{}");
}

TEST(JsonBox, EqualityComparesValuesAndNone) {
    EXPECT_EQ(JsonBox(), JsonBox());
    EXPECT_EQ(JsonBox(parse_json("[1]")), JsonBox(parse_json("[1]")));
    // A held JSON null is a value, so it differs from a holder with nothing in it.
    EXPECT_FALSE(JsonBox(parse_json("null")) == JsonBox());
}

TEST(JsonBox, DeepNestingPrintsWithoutRecursion) {
    Json value = Json::array();
    // The starting array and 100000 wraps make 100001 levels with two brackets each, hence 200002
    // characters.
    for (int level = 0; level < 100000; ++level) value = Json::array({std::move(value)});
    std::string text = python_repr(value);
    EXPECT_EQ(text.size(), 2 * 100001u);
    // Let go of the nest one level at a time (the library's destructor recurses).
    while (!value.empty()) value = Json(std::move(value[0]));
}

}  // namespace
}  // namespace support
