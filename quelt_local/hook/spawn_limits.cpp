// The helper-agent spawn limits: which types may be spawned, how deep helper
// agents may nest and how many may run at once under one root session, and
// the answer to a spawn call that has no actions of its own.
#include <cmath>
#include <exception>

#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/store/store.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/json.h"

namespace quelt_local::hook {
namespace {

// The match is exact, including case, so "Helper" in a list does not cover "helper".
bool holds(const std::vector<std::string>& names, std::string_view name) {
    for (const std::string& entry : names)
        if (entry == name) return true;
    return false;
}

}  // namespace

// An effect other than block or ask falls through to "Alert".
std::string_view trip_verb(std::string_view effect) {
    return effect == "block" ? "Blocked" : effect == "ask" ? "Asked" : "Alert";
}

// Writes the audit row of a tripped limit and gives back its id when there is one. An ask that
// cannot be put to a person is recorded as a deny, and the detail tells whether it went unanswered
// or was refused.
std::optional<std::int64_t> record_trip(const HookCall& call, Writer& write, const std::string& aid,
                                        const config::SubagentLimits& limits, const std::string& reason,
                                        double latency, bool headless) {
    // The two cases exclude each other: a scripted run counts as unanswered even if its agent
    // could not pause either.
    const bool unanswered = headless && limits.effect == "ask";
    // An agent that cannot ask refuses the limit's strict ask.
    const bool refused = !unanswered && limits.effect == "ask" && cannot_pause(call);
    const std::string type = spawn_type(call);
    support::Json detail = support::Json::object();
    detail["subagents"] = support::Json{{"limit_effect", limits.effect}, {"type", type}};
    detail["phase"] = call.kind;
    if (limits.effect == "alert") detail["effect"] = "alert";
    if (unanswered || refused)
        detail[std::string(store::ANSWER_KEY)] = unanswered ? store::UNANSWERED_ANSWER : store::REFUSED_ANSWER;
    support::Json columns = check_row(call, aid, recorded_command(call, call.command));
    columns["decision"] =
        unanswered || refused ? std::string("deny") : std::string(lookup(LIMIT_DECISION, limits.effect));
    columns["reason"] = recorded_text(call, unanswered ? reason + " " + std::string(HEADLESS_NOTE) : reason);
    columns["judged_by"] = "subagents";
    // Rounded to two decimals: 12.3456 becomes 1234.56, then 1235, then 12.35.
    columns["latency_ms"] = std::round(latency * 100.0) / 100.0;
    columns["request_id"] = call.request_id ? support::Json(*call.request_id) : support::Json(nullptr);
    columns["detail_json"] = std::move(detail);
    return add_action_row(write, call, columns);
}

// Gives the reason of the first limit that trips, tested in the order denied type, allowed type,
// depth, live count. It reads no state of its own, so the caller has to supply depth and running.
std::optional<std::string> subagent_trip(const config::SubagentLimits& limits, std::int64_t depth, std::int64_t running,
                                         std::string_view agent_type) {
    if (limits.effect == "off") return std::nullopt;
    const std::string type = "\"" + std::string(agent_type) + "\"";
    if (!limits.denied_types.empty() && holds(limits.denied_types, agent_type))
        return "subagent type " + type + " is in subagents.denied_types";
    // An empty allowed list means no restriction and not that nothing is allowed. A type in both
    // lists has already been stopped above.
    if (!limits.allowed_types.empty() && !holds(limits.allowed_types, agent_type))
        return "subagent type " + type + " is not in subagents.allowed_types";
    // The limit itself is still permitted: with max_depth 2 a depth of 2 passes and 3 trips.
    if (limits.max_depth && depth > *limits.max_depth)
        return "this subagent would be " + std::to_string(depth) + " levels deep, past subagents.max_depth " +
               std::to_string(*limits.max_depth);
    // running leaves out the spawn being judged, hence the + 1: with max_live 3 and 2 running, 3 >
    // 3 is false and it passes; with 3 running, 4 > 3 trips.
    if (limits.max_live && running + 1 > *limits.max_live)
        return "this would be " + std::to_string(running + 1) +
               " subagents running or starting in this session, past subagents.max_live " +
               std::to_string(*limits.max_live);
    return std::nullopt;
}

// Collects the numbers for subagent_trip from the store. The effect is tested first so that a
// disabled limit costs no store reads.
std::optional<std::string> spawn_limit(const HookCall& call, const config::Config& cfg, Writer& write,
                                       const std::string& aid, const std::string& root) {
    const config::SubagentLimits& limits = cfg.subagents;
    if (limits.effect == "off") return std::nullopt;
    Getter get(write);
    // A spawn made by the root session is level 1. One made by a helper agent is one below its
    // parent, so a parent at depth 2 gives 3.
    std::int64_t depth = 1;
    if (aid != root) {
        const std::optional<std::optional<store::Row>> agent = get(&store::Store::agent, aid);
        // A parent without a row or a depth, or whose lookup failed, is taken to be at level 1,
        // which puts the new agent at 2.
        std::int64_t above = 1;
        if (agent && *agent && (*agent)->has("depth")) above = (*agent)->integer("depth").value_or(1);
        depth = above + 1;
    }
    const std::int64_t live = get(&store::Store::live_agents, root).value_or(0);
    // Spawns still waiting to start are added to the live ones, so several launched close together
    // count against max_live. A failed read of either number counts as 0.
    const std::int64_t pending =
        static_cast<std::int64_t>(get(&store::Store::pending_spawns, root).value_or(std::vector<store::Row>{}).size());
    return subagent_trip(limits, depth, live + pending, spawn_type(call));
}

// Checks the limit and records a trip within one batch, and sends notices and builds the answer
// after that batch has closed. A block limit wins over an ask limit, and an ask limit over the
// user rules that ask.
Outcome spawn_call(const HookCall& call, const config::Config& cfg, Writer& write, const std::string& aid,
                   const std::string& root, std::span<const user_rules::RuleHit> hits,
                   const std::function<void()>& log_session, bool& spawn_ok, double t0) {
    const config::SubagentLimits& limits = cfg.subagents;
    const std::string type = spawn_type(call);
    const bool headless = call.prompt_origin == "scripted";  // no one answers a scripted run's asks
    bool rule_asks = false;
    // Gathered before the batch, since a rule's ask in a scripted run also decides whether the
    // spawn is remembered.
    for (const user_rules::RuleHit& hit : hits) rule_asks = rule_asks || hit.effect == "ask";
    std::optional<std::string> reason;
    std::optional<std::int64_t> row;
    try {
        Batch batch(write);
        reason = spawn_limit(call, cfg, write, aid, root);
        // A spawn the answer refuses is not remembered for a helper agent.
        const bool asks = (reason && limits.effect == "ask") || rule_asks;
        // An ask that a person can still answer sets spawn_ok, as the spawn may go ahead. A block,
        // or an ask in a scripted run, leaves it as the caller passed it.
        if (!(reason && limits.effect == "block") && !(headless && asks)) spawn_ok = true;
        disarm();
        log_session();
        if (reason) row = record_trip(call, write, aid, limits, *reason, latency_ms(t0), headless);
    } catch (const std::exception&) {
        // Rolled back with the batch: the call goes on as if no limit tripped.
        // A budget overrun is no std::exception and passes to the runner.
        reason.reset();
        row.reset();
    }
    // Repeated because an exception may have left the block above before its own disarm() ran.
    disarm();

    // Sent after the batch, when a rollback has already cleared reason, so no notice appears for a
    // trip that was dropped.
    if (reason) desktop_alert(trip_verb(limits.effect), "subagent limit", call, *reason);
    // The answer points to the audit row just when the writer kept it; otherwise the pointer is an
    // empty string and the message goes without it.
    const std::optional<std::int64_t> kept = write.kept(row);
    const std::string pointer = kept ? why_pointer(*kept) : "";
    Outcome outcome;
    if (reason && limits.effect == "block") {
        outcome.decision = "deny";
        outcome.reason = "Quelt blocked this subagent: " + *reason +
                         ". The person who owns this computer set that limit in " + paths::config_file() +
                         " (subagents); only they can change it." + pointer;
        outcome.action_id = row;
        return outcome;
    }
    // Reached by calls that were not blocked, so the rule notices go out even when the limit's ask
    // decides the answer below.
    if (!hits.empty()) user_rules_notify(call, hits);
    if (reason && limits.effect == "ask") {
        const std::string asked = quelt_says(*reason, " (your subagent limit says ask).");
        if (headless) {
            outcome = headless_ask(asked);
            outcome.reason += pointer;
        } else {
            outcome.decision = "ask";
            outcome.reason = asked + pointer;
            outcome.strict_ask = true;
            outcome.strict_by = STRICT_BY_LIMIT;
        }
        outcome.action_id = row;
        return outcome;
    }
    // The first hit that asks gives the reason and ends the search; hits with other effects do not
    // alter the answer.
    for (const user_rules::RuleHit& hit : hits) {
        if (hit.effect != "ask") continue;
        const std::string asked = quelt_says(user_reason(call, hit));
        if (headless) return headless_ask(asked);
        outcome.decision = "ask";
        outcome.reason = asked;
        outcome.strict_ask = true;
        outcome.strict_by = STRICT_BY_RULE;
        return outcome;
    }
    // A tripped limit whose effect is alert also ends here: its row and notice are done, and the
    // outcome is left as constructed unless a rule asked.
    return outcome;
}

}  // namespace quelt_local::hook
