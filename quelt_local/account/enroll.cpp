// Enrolment: an approved identity made this computer's, and the withdrawal
// of one that could not be saved.
#include <filesystem>
#include <vector>

#include "quelt_local/account/account.h"
#include "quelt_local/account/account_internal.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/net.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::account {

namespace {

// The most characters of an error text that enrolment puts into a message.
constexpr std::size_t SCRUBBED_MAX = 300;

// Becomes the text of a SecretError inside enroll(), so it reaches the user in the parentheses of
// the final LoginError.
constexpr std::string_view READ_BACK_FAILED = "the device secret could not be read back from the secret store";
constexpr std::string_view INTERRUPTED_NOTICE =
    "stopped before the account this computer was connected to before was told it left";

// Appends instead of overwriting, since several steps of one enrolment can each leave a warning:
// "a" followed by "b" is kept as "a; b".
void add_warning(support::Json& record, const std::string& sentence) {
    std::string text = detail::text_member(record, "_warning");
    record["_warning"] = text.empty() ? sentence : text + "; " + sentence;
}

// The order of `keys` is the order of preference. A member that is missing, null or empty is
// passed over, and "" comes back when none is filled.
std::string first_filled(const support::Json& record, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        std::string text = detail::text_member(record, key);
        if (!text.empty()) return text;
    }
    return {};
}

// Whether two records hold the same value under `key` (missing counts as null).
bool same_member(const support::Json& left, const support::Json& right, std::string_view key) {
    // Two records that both lack the key therefore count as equal.
    const support::Json* a = support::find_member(left, key);
    const support::Json* b = support::find_member(right, key);
    return (a ? *a : support::Json()) == (b ? *b : support::Json());
}

}  // namespace

// The secret is replaced before the cut. The other way round, a secret starting at offset 290
// would lose its tail to the limit of 300, no longer match, and leave its first 10 characters in
// the message.
std::string scrub(std::string_view text, std::string_view secret) {
    std::string result = secret.empty() ? std::string(text) : support::replace_all(text, secret, "<secret>");
    return support::cut_code_points(result, SCRUBBED_MAX);
}

bool revoke_quietly(const support::Json& token, const std::string& base) {
    try {
        std::string address = detail::text_member(token, "ingest_url");
        if (address.empty()) address = base;
        support::Json record = support::Json::object();
        // An id missing from the token is written as null, so the record has both members either
        // way.
        for (std::string_view key : {"tenant_id", "collector_id"}) {
            const support::Json* value = support::find_member(token, key);
            record[std::string(key)] = value ? *value : support::Json();
        }
        record["ingest_url"] = without_trailing_slashes(address);
        // The address is checked before the client is given the secret.
        net::check_url(record["ingest_url"].get<std::string>());
        uplink::Uplink client(record, detail::text_member(token, "secret"));
        client.call("/v1/device/logout", support::Json::object(), "logout");
        // Reached when nothing above threw; the reply itself is not looked at.
        return true;
    } catch (const interrupt::Interrupted&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// Works in two stages. Everything that touches the stored identity happens under the lock; the
// network calls (leaving notice, withdrawal) wait until it is released. A save failure is
// therefore kept in `failure` and thrown only at the end.
void enroll(support::Json& record, const std::string& secret, const std::string& base) {
    std::optional<support::Json> old;
    std::optional<std::string> leaving;
    std::optional<std::string> failure;
    bool same = false;
    {
        device::IdentityLock lock;
        old = device::load();
        // True when the collector that device.json already names is enrolled again. Its secret
        // must then be neither deleted nor revoked, and there is no old identity to tell.
        same = old && same_member(*old, record, "collector_id");
        try {
            // The order matters: device.json is written last, once the secret has been stored and
            // read back, so a failure in an earlier step leaves the file naming the old identity.
            record["generation"] = next_generation(old);
            device::put_secret(record, secret);
            std::optional<std::string> read_back = device::get_secret(record);
            // An absent secret compares unequal too, so "not found" and "different" both fail
            // here.
            if (read_back != secret) throw device::SecretError(std::string(READ_BACK_FAILED));
            device::save(record);
        } catch (const interrupt::Interrupted&) {
            throw;
        } catch (const std::exception& error) {
            // Takes back the secret just stored for a new collector. For the same collector it
            // stays, because device.json still names that identity.
            if (!same) {
                try {
                    device::delete_secret(record);
                } catch (const std::exception&) {
                    // The store's own failures are no reason to hide the save failure.
                }
            }
            failure = scrub(error.what(), secret);
        }
        if (!failure) {
            // The old secret is read before it is deleted, because the leaving notice sent after
            // the lock is signed with it. If it cannot be read, `leaving` stays empty and no
            // notice goes out.
            if (old && !same) {
                try {
                    leaving = device::get_secret(*old);
                } catch (const interrupt::Interrupted&) {
                    throw;
                } catch (const std::exception&) {
                    leaving.reset();
                }
                device::delete_secret(*old);
            }
            // The new identity is already saved at this point, so a failure of the queue, the
            // rules or the rule pack becomes a warning and does not fail the login.
            try {
                forget_old_queue(old, record);
            } catch (const interrupt::Interrupted&) {
                throw;
            } catch (const std::exception& error) {
                add_warning(record, "the events queued before this login could not be handed to this account (" +
                                        scrub(error.what(), secret) +
                                        "); they stay queued on this computer and are not uploaded. Run `quelt "
                                        "login` again to retry");
            }
            try {
                std::vector<support::Json> lost;
                std::optional<std::string> previous;
                // `previous` stays empty, rather than "", when there was no old record or it had
                // no tenant.
                if (old && support::find_member(*old, "tenant_id") && !(*old)["tenant_id"].is_null())
                    previous = detail::text_member(*old, "tenant_id");
                user_rules::bind_account(detail::text_member(record, "tenant_id"), previous, &lost);
                if (!lost.empty()) record["_rules_removed"] = lost.size();
            } catch (const interrupt::Interrupted&) {
                throw;
            } catch (const std::exception& error) {
                add_warning(record,
                            "the rules of the account this computer was logged in to before could not be cleared (" +
                                scrub(error.what(), secret) + "); run `quelt login` again");
            }
            std::error_code error;
            // The error-code form does not throw, so a file that cannot be removed ends in a
            // warning.
            std::filesystem::remove(paths::pack_path(), error);
            if (error && error != std::errc::no_such_file_or_directory) {
                // Built only for its text, which joins the path and the system's reason; it is
                // never thrown.
                std::filesystem::filesystem_error described("cannot remove", paths::pack_path(), error);
                add_warning(record, "the old rule pack could not be removed (" + std::string(described.what()) +
                                        "); the background agent replaces it");
            }
        }
    }

    // `leaving` is set only after a successful save over a different collector, so this block is
    // skipped after a failure.
    if (leaving && old && !detail::is_revoked(*old)) {
        // Same tenant with a new collector means "replaced": the notice names the successor and
        // carries a proof keyed with the new secret. Another tenant means "moved", and the old
        // account is not told the new collector.
        const bool again = same_member(*old, record, "tenant_id");
        std::optional<bool> told;
        try {
            if (again) {
                told = tell_leaving(*old, *leaving, "replaced", detail::text_member(record, "collector_id"),
                                    replacement_proof(secret, detail::text_member(record, "tenant_id"),
                                                      detail::text_member(*old, "collector_id")));
            } else {
                told = tell_leaving(*old, *leaving, "moved");
            }
        } catch (const interrupt::Interrupted&) {
            // The enrolment is complete by now, so Ctrl-C only cuts the notice short and leaves a
            // warning.
            told = false;
            add_warning(record, std::string(INTERRUPTED_NOTICE));
        }
        // `told` has three states; none (the server does not know the notice) and false both leave
        // the note out.
        if (told == true && !again) record["_told_left"] = first_filled(*old, {"team_name", "account"});
    }

    if (!failure) return;
    std::string before =
        old ? "This computer is still connected as before." : "This computer stays logged out.";
    std::string tail;
    // With the collector device.json still names, a withdrawal would revoke the
    // identity this computer keeps using.
    if (!same) {
        // The secret goes into a copy, so the caller's `record` never holds it.
        support::Json token = record;
        token["secret"] = secret;
        tail = revoke_quietly(token, base) ? "The half-finished device was revoked. "
                                           : "Remove the new device in the dashboard (Devices) if it is listed. ";
    }
    // Each `tail` ends with its own space, so an empty one, as for the same collector, still
    // leaves a single space before "Then run".
    throw LoginError("couldn't save this computer's Quelt credential (" + *failure + "). " + before + " " + tail +
                     "Then run `quelt login` again.");
}

}  // namespace quelt_local::account
