/*
 * Compares the agents' current hook states with those of an earlier run and tells the user only
 * what changed. watch_hooks gathers the states and hands them to tell_hook_changes, which logs and
 * shows the changes and then stores the new map. That stored map is the memory between runs, so
 * telling comes before storing. The Agent methods at the end supply the log, the notice function
 * and the heartbeat timer from the round.
 */
#include "quelt_local/agent/hook_watch.h"

#include <algorithm>
#include <optional>

#include "quelt_local/agent/agent.h"
#include "quelt_local/doctor/checks.h"
#include "quelt_local/gitwatch/watcher.h"
#include "quelt_local/inventory/hook_states.h"
#include "quelt_local/store/store.h"
#include "support/json.h"

namespace quelt_local::agent {

using support::Json;

namespace {

const HookTrouble* trouble_of(std::string_view state) {
    // A null result covers "ok" as well as states the table does not list, so callers test for
    // "ok" separately.
    const auto found = std::find_if(std::begin(HOOK_TROUBLE), std::end(HOOK_TROUBLE),
                                    [&](const HookTrouble& row) { return row.state == state; });
    return found == std::end(HOOK_TROUBLE) ? nullptr : &*found;
}

// The agent's display name, or its key when it has none.
std::string display_name(std::string_view agent) {
    for (const checks::AgentName& row : checks::NAMES) {
        if (row.agent == agent) return std::string(row.name);
    }
    return std::string(agent);
}

// The states stored by the last run that changed anything; an empty object
// when none, or when the text is no JSON object.
Json stored_states(store::Store& store) {
    return support::parse_json_object(store.meta(std::string(HOOK_STATES_KEY)).value_or(""));
}

}  // namespace

Json to_json(const HookStateTexts& states) {
    Json map = Json::object();
    for (const auto& [agent, state] : states) map[agent] = state;
    return map;
}

HookStateTexts tell_hook_changes(store::Store& store, const HookStateTexts& states, const HookWatchTools& tools) {
    const Json previous = stored_states(store);
    for (const auto& [agent, state] : states) {
        const Json* before = support::find_member(previous, agent);
        // An agent with no stored state counts as changed, so trouble found on a first run is
        // told. Going from "missing" to "disabled" is told again; staying "missing" is silent.
        const bool same = before != nullptr && before->is_string() && before->get_ref<const std::string&>() == state;
        const std::string name = display_name(agent);
        if (const HookTrouble* trouble = trouble_of(state); trouble != nullptr && !same) {
            const std::string told = std::string(trouble->words) + " " + name;
            tools.log("hooks: Quelt's hooks " + told);
            tools.show("Quelt: hooks " + told,
                       "Quelt no longer sees what " + name + " does on this computer. " + std::string(trouble->fix));
        } else if (state == "ok" && before != nullptr && before->is_string() &&
                   trouble_of(before->get_ref<const std::string&>()) != nullptr) {
            tools.log("hooks: Quelt's hooks are back in " + name);
        }
    }
    const Json current = to_json(states);
    // The whole map is replaced, so an agent absent from this run is forgotten and its next
    // trouble counts as new. If a log or notice call threw above, this is not reached and the next
    // run compares with the old map again.
    if (!support::same_json(current, previous)) {
        store.set_meta(std::string(HOOK_STATES_KEY), support::dump_json(current));
        tools.heartbeat_due();
    }
    return states;
}

HookStateTexts watch_hooks(store::Store& store, double now, const HookWatchTools& tools) {
    HookStateTexts states;
    for (const inventory::AgentHooks& hooks : inventory::hook_states(&store, now)) {
        states.emplace_back(hooks.agent, hooks.hook_state);
    }
    return tell_hook_changes(store, states, tools);
}

int watch_git(store::Store& store) { return gitwatch::scan(store); }

std::int64_t Agent::git(store::Store& store) { return watch_git(store); }

std::optional<support::Json> Agent::hooks(store::Store& store, double now) {
    // Setting the heartbeat's next time to 0 makes it due, so the server hears of changed hooks
    // without waiting for the regular interval.
    const HookWatchTools tools{[](const std::string& line) { log(line); }, show,
                               [this] { next["heartbeat"] = 0; }};
    return to_json(watch_hooks(store, now, tools));
}

}  // namespace quelt_local::agent
