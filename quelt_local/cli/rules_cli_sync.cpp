// `quelt rules sync`: sends the changes made on this computer now, then
// fetches the signed rule pack, stores it as the background agent does and
// takes the account's copy of the rules into the rules file.
#include <exception>
#include <string>

#include "quelt_local/agent/agent.h"
#include "quelt_local/cli/rules_cli.h"
#include "quelt_local/rules_sync/rules_sync.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json_box.h"

namespace quelt_local::rules_cli {

namespace {

bool signed_in(const std::optional<Json>& record) {
    const Json* revoked = record ? support::find_member(*record, "revoked") : nullptr;
    return record && (revoked == nullptr || !support::is_truthy(*revoked));
}

// Fetches the rule pack and takes it in; whether the rules file took in the
// account's rules. Throws what the client, the pack file and the rules file throw.
bool fetch_pack(const Json& record) {
    std::optional<std::string> secret = device::get_secret(record);
    if (!secret || secret->empty()) throw std::runtime_error(std::string(rules_sync::SECRET_MISSING));
    uplink::Uplink client(record, *secret);
    std::optional<Json> pack = client.pack("");
    if (!pack) return false;
    agent::Agent::save_pack(*pack);
    const Json* user = support::find_member(*pack, "user_rules");
    std::string tenant = support::string_member(record, "tenant_id");
    return rules_sync::take_pack(user != nullptr ? *user : Json(nullptr),
                                 tenant.empty() ? std::nullopt : std::optional<std::string>(tenant));
}

}  // namespace

int sync(const cli::ParsedArgs&) {
    std::optional<Json> record = device::load();
    if (!signed_in(record)) {
        out("Not signed in: run `quelt login` first.");
        return 1;
    }
    const std::size_t waiting = user_rules::pending().size();
    auto [result, reason] =
        rules_sync::push_now([](const Json& ours, const Json* theirs) { return decide(ours, theirs); });
    if (reason) {
        out("Not synced: " + *reason + ".");
        return 1;
    }
    if (std::optional<Json> again = device::load()) record = std::move(again);
    const std::string applied = std::to_string(result->applied);
    bool took = false;
    try {
        took = fetch_pack(*record);
    } catch (const std::exception& error) {
        out("Sent " + applied + " change(s); could not fetch your account's rules (" + error.what() + ").");
        return 1;
    }
    std::string line = "Sent " + applied + " of " + std::to_string(waiting) + " change(s)";
    if (result->conflicts != 0) line += ", " + std::to_string(result->conflicts) + " conflict(s)";
    line += took ? ". Took in your account's rules." : ". Already up to date.";
    out(line);
    return 0;
}

}  // namespace quelt_local::rules_cli
