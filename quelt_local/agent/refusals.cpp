// Refused credentials: the failing and bare-refusal records, the common
// back-off of the network jobs, the revocation mark (proven or inferred from
// bare refusals) and the re-check of an inferred revocation.
#include <cmath>

#include "quelt_local/agent/agent.h"
#include "quelt_local/base/net.h"
#include "quelt_local/store/store.h"
#include "quelt_local/uplink/refused_credential.h"
#include "quelt_local/wire/device.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::agent {

namespace {

using support::Json;

// Counted in code points by cut_code_points, so a long server message keeps the stored state
// record small.
constexpr std::size_t DETAIL_KEEP = 300;
constexpr std::string_view EARLIER_LOGIN = "401 for an earlier login; ignored";
constexpr std::string_view NOTICE_TITLE = "Quelt: this computer was disconnected";
constexpr std::string_view NOTICE_BODY =
    "Uploads stopped. Run `quelt login` to connect it again; local protection keeps working.";

// The count of a record: 0 when missing, empty or not a number.
std::int64_t count_of(const std::optional<Json>& record) {
    if (!record) return 0;
    const Json* count = support::find_member(*record, "count");
    if (!count || !count->is_number() || count->is_boolean()) return 0;
    // A count stored as a float is truncated, so 3.0 reads as 3.
    return count->is_number_float() ? static_cast<std::int64_t>(count->get<double>()) : count->get<std::int64_t>();
}

// The streak record under `key` for `owner`, or a new one starting at `now`.
Json streak(store::Store& store, std::string_view key, const std::string& owner, double now) {
    std::optional<Json> record = uplink::stored_record(store, key);
    // A record without a text owner, or with another login's, is dropped, so refusals of an
    // earlier login never count against the present one. The new record starts at 0 because the
    // caller adds the current refusal itself.
    const Json* stored_owner = record ? support::find_member(*record, "owner") : nullptr;
    if (!record || !stored_owner || !stored_owner->is_string() || stored_owner->get<std::string>() != owner)
        return Json{{"since", now}, {"count", 0}, {"owner", owner}};
    return *record;
}

// With `now` as the fallback, a record without a usable start has lasted 0 seconds.
double since_of(const Json& record, double fallback) {
    const Json* since = support::find_member(record, "since");
    return since && since->is_number() && !since->is_boolean() ? since->get<double>() : fallback;
}

// Loads the device record under the identity lock; none unless it is still `owner`'s.
std::optional<Json> still_ours(const std::string& owner) {
    // The caller must hold the IdentityLock from this load until its save. Otherwise a login in
    // between would be overwritten by the older record.
    std::optional<Json> record = device::load();
    if (!record || device::owner_key(*record) != owner) return std::nullopt;
    return record;
}

}  // namespace

// Ends both streaks. The log line depends on a stored failing state, so it appears once per
// recovery and not on each accepted request.
void auth_ok(store::Store& store) {
    store.set_meta(std::string(uplink::AUTH_BARE), std::nullopt);
    if (store.meta(std::string(uplink::AUTH_STATE))) {
        store.set_meta(std::string(uplink::AUTH_STATE), std::nullopt);
        log("Quelt accepts this device's credential again");
    }
}

// Books one refusal in two streaks: AUTH_STATE counts them all, AUTH_BARE just those without a
// reason. Returns true only when the bare streak has led to a call of revoked().
bool Agent::auth_refused(const Json& record, store::Store& store, const uplink::AuthFailing& refusal, double now) {
    const std::string owner = device::owner_key(record);
    // The login may have changed while the request was under way. Its refusal must then neither
    // lengthen a streak nor delay the jobs of the new login.
    if (device::current_owner() != owner) {
        log(std::string(EARLIER_LOGIN));
        return false;
    }
    Json failing = streak(store, uplink::AUTH_STATE, owner, now);
    const std::int64_t count = count_of(failing) + 1;
    failing["count"] = count;
    failing["last"] = now;
    failing["reason"] = refusal.reason() ? Json(*refusal.reason()) : Json(nullptr);
    failing["detail"] = support::cut_code_points(refusal.what(), DETAIL_KEEP);
    store.set_meta(std::string(uplink::AUTH_STATE), support::dump_json(failing));

    // The first refusal waits the base time, the second twice that, the third four times. The
    // exponent stops at 10, a factor of 1024, and AUTH_BACKOFF_MAX caps the result.
    const double wait = std::min(
        AUTH_BACKOFF_BASE * std::pow(2.0, static_cast<double>(std::min<std::int64_t>(count - 1, 10))),
        AUTH_BACKOFF_MAX);
    // The jobs share one credential, so all of them wait, including those not tried this round.
    // The maximum keeps a later time that is already booked.
    for (std::string_view job : NET_JOBS) {
        double& at = next[std::string(job)];
        at = std::max(at, now + wait);
    }
    // A refusal with a reason comes from a server that does give reasons, so it breaks the bare
    // streak and nothing may be inferred from it.
    if (refusal.reason()) {
        store.set_meta(std::string(uplink::AUTH_BARE), std::nullopt);
        return false;
    }
    Json bare = streak(store, uplink::AUTH_BARE, owner, now);
    const std::int64_t bare_count = count_of(bare) + 1;
    bare["count"] = bare_count;
    bare["last"] = now;
    store.set_meta(std::string(uplink::AUTH_BARE), support::dump_json(bare));
    // Both limits must be met: many refusals within a short time are not enough, nor are a few
    // spread over a long one. On the first bare refusal the elapsed time is 0.
    if (bare_count >= LEGACY_REVOKE_COUNT && now - since_of(bare, now) >= LEGACY_REVOKE_AFTER) {
        secret_cache.clear();
        revoked(record, store, LEGACY);
        return true;
    }
    return false;
}

// Marks the device record first, then clears both streaks and tells the user. If the login has
// changed, it returns before touching the streaks and shows no notice.
void Agent::revoked(const Json& record, store::Store& st, std::string_view why) {
    {
        device::IdentityLock lock;
        std::optional<Json> current = still_ours(device::owner_key(record));
        if (!current) {
            log(std::string(EARLIER_LOGIN));
            return;
        }
        (*current)["revoked"] = true;
        (*current)["revoked_reason"] = std::string(why);
        (*current)["revoked_at"] = store::wall_clock();
        device::save(*current);
    }
    st.set_meta(std::string(uplink::AUTH_STATE), std::nullopt);
    st.set_meta(std::string(uplink::AUTH_BARE), std::nullopt);
    if (why == PROVEN)
        log("Quelt answered 401 revoked: this device is logged out or revoked; uploads stopped");
    else
        log("Quelt (a server that gives no reason) refused this device for 30 minutes and more; treated as revoked, "
            "re-checked every 15 minutes");
    show(std::string(NOTICE_TITLE), std::string(NOTICE_BODY));
}

// Probes an inferred revocation with a single heartbeat, outside network_jobs. The returned text
// becomes the round's "recheck" result.
std::string Agent::recheck(const Json& record, store::Store& store) {
    const std::string owner = device::owner_key(record);
    bool accepted = false;
    try {
        uplink::Uplink up = uplink_for(record);
        heartbeat(up, store);
        accepted = up.authenticated();
    } catch (const uplink::Revoked& error) {
        secret_cache.clear();
        {
            device::IdentityLock lock;
            std::optional<Json> current = still_ours(owner);
            const Json* mark = current ? support::find_member(*current, "revoked") : nullptr;
            // Changing the reason to PROVEN ends the re-checks, because round() asks for one only
            // while the reason is something else.
            if (current && mark && support::is_truthy(*mark)) {
                (*current)["revoked_reason"] = std::string(PROVEN);
                device::save(*current);
            }
        }
        log("re-check: Quelt confirms this device is revoked");
        if (error.farewell()) farewell(*error.farewell());
        return "revoked";
    } catch (const std::exception& error) {
        // A runtime failure, such as a missing secret, leaves the mark in place. Database and
        // system errors go on to the caller.
        if (!runtime_failure(error)) throw;
        return "still revoked: " + std::string(error.what());
    }
    if (!accepted) return "still revoked";
    {
        device::IdentityLock lock;
        std::optional<Json> current = still_ours(owner);
        const Json* mark = current ? support::find_member(*current, "revoked") : nullptr;
        const Json* reason = current ? support::find_member(*current, "revoked_reason") : nullptr;
        // The heartbeat ran without the lock, so the record is judged afresh: a new login, a mark
        // already gone or a revocation proven meanwhile must not be undone.
        if (!current || !mark || !support::is_truthy(*mark) ||
            (reason && reason->is_string() && reason->get<std::string>() == PROVEN))
            return "unchanged";
        current->erase("revoked");
        current->erase("revoked_reason");
        current->erase("revoked_at");
        device::save(*current);
    }
    auth_ok(store);
    log("re-check: Quelt accepted this device's credential: it was never revoked; uploads resume");
    show("Quelt: this computer is connected again",
         "Quelt accepted its credential, so it was not revoked after all. Uploads resume.");
    return "recovered";
}

}  // namespace quelt_local::agent
