// Helpers shared by the store's source files.

#include "quelt_local/store/store_internal.h"

#include <cmath>
#include <cstdlib>

#include "support/numbers.h"
#include "support/errors.h"
#include "support/text.h"

namespace quelt_local::store::internal {

// Moves values between their stored and in-memory forms: JSON into text, text columns back into
// JSON objects or numbers, and list sizes into SQL marks. Reading a JSON column forgives bad
// content with an empty object, while the two number readers throw support::ValueError on text
// that does not parse. NULL passes through both number readers as an absent value, so a caller can
// tell it from zero.
std::string stored_json(const Json& value, bool sort_keys) {
    support::JsonDumpOptions options;
    options.sort_keys = sort_keys;
    return support::dump_json(value, options);
}

std::string placeholders(std::size_t count) {
    std::string marks;
    // Each mark takes at most two characters, itself and a comma, so one reservation holds the
    // whole result. A count of 0 gives an empty string.
    marks.reserve(count * 2);
    for (std::size_t index = 0; index < count; ++index) marks += index == 0 ? "?" : ",?";
    return marks;
}

Json object_column(const Value& column) {
    // Not JSON, or no object: read as no detail at all.
    return column.is_null() ? Json::object() : support::parse_json_object(column.as_text());
}

namespace {

// " (column <name>)" after a message, when a column is named.
std::string column_suffix(std::string_view column) {
    return column.empty() ? std::string() : " (column " + std::string(column) + ")";
}

}  // namespace

std::optional<double> strict_real(const Value& value, std::string_view column) {
    if (value.is_null()) return std::nullopt;
    if (value.is_integer() || value.is_real()) return value.as_real();
    const std::string text = value.as_text();
    const std::optional<double> number = support::python_float(text);
    if (!number)
        throw support::ValueError("could not convert string to float: " + support::quoted(text) +
                                  column_suffix(column));
    return number;
}

std::optional<std::int64_t> strict_integer(const Value& value, std::string_view column) {
    if (value.is_null()) return std::nullopt;
    if (value.is_integer()) return value.as_integer();
    if (value.is_real()) {
        double number = value.as_real();
        // NaN and the infinities have no integer form, so they are turned away here, where the
        // column can still be named.
        if (!std::isfinite(number))
            throw support::ValueError("cannot convert float " + support::float_repr(number) + " to integer" +
                                      column_suffix(column));
        return value.as_integer();
    }
    const std::string text = value.as_text();
    const std::optional<std::int64_t> number = support::python_int(text);
    if (!number)
        throw support::ValueError("invalid literal for int() with base 10: " + support::quoted(text) +
                                  column_suffix(column));
    return number;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
    // Absent and empty fold into one case, so a caller has a single test to make.
    if (!text || text->empty()) return std::nullopt;
    return text;
}

bool truthy_member(const Json& object, std::string_view key) {
    const Json* member = support::find_member(object, key);
    // The null test comes first because the member is dereferenced only when the key exists.
    return member != nullptr && support::is_truthy(*member);
}

}  // namespace quelt_local::store::internal
