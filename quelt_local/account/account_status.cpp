// Reporting on the link between this computer and the account: whoami, the
// one-line status, and the team sign-up address.
#include <filesystem>

#include "quelt_local/account/account.h"
#include "quelt_local/account/account_internal.h"
#include "quelt_local/uplink/refused_credential.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json.h"
#include "support/json_box.h"

namespace quelt_local::account {

namespace {

using detail::text_member;

// Reports the link between this computer and its account from the stored device record. whoami()
// and describe() judge that record by the same rule: a revoked flag splits into a real revocation
// and a mere pause by its reason. Only whoami() also looks into the local log for refusals in a
// row, and only when the record is not flagged. team() prints and opens the address that
// team_url() derives from the record.
std::string secret_store_name(const support::Json& record) {
    std::string kind = text_member(record, "secret_store");
    if (kind == "keychain") return "macOS Keychain";
    if (kind == "wincred") return device::credential_store_words();
    return paths::device_path().string();
}

// The refused-credential state, without creating the local log.
std::optional<uplink::RefusedCredential> refused_credential() {
    std::error_code error;
    // The error-code form of exists() answers false when the check itself fails, so whoami() then
    // leaves the status line out instead of throwing. The test has to come before the Store is
    // opened.
    if (!std::filesystem::exists(paths::db_path(), error)) return std::nullopt;
    store::Store store;
    return uplink::auth_failing(store);
}

}  // namespace

int whoami(const Out& given_out) {
    // Calling an empty std::function throws, so a missing printer is replaced before the first
    // line.
    const Out out = given_out ? given_out : Out(detail::print_line);
    std::optional<support::Json> record = device::load();
    if (!record) {
        out("Not logged in. Quelt works locally; `quelt login` connects this computer to your Quelt account.");
        return 1;
    }
    const std::string account = text_member(*record, "account");
    const std::string tenant = text_member(*record, "tenant_id");
    out("Account:   " + (account.empty() ? tenant : account));
    out("Computer:  " + text_member(*record, "host") + " (device " + text_member(*record, "collector_id") + ")");
    out("Tenant:    " + tenant);
    out("Uploads:   " + text_member(*record, "ingest_url"));
    const std::string dashboard = text_member(*record, "dashboard_url");
    if (!dashboard.empty()) out("Dashboard: " + dashboard);
    out("Secret:    " + secret_store_name(*record));
    if (detail::is_revoked(*record)) {
        // The flag alone does not mean a final revocation: a reason other than "revoked", or none,
        // is shown as a pause that may end on its own.
        if (text_member(*record, "revoked_reason") == "revoked")
            out("Status:    REVOKED by Quelt. Run `quelt login` again.");
        else
            out("Status:    uploads paused: Quelt refused this computer's credential without saying it was revoked; "
                "re-checked every 15 minutes (reconnects on its own). If it stays, run `quelt login` again.");
    } else if (std::optional<uplink::RefusedCredential> failing = refused_credential()) {
        out("Status:    authentication failing (" + std::to_string(failing->count) + " refusals in a row, " +
            (failing->reason.empty() ? std::string("no reason given") : failing->reason) +
            "); not revoked: Quelt keeps retrying and recording goes on." +
            (failing->reason == "stale" ? " Check this computer clock." : ""));
    }
    // The result says only that a device record exists; a revoked or failing one gives 0 too.
    return 0;
}

std::string describe(const std::optional<support::Json>& record) {
    // An empty object counts as no login, like a missing record.
    if (!record || !record->is_object() || record->empty()) return "not logged in (events queue locally)";
    if (detail::is_revoked(*record)) {
        if (text_member(*record, "revoked_reason") != "revoked")
            return "uploads paused (Quelt refused the credential; re-checked every 15 minutes)";
        return "disconnected by Quelt (revoked); run `quelt login` to connect again";
    }
    const std::string account = text_member(*record, "account");
    const std::string host = text_member(*record, "host");
    // With no account and no host, tenant "t-1" gives "connected to tenant t-1 as this computer".
    return "connected to " + (account.empty() ? "tenant " + text_member(*record, "tenant_id") : account) + " as " +
           (host.empty() ? std::string("this computer") : host);
}

std::string team_url(const std::optional<support::Json>& record) {
    if (!record || !record->is_object()) return {};
    // The presence of teams_url decides, not its content: an empty or null one yields no address
    // and does not fall back to the dashboard.
    if (support::find_member(*record, "teams_url")) {
        std::string base = without_trailing_slashes(text_member(*record, "teams_url"));
        return base.empty() ? std::string() : base + "/signup";
    }
    std::string dashboard = text_member(*record, "dashboard_url");
    std::string base = without_trailing_slashes(dashboard.substr(0, dashboard.find('?')));
    return base.empty() ? std::string() : base + "/teams/signup";
}

int team(const Out& given_out, bool open) {
    const Out out = given_out ? given_out : Out(detail::print_line);
    std::optional<support::Json> record = device::load();
    const std::string address = team_url(record);
    if (address.empty()) {
        // The test for a missing record must come first, because the second half dereferences it.
        if (!record || text_member(*record, "dashboard_url").empty())
            out("Not connected. Run `quelt login` first; then `quelt team` opens your Quelt server's team sign-up.");
        else
            out("Your Quelt server does not offer teams.");
        return 1;
    }
    out("Set up Quelt for a team: " + address + "  (if your Quelt server offers teams)");
    // open_browser() hands over only addresses that pass net::check_url.
    if (open) open_browser(address);
    // Success means that the address was printed; whether the browser opened does not change the
    // result.
    return 0;
}

}  // namespace quelt_local::account
