// Small readers shared by the account folder.
#include "quelt_local/account/account_internal.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "quelt_local/base/terminal.h"
#include "support/json.h"
#include "support/errors.h"
#include "support/json_box.h"
#include "support/numbers.h"

namespace quelt_local::account::detail {

// Turns loosely typed JSON members into text, flags and integers. The text and flag readers are
// lenient: a record that is no object, or a member that is missing or null, gives an empty text or
// false, so callers test the result and not the record. stored_integer() is the strict one and
// throws on what it cannot read, so a damaged counter is not taken for 0.
std::string text_member(const support::Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    const support::Json* value = support::find_member(object, key);
    if (!value || value->is_null()) return {};
    if (value->is_string()) return value->get<std::string>();
    return support::python_str(*value);
}

bool is_revoked(const support::Json& record) {
    const support::Json* revoked = record.is_object() ? support::find_member(record, "revoked") : nullptr;
    return revoked && support::is_truthy(*revoked);
}

void print_line(const std::string& line) { terminal::print_single_line(line); }

// Python's int() of a stored number: an integer, a whole float cut toward
// zero, a boolean, or a text holding an integer; 0 for none or empty text.
std::int64_t stored_integer(const support::Json* value, std::string_view what) {
    if (!value || value->is_null()) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) return static_cast<std::int64_t>(value->get<std::uint64_t>());
    // NaN and the infinities fail this test and fall to the throw below; -2.9 becomes -2.
    if (value->is_number_float() && std::isfinite(value->get<double>()))
        return static_cast<std::int64_t>(std::trunc(value->get<double>()));
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (text.empty()) return 0;
        // A text such as "12x" that is no integer falls through to the throw as well.
        if (std::optional<std::int64_t> number = support::python_int(text)) return *number;
    }
    throw support::ValueError(std::string(what) + " is not an integer: " + support::python_repr(*value));
}

// The clock's zero point is arbitrary, so a single value means nothing; subtract two.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace quelt_local::account::detail
