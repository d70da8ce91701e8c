#pragma once
// JSON reading and writing with the rules of Python's json module, so that the
// texts we write and the payloads we accept match what the other side expects.
//
// Values are nlohmann::ordered_json (objects keep insertion order). Integers,
// floating-point numbers and booleans stay apart: "1" reads as an integer,
// "1.0" as a float, "true" as a boolean.
//
// Reader (parse_json), beyond strict JSON, as Python's json.loads:
// - one leading UTF-8 byte-order mark is skipped;
// - NaN, Infinity and -Infinity are read as floats;
// - a duplicate key keeps the position of its first occurrence and the value
//   of its last;
// - white space between tokens is only space, tab, line feed and carriage
//   return; raw control characters inside strings are refused;
// - \uXXXX escapes of a surrogate pair combine into one character; a lone
//   surrogate escape (which Python keeps in its str but UTF-8 cannot hold)
//   becomes U+FFFD;
// - integers that fit 64 bits stay integers (signed when they fit int64,
//   unsigned above); larger ones, which Python keeps exact, become the nearest
//   float; a float literal beyond the double range becomes an infinity (or a
//   zero when it is too small), as Python's float() does;
// - strings must be valid UTF-8 (the hook decodes its input strictly anyway);
// - nesting deeper than MAX_JSON_DEPTH arrays/objects is refused, so no input
//   can exhaust the stack.
// Every failure raises JsonError with a Python-style message such as
// "Expecting value: line 1 column 1 (char 0)". Reading is a safe point of a
// running time budget (support/deadline.h): an overrun throws BudgetExceeded.
//
// Writer (dump_json), as Python's json.dumps:
// - separators ", " and ": " on one line by default, "," and ":" when compact;
//   with an indent, each item on its own line indented by `indent` blanks per
//   level, items separated by "," and keys by ": " (":" when compact), empty
//   containers as [] and {};
// - ensure_ascii (default): every character outside printable ASCII as a
//   lower-case \uXXXX escape (a surrogate pair above U+FFFF; U+007F too);
//   otherwise only control characters are escaped;
// - \" \\ \b \f \n \r \t short escapes, other control characters \u00XX,
//   "/" as it is;
// - floats as Python's repr: the shortest text that reads back to the same
//   double, "3.0", "0.0001", "1e-05", "1.5e+16", "-0.0"; NaN, Infinity and
//   -Infinity as such unless allow_nan is false (then JsonError);
// - keys in insertion order, or sorted by code point at every depth.
// Ill-formed UTF-8 inside a string being written becomes U+FFFD (one per
// maximal ill-formed part, as the text layer reads it).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/errors.h"
#include "support/json_fwd.h"

namespace support {

// Deepest nesting of arrays and objects that parse_json accepts.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;
// Deepest nesting that dump_json writes (values built in code may nest more
// than parsed ones; this only guards the stack).
inline constexpr std::size_t MAX_JSON_DUMP_DEPTH = 4096;

// A text that is not valid JSON, or a value that cannot be written.
class JsonError : public ValueError {
public:
    explicit JsonError(const std::string& message) : ValueError(message) {}
};

struct JsonParseOptions {
    // Refuse every number that could not be written back as the same JSON,
    // for readers that write the value back: an integer beyond 64 bits
    // (instead of the nearest float), a number beyond the double range
    // (instead of an infinity) and the words NaN, Infinity and -Infinity.
    bool exact_numbers = false;
};

// Reads one JSON document (see the rules above). Raises JsonError.
Json parse_json(std::string_view text);
Json parse_json(std::string_view text, const JsonParseOptions& options);

// The JSON object `text` holds; an empty object when the text is empty, not
// JSON, or JSON of another kind.
Json parse_json_object(std::string_view text);

enum class JsonSeparators {
    standard,  // ", " and ": " (with an indent: "," and ": ")
    compact,   // "," and ":"
};

struct JsonDumpOptions {
    std::optional<int> indent = std::nullopt;  // absent: everything on one line
    JsonSeparators separators = JsonSeparators::standard;
    bool ensure_ascii = true;
    bool sort_keys = false;
    bool allow_nan = true;
};

// Writes `value` as Python's json.dumps would with these options (no line
// break at the end). Raises JsonError for NaN/Infinity when allow_nan is false,
// for binary or discarded values, and beyond MAX_JSON_DUMP_DEPTH.
std::string dump_json(const Json& value, const JsonDumpOptions& options = {});
// Compact shorthand: separators "," and ":".
std::string dump_json_compact(const Json& value);

// Python's repr of a float: "3.0", "1e-05", "1.5e+16", "nan", "inf", "-inf".
std::string float_repr(double value);

// ---- JSON with trailing commas ----------------------------------------------------

// The text without every comma that only white space separates from a closing
// brace or bracket, inside strings too: the regular expression ,(\s*[}\]])
// replaced by its group, as the readers of hand-edited settings files clean a
// text before parsing it.
std::string drop_trailing_commas(std::string_view text);

// ---- Small accessors ------------------------------------------------------------

// The member `key` of `object`, or nullptr when `object` is not an object or
// has no such member.
const Json* find_member(const Json& object, std::string_view key);
// The member `key` of `object`, or a null value when `object` is not an object
// or has no such member.
const Json& member_or_null(const Json& object, std::string_view key);
// The member `key` when it is a string, otherwise `fallback`.
std::string string_member(const Json& object, std::string_view key, std::string_view fallback = {});
// Python truthiness: null, false, 0, 0.0, "", [] and {} are false.
bool is_truthy(const Json& value);

// Calls `visit` with each text inside a value, depth first in document order:
// the value itself when it is a text, object members' values (never their
// keys) and array items. The walk keeps a stack of its own, so any depth of
// nesting is safe, and is a safe point of the deadline every few thousand
// values. It stops as soon as `visit` returns false.
void for_each_text(const Json& value, const std::function<bool(const std::string&)>& visit);

// What `collect_texts` leaves: the budget not spent, and whether any character
// of a text had to be left out (a text cut at the budget, or a non-empty text
// after it was spent).
struct CollectedTexts {
    std::ptrdiff_t left = 0;
    bool cut = false;
};

// Appends the texts of a value to `out` in the order of `for_each_text`, each
// cut to the characters (code points) left of `budget`. Once the budget is
// spent nothing more is appended, not even an empty text; with a budget of
// zero or less nothing is appended. The walk goes on past the budget only as
// far as the first non-empty text, to tell whether anything was left out.
CollectedTexts collect_texts(const Json& value, std::vector<std::string>& out, std::ptrdiff_t budget);

// Whether two values are the same document: objects by their members whatever
// their order, arrays item by item, numbers by value (1 equals 1.0, NaN equals
// NaN), booleans never equal to numbers.
bool same_json(const Json& left, const Json& right);

}  // namespace support
