// The steps of a tool call before it is judged: one action per (resource,
// verb), the built-in guards (self-protection and decoys before the call
// runs; Cursor's after-edit check or the decoy check of the response after
// it ran), the user's rules of a call about to run, and the answer of a call
// about to run that has no actions.
#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <utility>

#include "quelt_local/adapters/cursor.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/first_guards.h"
#include "quelt_local/hook/pipeline.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/rules/rules_decoys.h"
#include "quelt_local/rules/rules_tamper.h"
#include "quelt_local/store/store.h"
#include "quelt_local/user_rules/rule_set.h"
#include "quelt_local/user_rules/rules_file.h"

namespace quelt_local::hook {
namespace {

std::int64_t count_of(const resources::Detail& detail, std::string_view key) {
    return detail.integer(key).value_or(0);
}

// Whether `other` holds a risk mark that `action` lacks, or a stronger value of one.
bool adds_risk(const resources::Action& action, const resources::Action& other) {
    return std::any_of(RISK_MARKS.begin(), RISK_MARKS.end(), [&](const RiskMark& mark) {
        switch (mark.join) {
            case Join::EITHER:
            case Join::LATEST:
                return other.detail.has(mark.key) && !action.detail.has(mark.key);
            case Join::STRONGEST:
                return count_of(other.detail, mark.key) > count_of(action.detail, mark.key);
            case Join::BOTH:
                return action.detail.has(mark.key) && !other.detail.has(mark.key);
        }
        return false;
    });
}

// Writes into `staying` what `other` knew: every risk mark of either joined
// (see RISK_MARKS), and any other fact `staying` lacks. `other_later` tells
// whether `other` came later in the call.
void join_marks(resources::Action& staying, const resources::Action& other, bool other_later) {
    resources::Detail& detail = staying.detail;
    for (const RiskMark& mark : RISK_MARKS) {
        const resources::DetailValue* theirs = other.detail.find(mark.key);
        switch (mark.join) {
            case Join::EITHER:
                if (other.detail.has(mark.key) && !detail.has(mark.key)) detail.set(mark.key, *theirs);
                break;
            case Join::LATEST:
                if (other.detail.has(mark.key) && (other_later || !detail.has(mark.key))) detail.set(mark.key, *theirs);
                break;
            case Join::STRONGEST:
                if (count_of(other.detail, mark.key) > count_of(detail, mark.key)) detail.set(mark.key, *theirs);
                break;
            case Join::BOTH:
                if (detail.has(mark.key) && !other.detail.has(mark.key)) detail.erase(mark.key);
                break;
        }
    }
    for (const auto& [key, value] : other.detail) {
        const bool risk = std::any_of(RISK_MARKS.begin(), RISK_MARKS.end(),
                                      [&key](const RiskMark& mark) { return mark.key == key; });
        if (!risk && !detail.contains(key)) detail.set(key, value);
    }
}

// Folds a dropped duplicate into the action that stays in its place: the
// union of their risk marks. When only the duplicate brings a risk, the
// action that stays becomes the duplicate (its program named in the reply)
// with the first one's marks joined in.
void fold_into(resources::Action& staying, const resources::Action& duplicate) {
    if (adds_risk(staying, duplicate) && !adds_risk(duplicate, staying)) {
        resources::Action riskier = duplicate;
        join_marks(riskier, staying, false);
        staying = std::move(riskier);
        return;
    }
    join_marks(staying, duplicate, true);
}

// Records a guard hit of a call about to run and answers it: a deny, or a
// strict ask for an asking hit unless the agent_config mode is block or no
// one is there to answer (a scripted run).
Outcome guard_answer(CallState& state, const std::vector<resources::Action>& actions, rules::Hit hit) {
    GuardRecord record;
    if (hit.ask) hit.block = state.cfg.mode_for("agent_config") == "block";
    if (hit.ask && !hit.block && state.call.prompt_origin == "scripted") {
        hit.block = true;
        hit.reason += " " + std::string(HEADLESS_NOTE);
        record.answer = store::UNANSWERED_ANSWER;
    } else if (hit.ask && !hit.block && cannot_pause(state.call)) {
        // The agent's reply refuses the strict ask.
        record.answer = store::REFUSED_ANSWER;
    }
    disarm();
    std::optional<std::int64_t> row;
    try {
        const Batch batch(state.write);
        state.log_session();
        row = rule_hit(state.call, hit, state.aid(), actions, state.write, state.t0, state.forms, record);
        if (hit.taint && state.parent()) state.write(&store::Store::taint, *state.parent());
    } catch (const std::exception&) {
        // The answer does not depend on the record; the batch has marked the proxy failed.
    }
    Outcome outcome;
    outcome.decision = hit.block ? "deny" : "ask";
    outcome.reason = "Quelt (" + rule_name(hit.rule) + "): " + hit.reason + ".";
    if (const std::optional<std::int64_t> kept = state.write.kept(row)) outcome.reason += why_pointer(*kept);
    outcome.action_id = row;
    outcome.strict_ask = !hit.block;
    if (outcome.strict_ask) outcome.strict_by = STRICT_BY_GUARD;
    return outcome;
}

// The guards of a call about to run: self-protection, then (only when it
// found nothing) the decoys. Their answer, or none.
std::optional<Outcome> guards_before(CallState& state, KeptActions& kept) {
    HookCall& call = state.call;
    // The settings file holds the user's model API key when one is set: reading it then reads a secret.
    std::optional<rules::Hit> hit =
        rules::tamper(call, kept.list, state.home, state.prompt_reader(), std::nullopt, state.cfg.llm.enabled());
    kept.share_back(call.actions);
    if (!hit) {
        const std::optional<std::string>& key = state.keys.get();
        const bool tainted = state.store.tainted(state.aid()) || (state.parent() && state.store.tainted(*state.parent()));
        hit = rules::bait_pre(call, kept.list, state.home, key, tainted);
    }
    if (!hit) return std::nullopt;
    return guard_answer(state, kept.list, std::move(*hit));
}

// The guards of a call that has run: Cursor's after-edit check, otherwise
// the decoy check of the response. A hit is recorded; the call goes on. The
// record is not guarded: its error ends the pipeline.
void guards_after(CallState& state, const std::vector<resources::Action>& actions) {
    const HookCall& call = state.call;
    if (call.agent == "cursor" && call.hook == "afterFileEdit") {
        const std::optional<rules::Hit> hit = adapters::cursor::edit_alert(call, actions, state.home);
        if (!hit) return;
        disarm();
        const Batch batch(state.write);
        state.log_session();
        rule_hit(call, *hit, state.aid(), actions, state.write, state.t0, state.forms);
        return;
    }
    if (!call.response.has_value()) return;
    const std::optional<rules::Hit> hit = rules::bait_post(call, actions, state.keys.get());
    if (!hit) return;
    disarm();
    const Batch batch(state.write);
    state.log_session();
    // One row for the hit's own resource, not one per action.
    rule_hit(call, *hit, state.aid(), {}, state.write, state.t0, state.forms);
    if (hit->taint && state.parent()) state.write(&store::Store::taint, *state.parent());
}

// The answer of a call without actions while the user's rules file can't be
// read: the unreadable decision of the mode; none outside block mode.
std::optional<Outcome> rules_unreadable_answer(const CallState& state) {
    if (!state.rules_unreadable) return std::nullopt;
    const std::optional<std::string_view> decision = rules_unreadable_decision(state.cfg);
    if (!decision) return std::nullopt;
    Outcome outcome;
    outcome.decision = std::string(*decision);
    outcome.reason = quelt_says(rules_unreadable_reason(*state.rules_unreadable));
    return outcome;
}

// A call about to run without actions that starts no helper agent: answered
// by its user-rule asks (denied with the headless note in a scripted run), else allowed.
Outcome no_action_answer(CallState& state, const std::vector<user_rules::RuleHit>& hits) {
    const HookCall& call = state.call;
    disarm();
    std::vector<user_rules::RuleHit> asks;
    for (const user_rules::RuleHit& hit : hits)
        if (hit.effect == "ask") asks.push_back(hit);
    const bool headless = !asks.empty() && call.prompt_origin == "scripted";
    try {
        const Batch batch(state.write);
        state.log_session();
        if (!hits.empty()) no_action_outcome(call, state.write, state.aid(), hits, asks, headless);
    } catch (const std::exception&) {
        // Rolled back; the answer does not depend on the record.
    }
    if (hits.empty()) return rules_unreadable_answer(state).value_or(Outcome{});
    user_rules_notify(call, hits);
    if (asks.empty()) return rules_unreadable_answer(state).value_or(Outcome{});
    const std::string reason = quelt_says(user_reason(call, asks.front()));
    if (headless) return headless_ask(reason);
    Outcome outcome;
    outcome.decision = "ask";
    outcome.reason = reason;
    outcome.strict_ask = true;
    outcome.strict_by = STRICT_BY_RULE;
    return outcome;
}

}  // namespace

void KeptActions::share_back(std::vector<resources::Action>& actions) const {
    for (std::size_t index = 0; index < list.size(); ++index) actions[origin[index]].detail = list[index].detail;
}

KeptActions fold_actions(std::vector<resources::Action>& actions) {
    KeptActions kept;
    std::map<std::pair<std::string, std::string>, std::size_t> seen;
    for (std::size_t index = 0; index < actions.size(); ++index) {
        const resources::Action& action = actions[index];
        const auto [place, fresh] = seen.try_emplace({action.resource, action.verb}, index);
        if (!fresh) fold_into(actions[place->second], action);
    }
    kept.list.reserve(seen.size());
    for (std::size_t index = 0; index < actions.size(); ++index) {
        const auto place = seen.find({actions[index].resource, actions[index].verb});
        if (place->second != index) continue;
        kept.list.push_back(actions[index]);
        kept.origin.push_back(index);
    }
    return kept;
}

std::optional<Outcome> tool_call_intake(CallState& state, KeptActions& kept, std::vector<user_rules::RuleHit>& hits) {
    HookCall& call = state.call;
    kept = fold_actions(call.actions);
    const bool before = call.kind == PRE;
    // Input the readers could not read whole is refused by what the first
    // guards found on all of it: the checks below see only what was read.
    if (before && state.first != nullptr && !read_whole(call)) return first_refusal(state, kept.list, *state.first);
    if (before) {
        if (std::optional<Outcome> answer = guards_before(state, kept)) return answer;
    } else {
        guards_after(state, kept.list);
    }

    hits.clear();
    if (before) {
        if (const std::shared_ptr<const user_rules::RuleSet> ruleset = user_rules::load(state.home))
            hits = user_check(*ruleset, call, kept.list, state.store, state.aid());
        state.rules_unreadable = user_rules::load_error();
        if (state.rules_unreadable) warn_broken_rules();
    }
    for (const user_rules::RuleHit& hit : hits) {
        // The first blocking rule decides; the others are not recorded.
        if (hit.effect == "block")
            return user_rules_block(call, hit, state.aid(), kept.list, state.write, state.t0, state.session_logger(),
                                    state.forms);
    }

    if (!kept.list.empty()) return std::nullopt;
    if (contains(SPAWN_TOOLS, call.tool))
        return spawn_call(call, state.cfg, state.write, state.aid(), state.parent().value_or(state.aid()), hits,
                          state.session_logger(), state.spawn_ok, state.t0);
    return no_action_answer(state, hits);
}

}  // namespace quelt_local::hook
