#pragma once
// The refused-credential records the background agent keeps in the local
// log's meta table while the server refuses this computer's credential, and
// the test whether the refusals are worth reporting (whoami, status, doctor).
//
// - "auth_failing": {"since", "count", "owner", "last", "reason", "detail"},
//   the current streak of refusals of the owner key;
// - "auth_bare": {"since", "count", "owner", "last"}, the current streak of
//   refusals that gave no reason.
// A stored value counts as a record only when it is a JSON object with "since".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace quelt_local::store {
class Store;
}

namespace quelt_local::uplink {

// The meta keys of the two records.
inline constexpr std::string_view AUTH_STATE = "auth_failing";
inline constexpr std::string_view AUTH_BARE = "auth_bare";
// Refusals in a row, and seconds since the first of them, before the state is reported.
inline constexpr std::int64_t AUTH_REPORT_COUNT = 5;
inline constexpr double AUTH_REPORT_AFTER = 1800.0;

struct RefusedCredential {
    std::string owner;
    double since = 0;
    std::int64_t count = 0;
    double last = 0;
    std::string reason;
    std::string detail;
};

// The record stored under `key`: none when absent, not JSON, not an object or
// without "since".
std::optional<support::Json> stored_record(store::Store& store, std::string_view key);

// The refused-credential state when at least AUTH_REPORT_COUNT refusals in a
// row have lasted at least AUTH_REPORT_AFTER seconds by `now` (default: the
// store's clock) and it names no owner other than the current one; none
// otherwise, also when its count or start cannot be read as numbers.
std::optional<RefusedCredential> auth_failing(store::Store& store, std::optional<double> now = std::nullopt);

}  // namespace quelt_local::uplink
