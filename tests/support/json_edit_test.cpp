/*
 * Checks an editor that turns one JSON text into another with a given content while keeping the
 * bytes of whatever did not change. Each case gives the original text, the wanted document and the
 * exact result. The result is also parsed again, so a case cannot pass with the right look but the
 * wrong content.
 */
#include "support/json_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::Json;

// One edit. The original and expected texts are compared byte for byte, while the target counts
// for its values, so its own spacing and number spelling do not matter.
struct EditCase {
    const char* name;
    std::string original;
    std::string target;  // the new document as JSON text
    std::string expected;
};

// The new document built from the original's own content, changed by `change`.
TEST(JsonEdit, KeepsEveryUnchangedByteAndLaysOutWhatItAdds) {
    // Values are compared, not spellings: 1.50 stays because the target's 1.5 is equal, and 2.0
    // stays for 2. Added parts follow the indentation and line ends found in the file, with two
    // blanks when "{}" shows none. Of a repeated key the last occurrence is edited, since that is
    // the one that counts when reading, but removal takes out all of them. Another member order in
    // the target alone changes nothing.
    const EditCase cases[] = {
        {"four-blank indentation, a number spelling and a one-line object kept; a member added below",
         "{\n    \"n\": 1.50,\n    \"permissions\": {\"allow\": [\"Bash(ls)\"]}\n}\n",
         R"json({"n": 1.5, "permissions": {"allow": ["Bash(ls)"]}, "hooks": {"Stop": [1]}})json",
         "{\n    \"n\": 1.50,\n    \"permissions\": {\"allow\": [\"Bash(ls)\"]},\n    \"hooks\": {\n        \"Stop\": [\n"
         "            1\n        ]\n    }\n}\n"},
        {"a member taken out with its comma, the closing line kept",
         "{\n\t\"a\": 1e3,\n\t\"hooks\": {}\n}",
         R"json({"a": 1000.0})json",
         "{\n\t\"a\": 1e3\n}"},
        {"a middle member taken out",
         "{ \"a\": 1, \"b\": 2, \"c\": 3 }",
         R"json({"a": 1, "c": 3})json",
         "{ \"a\": 1, \"c\": 3 }"},
        {"an item added to an array; the others kept as written",
         "{\n  \"list\": [\n    {\"x\":1},\n    2.0\n  ]\n}",
         R"json({"list": [{"x": 1}, 2, {"y": true}]})json",
         "{\n  \"list\": [\n    {\"x\":1},\n    2.0,\n    {\n      \"y\": true\n    }\n  ]\n}"},
        {"an item taken out of the middle of an array",
         "[1, 2, 3]",
         "[1, 3]",
         "[1, 3]"},
        {"a changed value inside a nested object; its neighbours kept",
         "{\n   \"hooks\": {\n      \"Stop\": [ {\"command\": \"mine\"}, {\"command\": \"old\"} ]\n   }\n}",
         R"json({"hooks": {"Stop": [{"command": "mine"}, {"command": "new"}]}})json",
         "{\n   \"hooks\": {\n      \"Stop\": [ {\"command\": \"mine\"}, {\"command\": \"new\"} ]\n   }\n}"},
        {"an empty document object laid out on lines",
         "{}\n",
         R"json({"hooks": {"a": []}})json",
         "{\n  \"hooks\": {\n    \"a\": []\n  }\n}\n"},
        {"line ends of the file kept for what is added",
         "{\r\n  \"a\": 1\r\n}\r\n",
         R"json({"a": 1, "b": [2]})json",
         "{\r\n  \"a\": 1,\r\n  \"b\": [\r\n    2\r\n  ]\r\n}\r\n"},
        {"a byte-order mark kept",
         "\xEF\xBB\xBF{\"a\": 1}",
         R"json({"a": 2})json",
         "\xEF\xBB\xBF{\"a\": 2}"},
        {"a repeated key: the last occurrence changed, the earlier one kept",
         R"json({"a": 1, "a": 2})json",
         R"json({"a": 3})json",
         R"json({"a": 1, "a": 3})json"},
        {"a repeated key taken out everywhere",
         R"json({"a": 1, "b": 0, "a": 2})json",
         R"json({"b": 0})json",
         R"json({"b": 0})json"},
        {"nothing changed: the very same bytes",
         "{\"z\":  [1,2] ,\"a\":{}}  \n",
         R"json({"a": {}, "z": [1, 2]})json",
         "{\"z\":  [1,2] ,\"a\":{}}  \n"},
    };
    for (const EditCase& edit : cases) {
        const Json target = support::parse_json(edit.target);
        const std::string written = support::edit_json_text(edit.original, target);
        EXPECT_EQ(written, edit.expected) << edit.name;
        // The comparison ignores member order, because the original's order is kept even where the
        // target lists its members differently.
        EXPECT_TRUE(support::same_json(support::parse_json(written), target)) << edit.name;
    }
}

TEST(JsonEdit, RefusesATextThatIsNotJson) {
    // The comma before the closing brace makes the original unreadable, so the edit throws and
    // returns no text.
    EXPECT_THROW(support::edit_json_text("{\"a\": 1,}", Json::object()), support::JsonError);
}

}  // namespace
