// The decision step of a hook call, as far as this build takes it: a prompt's
// task scope is merged into the session's stored scope (one batch of the
// call's write proxy), and every action of a tool call is judged against that
// scope and the settings, the strictest judgement deciding; when a protected
// path decided, the reply says so in its own words. Nothing else is recorded yet.
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/judge/credentials.h"
#include "quelt_local/judge/judge.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/store/store.h"
#include "support/deadline.h"

namespace quelt_local::hook {
namespace {

// Keeps the prompt's task scope in one batch of the call's write proxy. A
// database error only costs the record.
void keep_scope(const HookCall& call, Writer& write, const std::string& key, const judge::TaskScope& scope) {
    write(&store::Store::writes, PROMPT_WRITE_TIMEOUT);
    const Batch batch(write);
    write(&store::Store::touch_session, key, call.agent, call.session, call.cwd);
    write(&store::Store::set_scope, key, scope.to_json());
}

}  // namespace

Outcome pipeline(HookCall& call, const config::Config& cfg, Writer& write, double /*t0*/, Held& /*held*/) {
    store::Store& store = write.store();
    const std::string key = session_key(call);
    if (call.kind == PROMPT) {
        std::string previous = store.scope_json(key).value_or("");
        support::checkpoint();
        judge::TaskScope scope = judge::merged(previous, call.prompt.value_or(""));
        disarm();
        keep_scope(call, write, key, scope);
        return Outcome{};
    }
    if (call.kind != PRE || call.actions.empty()) {
        disarm();
        return Outcome{};
    }

    std::optional<judge::TaskScope> scope;
    if (std::optional<std::string> stored = store.scope_json(key); stored && !stored->empty()) {
        try {
            scope = judge::TaskScope::from_json(*stored);
        } catch (const support::ValueError&) {
            // A stored scope that cannot be read counts as no task.
        }
    }
    if (scope && scope->prompts <= 0) scope.reset();
    const std::string root = call.roots.empty() ? call.cwd : call.roots.front();
    const std::string home = paths::home_dir();

    std::vector<judge::Judgement> judgements;
    judgements.reserve(call.actions.size());
    const judge::LinkMemoryScope links;  // the call's paths are looked at once, however many actions name them
    for (const resources::Action& action : call.actions) {
        support::checkpoint();
        judgements.push_back(judge::judge(action, scope ? &*scope : nullptr, cfg, root, home, call.command));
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

Outcome process(HookCall& call, const config::Config& cfg, store::Store& store, double t0) {
    return frame(call, cfg, store, t0, pipeline);
}

}  // namespace quelt_local::hook
