// How the report's files read the day's records.
#include "quelt_local/today_report/values.h"

#include "quelt_local/today/texts.h"

namespace quelt_local::today_report::values {

const Json& field(const Json& record, std::string_view key) { return support::member_or_null(record, key); }

std::string text_or_empty(const Json& value) { return today::present(value) ? today::text_of(value) : ""; }

std::string ref_of(const Json& record) {
    const Json& ref = field(record, "ref");
    return today::present(ref) ? today::one_line(ref) : "";
}

std::optional<double> seconds(const Json& value) {
    // Integers are widened to double, while a numeric text such as "12" gives none, since nothing
    // is parsed here. Callers pick their own fallback: where_pr turns none into 0.0 before it
    // prints the time.
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

}  // namespace quelt_local::today_report::values
