// Judging a tool call's kept actions: the scope judge on each against the
// session's task scope (emptied for a scripted prompt), then, in a fixed
// order, the injection check of a response, the stricter judging of an
// untrusted session, secret egress and its key, the model's second opinion on
// unclear asks, the user rules' asks per resource, the six adjusters, the
// helper-agent spawn limits, the strictest judgement, the asks on the call as
// a whole and the asks of a scripted run, which no one can answer.
#include <exception>
#include <utility>

#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/hook/pipeline.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/judge/credentials.h"
#include "quelt_local/judge/judge.h"
#include "quelt_local/store/store.h"
#include "support/deadline.h"

namespace quelt_local::hook {
namespace {

// The session's stored task scope, or a helper agent's judging scope derived
// from its lineage; none when there is neither. A stored text that is not
// valid JSON ends the pipeline.
std::optional<judge::TaskScope> judging_scope(CallState& state) {
    std::optional<std::string> stored = state.store.scope_json(state.aid());
    if ((!stored || stored->empty()) && state.parent())
        stored = subagent_judge_scope(state.store, state.call, state.aid(), *state.parent(), state.place.is_new);
    if (!stored || stored->empty()) return std::nullopt;
    return judge::TaskScope::from_json(*stored);
}

// The place of the strictest judgement (the first of equals).
std::optional<std::size_t> strictest(const std::vector<judge::Judgement>& judgements) {
    const judge::Judgement* chosen = judge::combine(judgements);
    if (chosen == nullptr) return std::nullopt;
    return static_cast<std::size_t>(chosen - judgements.data());
}

int strictness(std::string_view decision) { return judge::decision_rank(decision); }

// An asking user rule over a judgement: one that allows or asks becomes the
// rule's ask (naming the rule and saying why), so the rule's ask holds however
// else the call was asked about; a denial stays, and so does the ask of a
// rule that already took it (the first asking hit wins).
void user_ask(const HookCall& call, judge::Judgement& judgement, const user_rules::RuleHit& hit) {
    if (hit.effect != "ask" || judgement.decision == "deny") return;
    if (judgement.judged_by.starts_with(USER_RULE_JUDGE)) return;
    judgement.decision = "ask";
    judgement.reason = user_reason(call, hit);
    judgement.judged_by = std::string(USER_RULE_JUDGE) + hit.id();
}

}  // namespace

void model_opinion(CallState& state, std::vector<judge::Judgement>& judgements, const ModelAsker& ask) {
    const config::LLMConfig& llm = state.cfg.llm;
    if (!llm.enabled()) return;
    std::vector<judge::Judgement*> unclear;
    for (judge::Judgement& judgement : judgements)
        if (judgement.verdict == judge::UNCLEAR && judgement.decision == "ask") unclear.push_back(&judgement);
    if (unclear.empty()) return;
    // The request may take its own time-out: the budget is not armed again.
    disarm();
    const std::string task = model_task_text(state.store, state.aid());
    const std::string action = model_action_text(state.call, judgements);
    const double timeout_s = static_cast<double>(llm.timeout_ms) / 1000.0;
    const std::optional<judge::ModelVerdict> got =
        ask ? ask(llm.api_key, llm.model, timeout_s, task, action)
            : judge::ask_model(llm.api_key, llm.model, timeout_s, task, action);
    if (!got) return;
    for (judge::Judgement* judgement : unclear) {
        judgement->verdict = got->verdict;
        judgement->reason = "model: " + got->reason;
        judgement->judged_by = "llm";
        judgement->decision = judge::decide(judgement->verdict, judgement->mode);
    }
}

std::string_view strict_by(const judge::Judgement& judgement) {
    if (judgement.judged_by.starts_with(USER_RULE_JUDGE)) return STRICT_BY_RULE;
    if (judgement.judged_by == "protected") return STRICT_BY_PROTECTED;
    if (judgement.judged_by == "subagents") return STRICT_BY_LIMIT;
    return {};
}

bool strict_ask(const judge::Judgement& judgement) { return !strict_by(judgement).empty(); }

AgentAnswer agent_answer(const Judged& judged, const config::Config& cfg) {
    const judge::Judgement* final = judged.deciding();
    if (final == nullptr) return {"allow", std::nullopt};
    if (judged.headless.contains(*judged.final)) return {final->decision, store::UNANSWERED_ANSWER};
    if (!judged.nopause || final->decision != "ask") return {final->decision, std::nullopt};
    // The agent's reply refuses a strict ask, and follows the ask fallback for the others.
    if (strict_ask(*final) || cfg.ask_fallback != "allow") return {"deny", store::REFUSED_ANSWER};
    return {"allow", store::LET_RUN_ANSWER};
}

Judged judge_call(CallState& state, const std::vector<resources::Action>& actions,
                  std::vector<user_rules::RuleHit> hits) {
    HookCall& call = state.call;
    const config::Config& cfg = state.cfg;
    const bool before = call.kind == PRE;
    Judged judged;
    judged.hits = std::move(hits);

    judged.scope = judging_scope(state);
    judged.root = project_root(call);
    judged.scripted = call.prompt_origin == "scripted";
    std::optional<judge::TaskScope> judge_scope = judged.scope;
    if (judged.scripted && judge_scope) judge_scope = judge_scope->defanged();
    const judge::TaskScope* scope = judge_scope ? &*judge_scope : nullptr;
    const std::string& root = judged.root;
    const std::string& home = state.home;
    std::vector<judge::Judgement>& judgements = judged.judgements;

    judgements.reserve(actions.size());
    {
        const judge::LinkMemoryScope links;  // the call's paths are looked at once, however many actions name them
        for (const resources::Action& action : actions) {
            support::checkpoint();
            judgements.push_back(judge::judge(action, scope, cfg, root, home, call.command));
        }
    }
    support::checkpoint();
    if (judged.scripted && judged.scope)
        explain_scripted(judgements, *judged.scope, cfg, root, home, call.command);

    if (!before) {
        try {
            judged.injection = injection_found(call, cfg, actions, root);
        } catch (const std::exception&) {
            judged.injection.reset();
        }
    }
    const std::string& root_session = state.parent() ? *state.parent() : state.aid();
    if (before && cfg.injection_taint && state.store.untrusted(root_session))
        raise_untrusted(judgements, cfg, scope, root, home, call.command);

    if (before) {
        Getter get(state.store);
        try {
            judged.egress = secret_egress(call, cfg, get, root_session, actions, judgements, root, home);
        } catch (const std::exception&) {
            judged.egress = SecretEgress{};
        }
        judged.key_turn = secret_key_turn(call, get);
        support::checkpoint();
        model_opinion(state, judgements);
    }

    for (const user_rules::RuleHit& hit : judged.hits) judged.by_resource[hit.resource].push_back(hit);
    for (judge::Judgement& judgement : judgements) {
        const auto found = judged.by_resource.find(judgement.action.resource);
        if (found == judged.by_resource.end()) continue;
        for (const user_rules::RuleHit& hit : found->second) user_ask(call, judgement, hit);
    }

    if (before) {
        support::checkpoint();
        adjust_unresolved(call, judgements, cfg);
        adjust_oversize(call, judgements, cfg);
        adjust_sandbox_off(call, judgements, cfg);
        adjust_control_unparsed(judgements);
        adjust_rules_unreadable(state.rules_unreadable, judgements, cfg);
        adjust_protected(call, judgements, cfg, root, home);
        adjust_test_tamper(call, judgements, root, home, state.prompt_reader(), judged.scripted);
        support::checkpoint();

        if (contains(SPAWN_TOOLS, call.tool)) {
            // The limit's reads and this call's records share one transaction, held until the answer is known.
            state.held.enter(state.write);
            try {
                judged.limit_why = spawn_limit(call, cfg, state.write, state.aid(), root_session);
            } catch (const std::exception&) {
                judged.limit_why.reset();
            }
        }

        judged.final = strictest(judgements);
        if (judged.limit_why) judged.limit_decision = std::string(lookup(LIMIT_DECISION, cfg.subagents.effect));
        if (judged.final && judged.limit_decision && !judged.limit_decision->empty()) {
            judge::Judgement& deciding = judgements[*judged.final];
            if (strictness(*judged.limit_decision) > strictness(deciding.decision)) {
                deciding.decision = *judged.limit_decision;
                deciding.reason = *judged.limit_why;
                deciding.judged_by = "subagents";
            }
        }

        const auto whole = judged.by_resource.find("");
        if (judged.final && whole != judged.by_resource.end()) {
            judge::Judgement& deciding = judgements[*judged.final];
            for (const user_rules::RuleHit& hit : whole->second) {
                if (hit.effect != "ask") continue;
                user_ask(call, deciding, hit);
                break;
            }
        }

        if (judged.scripted) {
            // No person is there to answer any ask of a scripted run: a mode's,
            // an unclear verdict's or a user rule's, each is a denial.
            bool denied = false;
            for (std::size_t place = 0; place < judgements.size(); ++place) {
                judge::Judgement& judgement = judgements[place];
                if (judgement.decision != "ask") continue;
                if (const std::optional<std::string> name = ask_rule(judgement, judged.hits))
                    judged.unanswered[place] = *name;
                judged.headless.insert(place);
                judgement.decision = "deny";
                judgement.reason += " ";
                judgement.reason += HEADLESS_NOTE;
                denied = true;
            }
            if (denied) judged.final = strictest(judgements);
        }
        judged.nopause = judged.unanswered.empty() && cannot_pause(call);
    }
    judged.latency = (monotonic_seconds() - state.t0) * 1000.0;
    return judged;
}

}  // namespace quelt_local::hook
