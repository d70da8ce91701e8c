// The kinds of hook call answered without judging: the person's prompt, a
// prompt the agent's client made, a session start, a helper agent's start and stop, the agent's stop, and every
// other event with the after-event of a tool call that yielded no actions.
// Each records what its kind needs and answers allow; the answer never
// depends on what was recorded. Only ordinary errors of the recording steps
// are dropped: a budget overrun always reaches the runner.
#include <exception>
#include <set>
#include <string_view>
#include <vector>

#include "quelt_local/config/config.h"
#include "quelt_local/hook/pipeline.h"
#include "quelt_local/hook/risk_checks.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/events.h"
#include "support/deadline.h"
#include "support/json.h"

namespace quelt_local::hook {
namespace {

// The session's task scope with a prompt added. A helper agent's prompt
// holds the words the model that spawned it wrote (Codex hands a helper its
// spawn message as its prompt): like the spawn's own words they narrow the
// scope the helper has (or would be judged by), and never widen it. A
// person's prompt adds to the session's scope.
judge::TaskScope prompt_scope(CallState& state, const std::string& text) {
    std::optional<std::string> stored = state.store.scope_json(state.aid());
    if (!state.parent()) return judge::merged(stored.value_or(""), text);
    if (!stored || stored->empty())
        stored = subagent_judge_scope(state.store, state.call, state.aid(), *state.parent(), state.place.is_new);
    return judge::TaskScope::from_json(*child_scope(stored, text));
}

// The workflow row of a prompt the agent's client submitted, as it submitted it.
support::Json client_record(const HookCall& call) {
    support::Json record = support::Json::object();
    record["origin"] = CLIENT_ORIGIN;
    record["agent"] = call.agent;
    record["hook"] = call.hook;
    record["prompt"] = recorded_prompt(call, call.client_prompt);
    return record;
}

// The scope as it is kept: without the words, paths and hosts that only the
// prompt's secrets gave it (those its scrubbed text `kept` does not give).
judge::TaskScope kept_scope(judge::TaskScope scope, std::string_view prompt, std::string_view kept) {
    if (prompt == kept) return scope;
    const judge::TaskScope written = judge::scope_of(prompt);
    const judge::TaskScope scrubbed = judge::scope_of(kept);
    const auto drop = [](std::set<std::string>& from, const std::set<std::string>& given,
                         const std::set<std::string>& left) {
        for (const std::string& item : given) {
            if (!left.contains(item)) from.erase(item);
        }
    };
    drop(scope.words, written.words, scrubbed.words);
    drop(scope.paths, written.paths, scrubbed.paths);
    drop(scope.hosts, written.hosts, scrubbed.hosts);
    return scope;
}

// The person's prompt: the session's task scope, prompt row, turn, workflow
// row and queued task assignment, and the session's waiting asks denied.
Outcome person_prompt(CallState& state) {
    HookCall& call = state.call;
    Writer& write = state.write;
    const std::string& aid = state.aid();
    if (!call.prompt || call.prompt->empty()) {
        state.log_session();
        return Outcome{};
    }
    const std::string& text = *call.prompt;
    // The scope is read from the prompt as the person wrote it, so judging is
    // the same; the prompt and the scope are kept without its secrets.
    const judge::TaskScope scope = prompt_scope(state, text);
    support::checkpoint();
    // What the task rule and the turn rule need, read from the session row and
    // the last prompt row alone: a call costs the same however long the session.
    const bool sets_task = !events::is_continuation(text);
    const SessionTask earlier_task = sets_task ? SessionTask{} : session_task(state.store, aid);
    const std::int64_t earlier = state.store.prompt_count(aid);
    const std::optional<store::Row> last = earlier > 0 ? state.store.last_prompt(aid) : std::nullopt;
    // From here on the prompt is recorded whatever the time.
    disarm();
    const std::string kept = recorded_prompt(call, text);
    const std::optional<std::string> task = sets_task ? std::optional<std::string>(kept) : earlier_task.text;
    const std::optional<support::Json> turn = prompt_turn(state.store, call, aid, last, earlier, kept);

    try {
        write(&store::Store::writes, PROMPT_WRITE_TIMEOUT);
        const Batch batch(write);
        state.log_session();
        settle_asks(write, aid, "denied");
        const std::optional<std::int64_t> seq =
            write(&store::Store::add_prompt, aid, kept, events::objective_hash(kept), turn ? &*turn : nullptr);
        write(&store::Store::set_scope, aid, kept_scope(scope, text, kept).to_json());
        if (sets_task && seq) write(&store::Store::set_task, aid, *seq);
        else if (earlier_task.keep) write(&store::Store::set_task, aid, *earlier_task.keep);
        // The prompt as submitted, when the client wrote some of it, beside the person's words.
        if (!call.client_prompt.empty()) write(&store::Store::add_workflow, aid, client_record(call));
        if (seq) {
            // Without a task text the record names no objective at all.
            const std::string prompt_hash = task ? events::objective_hash(*task) : "";
            const std::optional<std::vector<std::string>> artifacts =
                task ? std::nullopt : std::optional<std::vector<std::string>>(std::vector<std::string>{});
            write(&store::Store::add_workflow, aid,
                  events::assignment_event(aid, state.host, call.session, prompt_hash, *seq, artifacts));
            if (const std::optional<std::int64_t> rev = write(&store::Store::next_rev, aid)) {
                AssignmentFacts facts;
                facts.aid = aid;
                facts.host = state.host;
                facts.session = own_session(call);
                facts.scope = &scope;
                facts.rev = *rev;
                facts.prompt = task;
                facts.parent = state.parent();
                facts.title = state.cfg.share_task_titles;
                facts.turn = turn ? &*turn : nullptr;
                assignment(write, state.keys, facts);
            }
        }
    } catch (const std::exception&) {
        // The batch has rolled back; the answer stays allow.
    }
    return Outcome{};
}

// A prompt the agent's client made (the notice that a background helper
// agent finished, with the model's words in it), with no person's words
// beside it: kept among the session's workflow rows as the client's, and
// nothing more. No person spoke, so it
// sets no task, widens no scope, opens no turn and answers no waiting ask.
Outcome client_prompt(CallState& state) {
    disarm();
    try {
        const Batch batch(state.write);
        state.log_session();
        state.write(&store::Store::add_workflow, state.aid(), client_record(state.call));
    } catch (const std::exception&) {
        // Rolled back; the answer stays allow.
    }
    return Outcome{};
}

// A session start: the session, and the scan of the project's agent settings.
// The budget still runs here.
Outcome session_start(CallState& state) {
    try {
        std::optional<SeenMarker> seen;
        {
            const Batch batch(state.write);
            state.log_session();
            seen = session_start_scan(state.call, state.write, state.aid());
            // A scan that ran past the budget leaves nothing: the overrun rolls the batch back.
            support::checkpoint();
        }
        // The marker only once the alert stands: a batch rolled back leaves it as it was.
        if (seen && state.write.ok()) seen->keep();
    } catch (const std::exception&) {
        // Rolled back; the answer stays allow.
    }
    return Outcome{};
}

// A helper agent's start or stop; a stop also ends its row and denies its waiting asks.
Outcome helper_agent(CallState& state) {
    disarm();
    try {
        const Batch batch(state.write);
        state.log_session();
        if (state.call.kind == SUBSTOP) {
            Getter get(state.write);
            get(&store::Store::stop_agent, state.aid());
            settle_asks(state.write, state.aid(), "denied");
        }
    } catch (const std::exception&) {
        // Rolled back; the answer stays allow.
    }
    return Outcome{};
}

// Denies the session's waiting asks and marks it stopped, in one batch.
void end_session(CallState& state) {
    try {
        const Batch batch(state.write);
        state.log_session();
        settle_asks(state.write, state.aid(), "denied");
        state.write(&store::Store::mark_stopped, state.aid());
    } catch (const std::exception&) {
        // Rolled back; the answer stays allow.
    }
}

// The agent's stop: the snapshot of the session's surroundings, then the session ended.
Outcome agent_stop(CallState& state) {
    disarm();
    try {
        record_stop(state.call, state.write, state.aid(), state.host);
    } catch (const std::exception&) {
        // The stop still ends the session.
    }
    end_session(state);
    return Outcome{};
}

// Any other event: a session end ends the session; a finished tool call
// settles as allowed the ask that held it. The budget still runs here.
Outcome other_event(CallState& state) {
    const HookCall& call = state.call;
    state.log_session();
    if (contains(END_HOOKS, call.hook)) {
        end_session(state);
    } else if (call.kind == POST && !ask_key(call).value_or("").empty()) {
        try {
            const Batch batch(state.write);
            settle_asks(state.write, state.aid(), "allowed", ask_key(call));
        } catch (const std::exception&) {
            // Rolled back; the answer stays allow.
        }
    }
    return Outcome{};
}

}  // namespace

std::optional<Outcome> unjudged_kind(CallState& state) {
    const HookCall& call = state.call;
    if (call.kind == PROMPT) return call.prompt_origin == CLIENT_ORIGIN ? client_prompt(state) : person_prompt(state);
    if (call.kind == SESSION) return session_start(state);
    if ((call.kind == SUBSTART || call.kind == SUBSTOP) && !call.subagent.empty()) return helper_agent(state);
    if (call.kind == STOP) return agent_stop(state);
    if ((call.kind != PRE && call.kind != POST) || (call.kind == POST && call.actions.empty()))
        return other_event(state);
    return std::nullopt;
}

}  // namespace quelt_local::hook
