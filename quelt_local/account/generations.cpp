// Queue generations: the owner key of every enrolment is new, the same
// tenant's queue follows the newest identity, and a link can be flushed or
// forgotten without touching a newer login.
#include <cmath>
#include <filesystem>

#include "quelt_local/account/account.h"
#include "quelt_local/account/account_internal.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/numbers.h"

namespace quelt_local::account {


// The new number is one more than the larger of the stored counter and the old record's
// generation, so it rises even when one of them lags: a counter of 4 and an old record at 7 give
// 8. Without an old record object only the counter counts. The result is written back before it is
// returned, so a number is used up even if the caller then fails.
std::int64_t next_generation(const std::optional<support::Json>& old) {
    store::Store store;
    std::optional<std::string> stored = store.meta(std::string(ENROLL_GENERATION));
    support::Json stored_value = stored ? support::Json(*stored) : support::Json();
    std::int64_t counter = detail::stored_integer(&stored_value, "the stored enrolment generation");
    std::int64_t previous = 0;
    if (old && old->is_object()) previous = detail::stored_integer(support::find_member(*old, "generation"), "generation");
    std::int64_t generation = std::max(counter, previous) + 1;
    store.set_meta(std::string(ENROLL_GENERATION), std::to_string(generation));
    return generation;
}

// Queued rows move to the owner key of the new record, chosen by the tenant text alone; the old
// record plays no part. The closing slash ends the tenant name, so "t-1/" is no prefix of "t-12/".
// A record without a tenant adopts nothing.
void forget_old_queue(const std::optional<support::Json>& /*old*/, const support::Json& fresh) {
    std::error_code error;
    // Checked before the Store is constructed, so a computer without a database file leaves here.
    // With the error_code overload a failed check reads as false instead of throwing.
    if (!std::filesystem::exists(paths::db_path(), error)) return;
    store::Store store;
    std::string tenant = detail::text_member(fresh, "tenant_id");
    if (!tenant.empty()) store.adopt(device::owner_key(fresh), tenant + "/");
}

// A record without a secret or one marked as revoked ends here without an upload, and an ordinary
// failure is swallowed. Only an interrupt is passed on, so Ctrl-C still stops the caller.
void flush_quietly(const support::Json& record) {
    try {
        std::optional<std::string> secret = device::get_secret(record);
        if (!secret || detail::is_revoked(record)) return;
        uplink::Uplink client(record, *secret);
        client.flush_all();
    } catch (const interrupt::Interrupted&) {
        throw;
    } catch (const std::exception&) {
        // Whatever was not uploaded stays queued under its owner.
    }
}

// The comparison and both deletions run under one IdentityLock. If the identity on disk has
// another owner key than the given record, a newer login has replaced it, and nothing is deleted.
void forget_link(const support::Json& record) {
    device::IdentityLock lock;
    if (device::owner_key(device::load()) != device::owner_key(record)) return;
    // The caller's record is const, so delete_secret works on a copy. The secret goes first, while
    // the identity it belongs to is still on disk.
    support::Json copy = record;
    device::delete_secret(copy);
    device::remove();
}

}  // namespace quelt_local::account
