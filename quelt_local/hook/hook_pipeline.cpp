// The decision pipeline of one hook call: its entry (the working values every
// step shares), the kinds of call that are answered without judging, and the
// tool-call path. A tool call that reaches judging is judged action by action
// against the session's task scope and the settings, the strictest judgement
// deciding; that judgement is not recorded yet.
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/hook/pipeline.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/judge/credentials.h"
#include "quelt_local/judge/judge.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/store/store.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/deadline.h"

namespace quelt_local::hook {
namespace {

// The stored task scope of the session `aid`; none without one, or when it cannot be read or names no prompt.
std::optional<judge::TaskScope> stored_scope(store::Store& store, const std::string& aid) {
    std::optional<std::string> stored = store.scope_json(aid);
    if (!stored || stored->empty()) return std::nullopt;
    std::optional<judge::TaskScope> scope;
    try {
        scope = judge::TaskScope::from_json(*stored);
    } catch (const support::ValueError&) {
        // A stored scope that cannot be read counts as no task.
    }
    if (scope && scope->prompts <= 0) scope.reset();
    return scope;
}

// Judges every kept action of a call about to run against the session's
// task scope and the settings; the strictest judgement decides. Ends the
// budget once the decision is made.
Outcome judged(CallState& state, const std::vector<resources::Action>& actions) {
    const HookCall& call = state.call;
    if (call.kind != PRE) {
        disarm();
        return Outcome{};
    }
    const std::optional<judge::TaskScope> scope = stored_scope(state.store, state.aid());
    const std::string root = call.roots.empty() ? call.cwd : call.roots.front();

    std::vector<judge::Judgement> judgements;
    judgements.reserve(actions.size());
    const judge::LinkMemoryScope links;  // the call's paths are looked at once, however many actions name them
    for (const resources::Action& action : actions) {
        support::checkpoint();
        judgements.push_back(judge::judge(action, scope ? &*scope : nullptr, state.cfg, root, state.home, call.command));
    }
    support::checkpoint();
    const judge::Judgement* deciding = judge::combine(judgements);
    // The decision is made: from here on no overrun cuts the call short.
    disarm();
    Outcome outcome;
    if (deciding != nullptr) {
        outcome.decision = deciding->decision;
        // A protected path that decided is worded for the agent.
        outcome.reason = deciding->decision != "allow" && deciding->judged_by == "protected"
                             ? judge::protected_user_message(*deciding)
                             : deciding->reason;
    }
    return outcome;
}

}  // namespace

// ---- The call's working values ---------------------------------------------------------------

CallState::CallState(HookCall& call, const config::Config& cfg, Writer& write, double t0, Held& held)
    : call(call),
      cfg(cfg),
      store(write.store()),
      write(write),
      t0(t0),
      held(held),
      host(paths::hostname()),
      place(session_of(call, write.store(), host)),
      home(paths::home_dir()),
      forms(call, &cfg) {}

void CallState::log_session() {
    if (logged) return;
    logged = true;
    record_session(call, write, keys, host, place);
    if (call.kind == PRE && contains(SPAWN_TOOLS, call.tool) && spawn_ok)
        remember_spawn(write, place.parent.value_or(place.aid), place.aid, call);
}

std::function<void()> CallState::session_logger() {
    return [this] { log_session(); };
}

std::vector<std::string> CallState::prompts() const {
    std::vector<std::string> texts;
    const auto add = [&](const std::string& key) {
        for (const store::Row& row : store.prompts(key)) texts.push_back(row.text("prompt").value_or(""));
    };
    add(place.aid);
    if (place.parent) add(*place.parent);
    return texts;
}

std::function<std::vector<std::string>()> CallState::prompt_reader() const {
    return [this] { return prompts(); };
}

std::optional<std::string> CallState::up_resource(const std::optional<std::string>& resource, std::string_view verb) {
    return forms.resource(resource, verb);
}

// ---- The texts of the model request ---------------------------------------------------------

std::string model_task_text(store::Store& store, const std::string& aid) {
    const std::vector<store::Row> rows = store.prompts(aid);
    std::string text;
    const std::size_t first = rows.size() > MODEL_TASK_PROMPTS ? rows.size() - MODEL_TASK_PROMPTS : 0;
    for (std::size_t index = first; index < rows.size(); ++index) {
        if (index > first) text += MODEL_TASK_SEPARATOR;
        text += rows[index].text("prompt").value_or("");
    }
    return text.empty() ? std::string(NO_TASK_TEXT) : text;
}

std::string model_action_text(const HookCall& call, std::span<const judge::Judgement> judgements) {
    std::string addresses;
    bool first = true;
    for (const judge::Judgement& judgement : judgements) {
        if (judgement.verdict != judge::UNCLEAR || judgement.decision != "ask") continue;
        if (!first) addresses += ", ";
        first = false;
        addresses += judgement.action.resource;
    }
    return "tool: " + call.tool + "\ncommand: " + call.command + "\nresources: " + addresses;
}

// ---- The pipeline --------------------------------------------------------------------------

Outcome pipeline(HookCall& call, const config::Config& cfg, Writer& write, double t0, Held& held) {
    CallState state(call, cfg, write, t0, held);
    if (std::optional<Outcome> answer = unjudged_kind(state)) return *answer;

    KeptActions kept;
    std::vector<user_rules::RuleHit> hits;
    if (std::optional<Outcome> answer = tool_call_intake(state, kept, hits)) return *answer;
    return judged(state, kept.list);
}

Outcome process(HookCall& call, const config::Config& cfg, store::Store& store, double t0) {
    return frame(call, cfg, store, t0, pipeline);
}

}  // namespace quelt_local::hook
