#pragma once
// Small helpers that the store's own source files share: the stored JSON
// text, placeholder lists, slices of bound values, lenient JSON columns and
// strict readings of stored numbers. Not for use outside the store.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/store/store.h"
#include "support/json.h"

namespace quelt_local::store::internal {

// The stored JSON text: ", " and ": " separators, ASCII only; keys sorted
// at every depth when asked.
std::string stored_json(const Json& value, bool sort_keys);

// "?,?,?" with `count` marks.
std::string placeholders(std::size_t count);

// Consecutive slices of at most MAX_BOUND items, in order.
template <typename Item>
std::vector<std::vector<Item>> slices(const std::vector<Item>& items, std::size_t size = MAX_BOUND) {
    std::vector<std::vector<Item>> result;
    for (std::size_t first = 0; first < items.size(); first += size) {
        std::size_t last = first + size < items.size() ? first + size : items.size();
        result.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(first),
                            items.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return result;
}

// The values to bind for a list of ids or texts.
template <typename Item>
Values bound(const std::vector<Item>& items) {
    return Values(items.begin(), items.end());
}

// A JSON column read leniently: a JSON object, or an empty one when the
// column is NULL, empty, not valid JSON or another kind of JSON value.
Json object_column(const Value& column);

// A stored number read as the program reads it: integers and reals as they
// are, a text only when it is a whole decimal number (an integer for
// `strict_integer`); anything else fails with support::ValueError naming the
// column (when one is given). NULL is absent.
std::optional<double> strict_real(const Value& value, std::string_view column);
std::optional<std::int64_t> strict_integer(const Value& value, std::string_view column);

// The text, or none when it is absent or empty.
std::optional<std::string> non_empty(std::optional<std::string> text);

// Python truthiness of a JSON member (absent counts as false).
bool truthy_member(const Json& object, std::string_view key);

}  // namespace quelt_local::store::internal
