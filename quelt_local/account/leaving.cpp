// The leaving notice, the replacement proof and the questions about team computers.
#include "quelt_local/account/account.h"
#include "quelt_local/account/account_internal.h"
#include "quelt_local/base/hk.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/net.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::account {

using detail::is_revoked;
using detail::steady_seconds;
using detail::text_member;

namespace {

// Attempts are not started with this little time left, in seconds.
constexpr double LEAVING_LAST_START = 0.05;

}  // namespace

// The new secret is the HMAC key and the message is three lines: the tag, the tenant and the old
// collector, with no newline at the end. The separators keep the fields apart: without them "ab"
// and "c" would give the same message as "a" and "bc".
std::string replacement_proof(std::string_view new_secret, std::string_view tenant, std::string_view old_collector) {
    std::string message(REPLACEMENT_PROOF_TAG);
    message += '\n';
    message += tenant;
    message += '\n';
    message += old_collector;
    return hk::hmac_sha256_hex(new_secret, message);
}

// The answer has three values: true when the call went through, empty when the last reply was 404
// or 405, and false for every other failure. An interrupt is thrown on to the caller instead of
// being turned into false.
std::optional<bool> tell_leaving(const support::Json& record, const std::string& secret, const std::string& reason,
                                 const std::optional<std::string>& successor, const std::optional<std::string>& proof) {
    const double deadline = steady_seconds() + LEAVING_TIMEOUT;
    // Kept outside the callback because the handler below gets only an exception. It stays unset
    // when no reply came, for instance when the address is refused, and the result is then false.
    std::optional<int> last_status;
    support::Json body = support::Json::object();
    body["reason"] = reason;
    if (successor && !successor->empty()) body["successor"] = *successor;
    if (proof && !proof->empty()) body["proof"] = *proof;
    try {
        // Inside the try block, so an unusable address in the record gives false and does not
        // throw at the caller.
        net::check_url(text_member(record, "ingest_url"));
        uplink::Post post = [&](std::string_view url, std::string_view bytes, const net::Headers& headers) {
            interrupt::check();
            // All attempts share one deadline, so a repeated post gets only the time that is left
            // and never a fresh LEAVING_TIMEOUT. With 0.05 seconds or less to go, no request is
            // started.
            const double left = deadline - steady_seconds();
            if (left <= LEAVING_LAST_START) throw net::NetError("no time left to tell Quelt");
            net::Reply reply = net::post(url, bytes, headers, std::min(LEAVING_TIMEOUT, left));
            last_status = reply.status;
            interrupt::check();
            return reply;
        };
        uplink::Uplink client(record, secret, post);
        client.call(LEAVING_PATH, body, "leaving");
        return true;
    } catch (const interrupt::Interrupted&) {
        throw;
    } catch (const std::exception&) {
        if (last_status == 404 || last_status == 405) return std::nullopt;
        return false;
    }
}

// A team is recognised by a tenant that starts with "t-"; a missing, empty or revoked record has
// none. The name is trimmed before use: " Ops " gives "the team Ops", and a blank name gives "your
// team".
std::optional<std::string> team_of(const std::optional<support::Json>& record) {
    if (!record || !record->is_object() || record->empty() || is_revoked(*record)) return std::nullopt;
    if (!support::starts_with(text_member(*record, "tenant_id"), "t-")) return std::nullopt;
    std::string team = support::trim(text_member(*record, "team_name"));
    return team.empty() ? std::string("your team") : "the team " + team;
}

// Without a team, or with `yes` set, the move goes ahead and nothing is printed. Otherwise the
// notice comes first, and without a terminal the answer is no, because nobody could reply.
bool leaving_team_ok(const Ask& ask, const Out& out, bool yes, bool tty) {
    std::optional<std::string> label = team_of(device::load());
    if (!label || yes) return true;
    out("This laptop belongs to " + *label +
        ". Connecting it elsewhere stops the team's rules here, and the team's admins are told.");
    if (!tty) {
        out("Nothing was changed. Add --yes to connect it elsewhere without a terminal.");
        return false;
    }
    // No answer at all counts as a refusal, the same as the default offered in the question.
    return ask("Continue?", false).value_or(false);
}

// An empty result can mean that there was no usable link or secret, so nothing was sent, or that
// the notice met a 404 or 405.
std::optional<bool> leave_uninstalled(const Out& out) {
    std::optional<support::Json> record = device::load();
    if (!record || is_revoked(*record)) return std::nullopt;
    std::optional<std::string> secret = device::get_secret(*record);
    if (!secret) return std::nullopt;
    std::optional<bool> told = tell_leaving(*record, *secret, "uninstalled");
    // The optional itself is compared with a bool, so an empty one matches neither branch and
    // nothing is printed for it.
    if (told == true) {
        std::optional<std::string> label = team_of(record);
        out("  Told your Quelt account that Quelt was uninstalled from this laptop: its dashboard says so" +
            (label ? ", and " + *label + "'s admins are told" : std::string()) +
            ". Quelt stops taking uploads from it; `quelt login` connects it again.");
    } else if (told == false) {
        out("  Could not tell your Quelt account that Quelt was uninstalled here, so its dashboard shows this laptop "
            "as not seen. Remove it there (Laptops) if you like.");
    }
    return told;
}

}  // namespace quelt_local::account
