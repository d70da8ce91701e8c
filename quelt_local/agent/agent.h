#pragma once
// What the background agent keeps in the local log for the commands to read.
//
// - auth_failing(): the refused-credential state, reported only once the
//   server has refused this computer's credential long enough in a row.

#include <cstdint>
#include <optional>
#include <string>

namespace quelt_local::store {
class Store;
}

namespace quelt_local::agent {

// The meta key of the refused-credential state (a JSON object).
inline constexpr std::string_view AUTH_STATE = "auth_failing";
// Refusals in a row, and seconds since the first of them, before the state is reported.
inline constexpr std::int64_t AUTH_REPORT_COUNT = 5;
inline constexpr double AUTH_REPORT_AFTER = 1800.0;

struct AuthFailing {
    std::string owner;
    double since = 0;
    std::int64_t count = 0;
    double last = 0;
    std::string reason;
    std::string detail;
};

// The refused-credential state when at least AUTH_REPORT_COUNT refusals in a
// row have lasted at least AUTH_REPORT_AFTER seconds (by the store's clock)
// and it names no owner other than the current one; none otherwise, also
// when the stored state cannot be read.
std::optional<AuthFailing> auth_failing(store::Store& store);

}  // namespace quelt_local::agent
