// The heartbeat: every five minutes the server hears which agents carry the
// product's hooks, how much waits to be uploaded and whether uploads lose
// records, where the user's rules stand, the default mode, when each agent was
// last seen at work, how the program is installed and updated, and the
// inventory. report_now sends one outside the rounds for `quelt uninstall`.
#include <string>

#include "quelt_local/account/earlier.h"
#include "quelt_local/agent/agent.h"
#include "quelt_local/base/net.h"
#include "quelt_local/config/config.h"
#include "quelt_local/install/install.h"
#include "quelt_local/store/store.h"
#include "quelt_local/update/update_step.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"

namespace quelt_local::agent {

namespace {

using support::Json;

// The members of the self-update state the heartbeat carries, in this order.
constexpr std::array<std::string_view, 5> UPDATE_MEMBERS = {"latest", "updated_to", "updated_from", "failed", "at"};
// How long report_now waits for the server.
constexpr double REPORT_TIMEOUT = 8.0;  // seconds

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::optional<Json> Agent::heartbeat(uplink::Uplink& up, store::Store& store) {
    const Json rules_meta = user_rules::meta();
    std::string mode;
    try {
        mode = config::load().default_mode;
    } catch (const config::ConfigError&) {
        mode = "observe";
    }

    Json body = Json::object();
    Json installed = Json::array();
    for (std::string_view agent : install::AGENTS)
        if (install::installed(agent)) installed.push_back(std::string(agent));
    body["agents_installed"] = installed;
    body["queue_depth"] = account::earlier::waiting(store);
    body["last_upload"] = optional_text(iso(store.meta("last_upload")));
    const Json health = upload_health(store);
    for (const auto& member : health.items()) body[member.key()] = member.value();
    const Json* revision = support::find_member(rules_meta, "server_rev");
    body["rules_rev"] = revision != nullptr && revision->is_number_integer() ? *revision : Json(0);
    body["rules_pending"] = user_rules::pending().size();
    body["mode"] = mode;
    Json last_seen = Json::object();
    for (const auto& [agent, ts] : store.last_by_agent())
        last_seen[agent] = optional_text(iso(support::float_repr(ts)));
    body["last_seen"] = last_seen;

    const Json state = update::state(store);
    body["install"] = update::update_method();
    body["auto_update"] = update::mode();
    Json update_part = Json::object();
    for (std::string_view key : UPDATE_MEMBERS) {
        const Json* value = support::find_member(state, key);
        if (value != nullptr && support::is_truthy(*value)) update_part[std::string(key)] = *value;
    }
    body["update"] = update_part;

    std::optional<Json> document = inventory(store);
    body["inventory"] = document ? *document : Json(nullptr);
    if (!document && inventory_off()) body["inventory_off"] = true;

    up.heartbeat(body);
    return body;
}

bool report_now(uplink::Post post) {
    std::optional<Json> record = device::load();
    if (!record) return false;
    const Json* revoked = support::find_member(*record, "revoked");
    if (revoked != nullptr && support::is_truthy(*revoked)) return false;
    if (!post) {
        post = [](std::string_view url, std::string_view body, const net::Headers& headers) {
            return net::post(url, body, headers, REPORT_TIMEOUT);
        };
    }
    Agent agent(std::move(post), [](const std::string&, const std::string&) { return false; });
    store::Store store;
    bool sent = false;
    try {
        uplink::Uplink up = agent.uplink_for(*record);
        agent.heartbeat(up, store);
        sent = true;
    } catch (const std::exception& error) {
        log("heartbeat at uninstall: " + kind_name(error) + ": " + error.what());
    }
    store.close();
    return sent;
}

}  // namespace quelt_local::agent
