#pragma once
// Activity recorded before the current sign-in: rows of the upload queue owned
// by nobody (recorded while signed out), by another account, or by an older
// owner key of the same account.
//
// - The census (survey, queue_split, waiting, queue_line) sorts the queue by
//   owner for the signed-in owner key.
// - Adoption (adopt, adopt_legacy, same_account, maybe_adopt) gives rows to
//   the signed-in owner key under the identity lock, tracking each adopted
//   row so its outcome can be reported.
// - decide and after_login settle the upload_earlier choice after a sign-in;
//   status_lines is the block `quelt status` prints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/account/account.h"

namespace quelt_local::store {
class Store;
}

namespace quelt_local::account::earlier {

// The command that deletes rows held for a previous account.
inline constexpr std::string_view DISCARD = "quelt upload --discard-previous";
// Meta keys: rows adopted since the last settled report, and rows an earlier
// version adopted without tracking them.
inline constexpr std::string_view ADOPTED = "earlier_adopted";
inline constexpr std::string_view ADOPTED_LEGACY = "earlier_adopted_legacy";
// The question after sign-in, asked with the default yes.
inline constexpr std::string_view ASK =
    "If this laptop records activity while it isn't signed in, upload it to your account automatically once you're "
    "signed in?";

struct KeptOwner {
    std::string owner;
    std::int64_t count = 0;
    double first = 0;
    double last = 0;
    bool legacy = false;
};

struct Census {
    struct Eligible {
        std::int64_t count = 0;
        std::optional<double> first;
        std::optional<double> last;
        std::vector<std::string> owners;
    } eligible;
    struct Kept {
        std::int64_t count = 0;
        std::vector<std::string> owners;
        std::vector<KeptOwner> detail;
    } kept;
};

struct QueueSplit {
    std::int64_t waiting = 0;
    std::int64_t held = 0;
    std::int64_t local = 0;
};

// Whether two owner keys are non-empty and share their account part (the
// text before the first "/").
bool same_account_keys(std::string_view owner, std::string_view current);

// The census for `current` (absent: the device's owner key now; "": signed out).
Census survey(store::Store& store, const std::optional<std::string>& current = std::nullopt);
QueueSplit queue_split(store::Store& store, const std::optional<std::string>& current = std::nullopt);
// The rows that upload for the device's current owner.
std::int64_t waiting(store::Store& store);
// "<n> waiting · <n> held for a previous account (…) · <n> kept on this laptop only (…)".
std::string queue_line(store::Store& store, const std::optional<QueueSplit>& split = std::nullopt);

// The saved upload_earlier choice: "auto", "off", or "" when never chosen or
// when the settings cannot be read.
std::string setting();
// Saves "auto" or "off" (else support::ValueError "upload_earlier is auto or
// off") through the settings' locked read-modify-write; ConfigError passes.
void set_setting(const std::string& value);

// Gives every eligible row to the signed-in owner key; the rows moved.
std::int64_t adopt(store::Store& store);
// Gives the rows of one previous owner marked "legacy"; the rows moved.
std::int64_t adopt_legacy(store::Store& store, const std::string& owner);
// Gives the same account's older owner keys' rows to the current one.
std::int64_t same_account(store::Store& store);
// same_account(), plus adopt() when the choice is "auto"; 0 when signed out.
std::int64_t maybe_adopt(store::Store& store);

// Settles the choice after a sign-in and returns "auto" or "off". `ask` may
// be empty (no question can be asked).
std::string decide(const Out& out, const Ask& ask, bool tty, const std::optional<std::string>& flag);
// decide(), then adopts (for "auto") and reports; the rows adopted.
std::int64_t after_login(const Out& out, const Ask& ask, bool tty, const std::optional<std::string>& flag);

// The local date and time "Mar 05 14:07" (English month names).
std::string day(double timestamp);
// The block on earlier activity for `quelt status`. Clears the bookkeeping
// of a settled adoption once it has been reported.
std::vector<std::string> status_lines(store::Store& store);

}  // namespace quelt_local::account::earlier
