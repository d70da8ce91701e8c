// The decision pipeline of one hook call: its entry (the working values every
// step shares), the kinds of call that are answered without judging, and the
// tool-call path: intake, judging, the records of the call, its desktop
// alerts and the reply.
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/hook/pipeline.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/judge/credentials.h"
#include "quelt_local/judge/judge.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/store/store.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::hook {

// ---- The reply of a judged call ------------------------------------------------------------

Outcome judged_reply(CallState& state, const Judged& judged, RecordedIds ids) {
    const HookCall& call = state.call;
    // Both ids pass through the writer before anything uses them, so the action id handed back and
    // the pointer added to the reason come from what kept() returns, not from the ids as passed
    // in.
    ids.first = state.write.kept(ids.first);
    ids.deciding = state.write.kept(ids.deciding);
    // The alerts come before the early return below, so a rule hit, an egress hit or a passed
    // subagent limit is still announced when no judgement decided the call. In that case
    // secret_notify gets a null judgement.
    if (!judged.hits.empty()) user_rules_notify(call, judged.hits);
    const judge::Judgement* final = judged.deciding();
    if (judged.egress.hit) secret_notify(call, final);
    if (judged.limit_why)
        desktop_alert(trip_verb(state.cfg.subagents.effect), "subagent limit", call, *judged.limit_why);

    Outcome outcome;
    // With no deciding judgement the outcome keeps its default decision and reason, and carries
    // the id of the first record instead of the deciding one.
    if (final == nullptr) {
        outcome.action_id = ids.first;
        return outcome;
    }
    const bool mine = final->judged_by.starts_with(USER_RULE_JUDGE);
    std::string reason = final->reason;
    // An allow keeps the judgement's own reason unworded and gets no pointer.
    if (final->decision != "allow") {
        const std::string& by = final->judged_by;
        if (by == "protected") {
            reason = judge::protected_user_message(*final);
        } else if (by == "subagents" && final->decision == "deny") {
            reason = "Quelt blocked this subagent: " + final->reason +
                     ". The person who owns this computer set that limit in " + paths::config_file() +
                     " (subagents); only they can change it.";
        } else if (by == "subagents") {
            reason = quelt_says(final->reason, " (your subagent limit says ask).");
        } else if (mine || by == "oversize" || by == "unresolved" || by == "sandbox" || by == RULES_FILE_JUDGE) {
            reason = quelt_says(final->reason);
        } else {
            // The mode is named where it made the decision; an ask in block mode comes from the judge being
            // unsure, not from the mode, so it names the category alone.
            const bool by_mode = !(final->decision == "ask" && final->mode == "block");
            // For category "x", an ask in block mode reads "Quelt (x): ...", while a deny in block
            // mode reads "Quelt (x, block mode): ...".
            reason = "Quelt (" + final->category + (by_mode ? ", " + final->mode + " mode" : std::string()) +
                     "): " + final->reason + ".";
        }
        // Without a deciding id there is no record to point at, so the reason stands alone.
        if (ids.deciding) reason += why_pointer(*ids.deciding);
    }
    outcome.decision = final->decision;
    outcome.reason = std::move(reason);
    outcome.action_id = ids.deciding;
    outcome.strict_ask = final->decision == "ask" && strict_ask(*final);
    if (outcome.strict_ask) outcome.strict_by = strict_by(*final);
    return outcome;
}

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

// Records the session at most once per state, however many steps ask for it. The flag is set
// before the writes, so a write that throws is not tried again by a later call.
void CallState::log_session() {
    if (logged) return;
    logged = true;
    record_session(call, write, keys, host, place);
    if (call.kind == PRE && contains(SPAWN_TOOLS, call.tool) && spawn_ok)
        remember_spawn(write, place.parent.value_or(place.aid), place.aid, call);
}

// The returned function holds a bare pointer to this state and must not be called after the state
// is gone.
std::function<void()> CallState::session_logger() {
    return [this] { log_session(); };
}

// The session's own prompts come first, then its parent's. A row without text adds an empty
// string, so each row still gives one entry.
std::vector<std::string> CallState::prompts() const {
    std::vector<std::string> texts;
    const auto add = [&](const std::string& key) {
        for (const store::Row& row : store.prompts(key)) texts.push_back(row.text("prompt").value_or(""));
    };
    add(place.aid);
    if (place.parent) add(*place.parent);
    return texts;
}

// Nothing is read until the function is called, and each call queries the store again. It too must
// not outlive this state.
std::function<std::vector<std::string>()> CallState::prompt_reader() const {
    return [this] { return prompts(); };
}

std::optional<std::string> CallState::up_resource(const std::optional<std::string>& resource, std::string_view verb) {
    return forms.resource(resource, verb);
}

// ---- The texts of the model request ---------------------------------------------------------

std::string model_task_text(store::Store& store, const std::string& aid) {
    // The separator goes between rows, not after the last. No rows, or a single row without text,
    // gives NO_TASK_TEXT.
    std::string text;
    bool first = true;
    for (const store::Row& row : store.last_prompts(aid, static_cast<std::int64_t>(MODEL_TASK_PROMPTS))) {
        if (!first) text += MODEL_TASK_SEPARATOR;
        first = false;
        text += row.text("prompt").value_or("");
    }
    return text.empty() ? std::string(NO_TASK_TEXT) : text;
}

// Lists only the resources whose verdict is unclear and whose decision is ask. Two such, "a" and
// "b", end the text with "resources: a, b"; with none, that line is left empty after its label.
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

Outcome pipeline(HookCall& call, const config::Config& cfg, Writer& write, double t0, Held& held,
                 const FirstFinding* first) {
    CallState state(call, cfg, write, t0, held);
    // Set before the first step runs, because the steps receive the finding only through the
    // state.
    state.first = first;
    if (std::optional<Outcome> answer = unjudged_kind(state)) return *answer;

    KeptActions kept;
    std::vector<user_rules::RuleHit> hits;
    // Intake fills both lists for the judging step. When it answers by itself, neither judge_call
    // nor record_call runs here.
    if (std::optional<Outcome> answer = tool_call_intake(state, kept, hits)) return *answer;
    Judged judged = judge_call(state, kept.list, std::move(hits));
    // Recording precedes the wording because the reply needs the ids of the written records.
    const RecordedIds ids = record_call(state, judged);
    return judged_reply(state, judged, ids);
}

Outcome process(HookCall& call, const config::Config& cfg, store::Store& store, double t0, const FirstFinding* first) {
    // The frame supplies every argument of the pipeline except the finding, so the lambda captures
    // just that pointer, which may be null.
    return frame(call, cfg, store, t0,
                 [first](HookCall& framed, const config::Config& settings, Writer& write, double start, Held& held) {
                     return pipeline(framed, settings, write, start, held, first);
                 });
}

}  // namespace quelt_local::hook
