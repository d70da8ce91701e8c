#pragma once
// The sync of the user's rules with the account: taking the account's copy of
// the rules from the rule pack into the rules file (take_pack), and sending
// the queued changes in one signed call, POST /v1/device/rules/sync, settling
// the answers (push, push_now).
//
// Lock order: a process that holds the device identity lock takes the rules
// lock after it, never before. Both take_pack and push hold the rules lock
// from before their first read of the file to after their save; push holds it
// across its server calls too.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json.h"

namespace quelt_local::uplink {
class Uplink;
}

namespace quelt_local::rules_sync {

// The server's endpoint of the rules sync.
inline constexpr std::string_view SYNC_PATH = "/v1/device/rules/sync";
// The kind of the sync call, which begins its label.
inline constexpr std::string_view SYNC_KIND = "rules";
// How many times one push sends: the queue, then once more what the user
// chose to keep over the account's version.
inline constexpr int SYNC_PASSES = 2;

// The reasons push_now() gives when nothing was synced.
inline constexpr std::string_view NOT_LOGGED_IN =
    "not logged in: your rules work here and will sync after `quelt login`";
inline constexpr std::string_view SECRET_MISSING = "the device secret is missing; run `quelt login` again";
inline constexpr std::string_view DISCONNECTED = "this computer is disconnected from Quelt; run `quelt login` again";

// One operation that the server refused, or answered with no object at all.
struct Refused {
    support::Json id;      // the operation's rule id
    support::Json reason;  // the server's reason; "no answer", or null when it gave none
    bool operator==(const Refused&) const = default;
};

// What one push did, added up over its passes.
struct SyncResult {
    std::int64_t applied = 0;    // taken by the account, or already the same there
    std::int64_t conflicts = 0;  // real conflicts, settled either way
    std::vector<support::Json> kept_mine;    // rule ids settled for the local version (sent again)
    std::vector<support::Json> took_theirs;  // rule ids settled for the account's version
    std::vector<Refused> invalid;
};

// The conflict callback: the local version (the put's rule, or {"id", "deleted": true}
// for a local deletion) and the account's current version (nullptr when the
// account deleted the rule). "mine" keeps the local version; any other answer
// takes the account's.
using Decide = std::function<std::string(const support::Json& ours, const support::Json* theirs)>;

// The account a client was built for: its device record's "tenant_id" as
// text; none when it is missing or empty.
std::optional<std::string> tenant_of(const uplink::Uplink& up);

// Whether the computer has left the account `tenant` meanwhile: a tenant is
// given and the device record on disk names another one (no record, or no
// tenant in it, counting as the empty text). False when no tenant is given.
bool left_account(const std::optional<std::string>& tenant);

// Sets "account" of the bookkeeping `m` to `tenant` when one is given and `m`
// names no account (or an empty one); returns `m`. Never replaces an account.
support::Json& stamped(support::Json& m, const std::optional<std::string>& tenant);

// The account's rules with the queued operations applied on top: a put
// replaces (or adds at the end) its rule with "rev" set to its base revision,
// a delete removes its rule.
std::vector<support::Json> replay(const std::vector<support::Json>& rules,
                                  const std::vector<support::Json>& operations);

// Merges the account's copy `user` (the rule pack's "user_rules": {"rules",
// "rev"}) into the rules file for the account `tenant`, keeping queued changes,
// refused local versions and account rules this program cannot read. Returns
// whether the file was written: false for a member that carries no copy, a
// copy older than the file's, a computer that left the account, a rules file
// that cannot be read (left for the user to repair), or nothing changed.
// `wait_seconds` bounds the wait for the rules lock (RulesBusy past it).
// Throws the save's validation error, and errors of the lock and the file.
bool take_pack(const support::Json& user, const std::optional<std::string>& tenant = std::nullopt,
               std::optional<double> wait_seconds = std::nullopt);

// Sends the queued operations to the account and settles the answers (at most
// SYNC_PASSES calls). Throws what the call throws (NetError, UplinkError,
// AuthFailing, Revoked) with nothing of the failing pass written, what
// `decide` throws, user_rules::UnreadableRules when the rules file exists but
// cannot be read (nothing is sent), and errors of the lock and the file.
SyncResult push(uplink::Uplink& up, const Decide& decide = {}, std::optional<double> wait_seconds = std::nullopt);

// push() for people at the terminal, with the client of the device record
// and secret on disk. Exactly one of the two is set: the result, or the reason
// nothing was synced (signed out, revoked, no secret, the server refused or
// could not be reached, the rules file cannot be read). A change stays in the
// local file in every case.
std::pair<std::optional<SyncResult>, std::optional<std::string>> push_now(const Decide& decide = {});

}  // namespace quelt_local::rules_sync
