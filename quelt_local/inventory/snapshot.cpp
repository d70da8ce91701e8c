// The inventory snapshot and the settings' inventory switch.
#include "quelt_local/inventory/snapshot.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "contracts/inventory.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/inventory/agents.h"
#include "quelt_local/inventory/config_files.h"
#include "quelt_local/inventory/discovery.h"
#include "quelt_local/inventory/hook_states.h"
#include "quelt_local/inventory/server_record.h"
#include "quelt_local/inventory/usage.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/device.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::inventory {
namespace {

// The largest settings file read for the raw switch.
constexpr std::size_t MAX_SETTINGS_BYTES = 16 * 1024 * 1024;

// The settings file's raw `inventory` value; none when the key is absent or
// the file cannot be read or parsed as a map.
std::optional<config::Value> raw_inventory() {
    // An unreadable file, a parse failure and a missing key all give the same answer, none,
    // because the caller needs a definite boolean or nothing.
    try {
        std::optional<support::BoundedRead> file = support::read_regular_file(paths::config_file(), MAX_SETTINGS_BYTES);
        if (!file || file->over || !support::is_valid_utf8(file->bytes)) return std::nullopt;
        config::Value document = config::parse_yaml(file->bytes);
        if (!document.is_map()) return std::nullopt;
        const config::Value* value = document.find("inventory");
        if (!value) return std::nullopt;
        // Copied out, since the pointer leads into `document`, which ends with this scope.
        return *value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the settings' switch is the boolean `wanted`.
bool switch_is(bool wanted) {
    // The validated settings are asked first and the raw file just when they cannot be loaded as a
    // whole. Since a refused, missing or unreadable switch gives false for either value of
    // `wanted`, enabled() and opted_out() can both be false at once.
    try {
        const config::CheckedSettings checked = config::load_checked();
        // A refused switch is no choice either way: neither on nor off.
        for (const config::SettingProblem& problem : checked.problems)
            if (problem.key == "inventory") return false;
        return checked.config.inventory == wanted;
    } catch (const config::ConfigError&) {
        std::optional<config::Value> raw = raw_inventory();
        // The raw value has to be a YAML boolean: a quoted "true" is text and matches neither
        // `wanted` value.
        return raw && raw->is_bool() && raw->as_bool() == wanted;
    } catch (const std::exception&) {
        return false;
    }
}

// A missing key or a value of another type reads as false instead of throwing.
bool flag(const support::Json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

// The failure is thrown again because an exception_ptr gives no other way to its text. Something
// not derived from std::exception leaves the message empty, so the result then ends in a colon and
// a space.
std::string error_text(std::string_view stage, const std::exception_ptr& failure) {
    std::string message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
    }
    return std::string(stage) + ": " + support::failure_kind(failure) + ": " + message;
}

// Keeps the failures of the latest run in place of those of the run before. A clean run passes no
// value for the key, so old texts do not outlive the problem. A failing write is swallowed,
// because the snapshot itself is already decided by then.
void record_errors(store::Store* store, const std::vector<std::string>& errors) {
    if (!store) return;
    try {
        if (errors.empty()) {
            store->set_meta(std::string(ERRORS_KEY), std::nullopt);
            return;
        }
        support::Json kept = support::Json::array();
        for (std::size_t i = 0; i < errors.size() && i < MAX_ERROR_TEXTS; ++i) kept.push_back(errors[i]);
        store->set_meta(std::string(ERRORS_KEY), support::dump_json(kept));
    } catch (const std::exception&) {
    }
}

// Joins the parts in a fixed order: hook states, agents, servers, usage days, and then the size
// limits. A failure in the usage step is noted in `errors` and the document still goes out; an
// exception from another step leaves this function and snapshot() turns it into no document.
support::Json build(store::Store* store, const std::string& key, double now, std::vector<std::string>& errors) {
    namespace contract = contracts::inventory;
    support::Json hooks = support::Json::array();
    // Converted to the wire form before anything reads them, so the tests on "none" here and on
    // "ok" in usage() see the states the document will carry.
    for (const support::Json& hook : hook_state_source()(store, now)) hooks.push_back(wire_hook_state(hook));
    // The returned pointer leads into `hooks`, which must not grow or shrink while such a pointer
    // is in use.
    auto hook_of = [&](const support::Json& agent) -> const support::Json* {
        for (const support::Json& hook : hooks)
            if (hook.at("agent") == agent) return &hook;
        return nullptr;
    };

    std::vector<support::Json> agents;
    for (support::Json record : detect_agents(store, now)) {
        const support::Json* hook = hook_of(record.at("agent"));
        const std::string agent = record.at("agent").get<std::string>();
        record["hookable"] = std::find(contract::HOOKABLE.begin(), contract::HOOKABLE.end(), agent) !=
                             contract::HOOKABLE.end();
        // An agent without a hook record gets false, false and "none", so these fields are present
        // in each detected agent's record.
        record["hooked"] = hook && flag(*hook, "hooked");
        record["hooks_disabled"] = hook && flag(*hook, "hooks_disabled");
        record["hook_state"] = hook ? hook->at("hook_state") : support::Json("none");
        agents.push_back(std::move(record));
    }
    // An agent that was not detected but has a hook state other than "none" is still listed, with
    // no version and an empty `found_by`. Without this step its hooks would be missing from the
    // document.
    for (const support::Json& hook : hooks) {
        if (hook.at("hook_state") == "none") continue;
        bool listed = std::any_of(agents.begin(), agents.end(),
                                  [&](const support::Json& record) { return record.at("agent") == hook.at("agent"); });
        if (listed) continue;
        support::Json record = {{"agent", hook.at("agent")},
                                {"version", nullptr},
                                {"found_by", support::Json::array()},
                                {"hookable", true}};
        // Copies the whole hook record over the defaults, so extra fields of the hook source reach
        // the document check too.
        for (const auto& [name, value] : hook.items()) record[name] = value;
        agents.push_back(std::move(record));
    }

    std::vector<ServerRecord> collected = collect_servers(key, projects(store, now), errors);
    // Has to come before the loop that moves each `record` out of `collected`, since the
    // moved-from records can no longer be relied on.
    support::Json shared = shared_credentials(collected);
    std::vector<support::Json> servers;
    servers.reserve(collected.size());
    for (ServerRecord& server : collected) servers.push_back(std::move(server.record));

    // Usage days are an addition to the lists, so losing them does not cost the document. Days
    // written before the failure stay in the records.
    try {
        usage(store, agents, servers, now);
    } catch (const std::exception&) {
        errors.push_back(error_text("usage", std::current_exception()));
    }

    support::Json document = support::Json::object();
    document["v"] = contract::VERSION;
    document["scanned_at"] = now_iso();
    // Measured on the full lists, before the cut below: exactly MAX_MCP servers is not truncated,
    // one more is.
    document["truncated"] = servers.size() > contract::MAX_MCP || agents.size() > contract::MAX_AGENTS;
    support::Json agent_list = support::Json::array();
    for (std::size_t i = 0; i < agents.size() && i < contract::MAX_AGENTS; ++i) agent_list.push_back(agents[i]);
    support::Json server_list = support::Json::array();
    for (std::size_t i = 0; i < servers.size() && i < contract::MAX_MCP; ++i) server_list.push_back(servers[i]);
    document["agents"] = std::move(agent_list);
    document["mcp"] = std::move(server_list);
    document["shadowed"] = shadowed(store, now);
    document["shared_creds"] = std::move(shared);
    std::optional<support::Json> valid = contract::validate_inventory(document);
    if (!valid) throw support::ValueError("inventory must be an object with v=1");
    // The contract's returned value goes out, not `document` itself.
    return *valid;
}

}  // namespace

bool enabled() { return switch_is(true); }
bool opted_out() { return switch_is(false); }

// The source is created at the first call and handed out by reference, so assigning to the result
// changes what later build() calls read.
HookStateSource& hook_state_source() {
    static HookStateSource source = [](store::Store* store, double now) {
        support::Json records = support::Json::array();
        for (const AgentHooks& hooks : hook_states(store, now)) {
            records.push_back({{"agent", hooks.agent},
                               {"hooked", hooks.hooked},
                               {"hooks_disabled", hooks.hooks_disabled},
                               {"hook_state", hooks.hook_state}});
        }
        return records;
    };
    return source;
}

// A record in state "stood_down" with hooks_disabled false leaves as "disabled" with
// hooks_disabled true. A state not in WIRE_STATE passes through unchanged.
support::Json wire_hook_state(const support::Json& hook) {
    const support::Json& state = hook.at("hook_state");
    for (const WireState& entry : WIRE_STATE) {
        if (state != entry.local) continue;
        support::Json copy = hook;
        copy["hook_state"] = entry.wire;
        copy["hooks_disabled"] = true;
        return copy;
    }
    return hook;
}

std::optional<support::Json> snapshot(store::Store* store, std::optional<std::string> key, std::optional<double> now) {
    // A given time of 0 counts as not given and is replaced by the wall clock.
    double at = now && *now != 0 ? *now : store::wall_clock();
    if (!key) key = device::fingerprint_key();
    // Returning here leaves the stored failure texts as they were, because no build was tried.
    if (!key || key->empty() || !enabled()) return std::nullopt;
    std::vector<std::string> errors;
    std::optional<support::Json> result;
    try {
        result = build(store, *key, at, errors);
    } catch (const std::exception&) {
        errors.push_back(error_text("inventory", std::current_exception()));
    }
    // Runs after success and failure alike: a finished document can still come with failures from
    // the server or usage steps.
    record_errors(store, errors);
    return result;
}

}  // namespace quelt_local::inventory
