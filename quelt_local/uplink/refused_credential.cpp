// Reading the refused-credential records the background agent keeps.
#include "quelt_local/uplink/refused_credential.h"

#include <cmath>

#include "quelt_local/store/store.h"
#include "quelt_local/wire/device.h"
#include "support/json_box.h"

namespace quelt_local::uplink {

namespace {

std::optional<double> number_member(const support::Json& state, std::string_view key) {
    const support::Json* value = support::find_member(state, key);
    if (!value || !value->is_number() || value->is_boolean()) return std::nullopt;
    double number = value->get<double>();
    // NaN compares false with everything, so it would slip past the "too few" and "too recent"
    // tests in `auth_failing`; it counts as no number, as infinity does.
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::string text_of(const support::Json& state, std::string_view key) {
    const support::Json* value = support::find_member(state, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

std::optional<support::Json> stored_record(store::Store& store, std::string_view key) {
    std::optional<std::string> stored = store.meta(std::string(key));
    if (!stored || stored->empty()) return std::nullopt;
    support::Json record;
    try {
        record = support::parse_json(*stored);
    } catch (const support::JsonError&) {
        // Only a parse error means "no record"; a failure of the store itself passes on to the
        // caller.
        return std::nullopt;
    }
    if (!record.is_object() || !support::find_member(record, "since")) return std::nullopt;
    return record;
}

std::optional<RefusedCredential> auth_failing(store::Store& store, std::optional<double> now) {
    std::optional<support::Json> state = stored_record(store, AUTH_STATE);
    if (!state) return std::nullopt;
    RefusedCredential failing;
    failing.owner = text_of(*state, "owner");
    // A record that names no owner is accepted for whichever identity is current.
    if (!failing.owner.empty() && failing.owner != device::current_owner()) return std::nullopt;
    std::optional<double> since = number_member(*state, "since");
    const support::Json* count_value = support::find_member(*state, "count");
    std::optional<double> count = number_member(*state, "count");
    // A missing or empty count is no refusal yet.
    if (!count && (!count_value || count_value->is_null() || *count_value == support::Json(""))) count = 0.0;
    if (!count || !since) return std::nullopt;
    const double at = now ? *now : store.now();
    // Both limits must be reached. With count 5 and since 1000, the state is still withheld at
    // 2799 (1799 s) and reported at 2800 (1800 s).
    if (*count < static_cast<double>(AUTH_REPORT_COUNT) || at - *since < AUTH_REPORT_AFTER) return std::nullopt;
    failing.since = *since;
    // The fraction is cut off only after the limit was tested on the full number, so 5.9 is
    // reported as 5.
    failing.count = static_cast<std::int64_t>(*count);
    failing.last = number_member(*state, "last").value_or(0);
    failing.reason = text_of(*state, "reason");
    failing.detail = text_of(*state, "detail");
    return failing;
}

}  // namespace quelt_local::uplink
