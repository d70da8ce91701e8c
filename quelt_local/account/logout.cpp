// Logging out: upload what is queued while the credential still works, tell
// the server, then forget the link under the identity lock and settle the old
// owner's queue.
#include <filesystem>

#include "quelt_local/account/account.h"
#include "quelt_local/account/account_internal.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json.h"

namespace quelt_local::account {

namespace {

constexpr std::string_view LOGOUT_PATH = "/v1/device/logout";

std::string could_not_tell(const std::string& message) {
    return "Could not tell Quelt (" + message + "); revoke this device in the dashboard if it stays listed.";
}

}  // namespace

// False means only that no stored link was found. Once there is one, the result is true even when
// the server could not be told or a newer login took the link's place.
bool logout(const Out& given_out) {
    const Out out = given_out ? given_out : Out(detail::print_line);
    std::optional<support::Json> old = device::load();
    if (!old) {
        out("Not logged in.");
        return false;
    }
    // Taken before the network work, so the check under the lock knows which login this run set
    // out to end.
    const std::string owner = device::owner_key(*old);
    std::optional<std::string> secret = device::get_secret(*old);
    bool flushed = false;
    if (secret && !secret->empty()) {
        try {
            uplink::Uplink client(*old, *secret);
            // Without a local log nothing is queued, and opening one would create it.
            std::error_code missing;
            if (std::filesystem::exists(paths::db_path(), missing)) client.flush_all();
            // Set before the server is told, so a failed goodbye does not count as a failed
            // upload. If flush_all throws, this line is skipped and the queued rows are kept
            // further down.
            flushed = true;
            // Without a team, or when tell_leaving gives anything but true, the plain logout call
            // is made instead.
            bool told = team_of(old) && tell_leaving(*old, *secret, "logged_out") == true;
            if (!told) client.call(LOGOUT_PATH, support::Json::object(), "logout");
        } catch (const interrupt::Interrupted&) {
            throw;
        } catch (const std::exception& error) {
            out(could_not_tell(error.what()));
        }
    } else {
        // Without the secret the server cannot be told; say so, so the user
        // can withdraw the device by hand.
        out(could_not_tell("the device secret could not be read"));
    }

    std::int64_t left = 0;
    std::int64_t kept = 0;
    {
        device::IdentityLock lock;
        // The upload ran without the lock, so the link is loaded again here. On a mismatch the
        // function returns before anything is deleted.
        if (device::owner_key(device::load()) != owner) {
            out("This computer was logged in again meanwhile; left the new login untouched.");
            return true;
        }
        try {
            user_rules::remember_account(detail::text_member(*old, "tenant_id"));
        } catch (const interrupt::Interrupted&) {
            throw;
        } catch (const std::exception& error) {
            out("Could not mark this computer's rules as this account's (" + std::string(error.what()) + ").");
        }
        // Deleting through a copy leaves the link as loaded for next_generation below.
        support::Json copy = *old;
        device::delete_secret(copy);
        device::remove();
        std::filesystem::remove(paths::pack_path());
        std::error_code error;
        if (std::filesystem::exists(paths::db_path(), error)) {
            store::Store store;
            if (flushed) {
                // After a completed flush, whatever this owner still has queued is dropped, and
                // the count is reported at the end.
                left = store.drop_owner(owner, "deleted at logout before it was uploaded");
            } else {
                // Other owners' rows do not count: groups of 3 and 2 for this owner and 7 for
                // another give 5.
                for (const store::OwnerRows& group : store.owners())
                    if (group.owner == owner) kept += group.count;
                const std::string acked = std::string(store::ACKED) + owner;
                std::optional<std::string> mark = store.meta(acked);
                // The mark is written only when rows stay and none is set yet; an existing value
                // is left as it is.
                if (kept > 0 && (!mark || mark->empty())) store.set_meta(acked, "1");
            }
            store.set_meta("last_upload", std::nullopt);
            store.close();
            next_generation(old);
        }
    }
    if (left > 0) out("Dropped " + std::to_string(left) + " queued event(s) that had not been uploaded.");
    if (kept > 0)
        out(std::to_string(kept) + " event(s) stay on this laptop; they upload if you log in to this account again.");
    out("Logged out. Quelt keeps guarding this computer locally; nothing is uploaded until `quelt login`.");
    return true;
}

}  // namespace quelt_local::account
