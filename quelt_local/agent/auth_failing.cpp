// Reading the refused-credential state the background agent keeps.
#include <cmath>

#include "quelt_local/agent/agent.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "support/json_box.h"

namespace quelt_local::agent {

namespace {

// Booleans and non-finite values count as missing. A NaN would compare false in both threshold
// tests of auth_failing and so get through to the integer cast.
std::optional<double> number_member(const support::Json& state, std::string_view key) {
    const support::Json* value = support::find_member(state, key);
    if (!value || !value->is_number() || value->is_boolean()) return std::nullopt;
    double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::string text_of(const support::Json& state, std::string_view key) {
    const support::Json* value = support::find_member(state, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

std::optional<AuthFailing> auth_failing(store::Store& store) {
    std::optional<std::string> stored = store.meta(std::string(AUTH_STATE));
    if (!stored || stored->empty()) return std::nullopt;
    // With exceptions switched off, malformed text yields a discarded value, which the next line
    // turns into "nothing to report".
    support::Json state = support::Json::parse(*stored, nullptr, false);
    if (state.is_discarded() || !state.is_object()) return std::nullopt;
    std::optional<double> count = number_member(state, "count");
    std::optional<double> since = number_member(state, "since");
    if (!count || !since) return std::nullopt;
    // Both thresholds must be reached: enough refusals, and enough time since the first recorded
    // moment. A value exactly at its threshold already reports.
    if (*count < static_cast<double>(AUTH_REPORT_COUNT) || store.now() - *since < AUTH_REPORT_AFTER)
        return std::nullopt;
    AuthFailing failing;
    failing.owner = text_of(state, "owner");
    // State recorded under another owner says nothing about the current one. State without an
    // owner is still reported.
    if (!failing.owner.empty() && failing.owner != device::current_owner()) return std::nullopt;
    failing.since = *since;
    failing.count = static_cast<std::int64_t>(*count);
    // Unlike count and since, a missing last does not suppress the report; it becomes 0.
    failing.last = number_member(state, "last").value_or(0);
    failing.reason = text_of(state, "reason");
    failing.detail = text_of(state, "detail");
    return failing;
}

}  // namespace quelt_local::agent
