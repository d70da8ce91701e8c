#pragma once
// The decision pipeline of one hook call: the working values every step of
// the call shares (host, key holder, write proxy, session place, home folder,
// upload forms and the two once-only flags), the pipeline's small local pieces
// (the session recorder, the prompt readers, the texts of the model request,
// the upload form of an address), and the steps of a tool call before it is
// judged: keeping one action per (resource, verb), the built-in guards and the
// user's rules.

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/risk_checks.h"
#include "quelt_local/judge/judgement.h"
#include "quelt_local/judge/llm.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/user_rules/rule_set.h"

namespace quelt_local::config {
struct Config;
}

namespace quelt_local::hook {

struct FirstFinding;

// The working values of one hook call. Made once at the pipeline's entry and
// kept until it answers; every step reads the values as they are when it runs.
class CallState {
public:
    CallState(HookCall& call, const config::Config& cfg, Writer& write, double t0, Held& held);
    CallState(const CallState&) = delete;
    CallState& operator=(const CallState&) = delete;

    HookCall& call;
    const config::Config& cfg;
    store::Store& store;
    Writer& write;
    double t0;
    Held& held;
    std::string host;    // this computer's host name
    Keys keys;           // the fingerprint key, read once when first asked
    SessionPlace place;  // the call's session key, its root's and whether a helper agent is new
    std::string home;    // the user's home folder
    UploadForms forms;   // the call's upload forms, worked out once
    const FirstFinding* first = nullptr;  // what the first guards found on the raw input, when anything
    bool logged = false;    // log_session has run
    bool spawn_ok = false;  // the call's helper-agent spawn was let through
    // What is wrong with the user's rules file when it can't be read (for a
    // call about to run): no rule of theirs applies to the call.
    std::optional<std::string> rules_unreadable;

    const std::string& aid() const { return place.aid; }
    const std::optional<std::string>& parent() const { return place.parent; }

    // Records the call's session at most once per hook call, through the
    // write proxy (joining the batch open now): the session and its lineage,
    // then, for a spawn call about to run that was let through, the spawn.
    void log_session();
    // log_session as a callable for the checks that record on their own.
    std::function<void()> session_logger();

    // The prompt texts of the session, then those of its root session, read
    // afresh at each call. A failing read passes to the caller.
    std::vector<std::string> prompts() const;
    // prompts as a callable that reads only when called.
    std::function<std::vector<std::string>()> prompt_reader() const;

    // The upload form of an action's resource address; empty or none comes back as it is.
    std::optional<std::string> up_resource(const std::optional<std::string>& resource, std::string_view verb = {});
};

// ---- The kinds that are not judged -------------------------------------------------------

// Answers a call that is not a tool call to judge (a prompt, a session start,
// a helper agent's start or stop, a stop, any other event, a finished tool
// call without actions) after recording what its kind needs; none for a
// tool call about to run, or one that ran with actions.
std::optional<Outcome> unjudged_kind(CallState& state);

// ---- The tool-call intake ------------------------------------------------------------------

// How the marks of two actions on one resource with one verb join when they
// fold into one.
enum class Join {
    EITHER,     // a mark either action has (a flag, or a text that is not empty)
    STRONGEST,  // the larger count
    BOTH,       // a mark that lowers the risk: kept only when both actions have it
    LATEST,     // a reason: the later action's, when it has one
};

struct RiskMark {
    std::string_view key;
    Join join;
};

// The marks of an action that the guards and the judge read to weigh its risk.
inline constexpr std::array<RiskMark, 14> RISK_MARKS = {{
    {resources::detail_key::DESTRUCTIVE, Join::EITHER},
    {resources::detail_key::FORCE, Join::EITHER},
    {resources::detail_key::RECURSIVE, Join::EITHER},
    {resources::detail_key::SECRET, Join::EITHER},
    {resources::detail_key::SECRET_ENV, Join::EITHER},
    {resources::detail_key::KEYCHAIN, Join::EITHER},
    {resources::detail_key::UPLOAD, Join::EITHER},
    {resources::detail_key::GIT_INSTALL, Join::EITHER},
    {resources::detail_key::EGRESS_CANDIDATE, Join::EITHER},
    {resources::detail_key::CONTROL_UNPARSED, Join::EITHER},
    {resources::detail_key::REAL, Join::EITHER},
    {resources::detail_key::UNRESOLVED, Join::LATEST},
    {resources::detail_key::UNPARSED_CHARS, Join::STRONGEST},
    {resources::detail_key::HEREDOC_DATA, Join::BOTH},
}};

// The kept actions of a call: one for each (resource, verb), in the place of
// the first action with it, in order of first appearance. The actions with
// one pair fold into it with the union of their risk marks (every mark
// either has, the largest unparsed count, the latest unresolved reason; a
// mark that lowers the risk, such as heredoc data, only when all have it),
// taking the program of a later action that alone adds a risk; the action
// that stays is changed in `actions` itself. `origin` gives each kept
// action's place in the call's list, so later changes can be written back
// there.
struct KeptActions {
    std::vector<resources::Action> list;
    std::vector<std::size_t> origin;

    // Writes the kept actions' details back into `actions` (the call's list).
    void share_back(std::vector<resources::Action>& actions) const;
};
KeptActions fold_actions(std::vector<resources::Action>& actions);

// The tool call's steps before judging: folding, the built-in guards, the
// user's rules, the answer of a call without actions. Gives the early answer,
// or none with `kept` and `hits` (none of them blocking) filled for judging.
std::optional<Outcome> tool_call_intake(CallState& state, KeptActions& kept, std::vector<user_rules::RuleHit>& hits);

// ---- Judging the kept actions ----------------------------------------------------------------

// What judging leaves for the recording and the reply. A judgement is named
// by its place in `judgements`: later steps replace or change elements in
// place and never insert or remove one.
struct Judged {
    std::optional<judge::TaskScope> scope;   // the session's scope, or a helper agent's judging scope
    std::string root;                        // the call's project root
    bool scripted = false;                   // the session's prompt came from a scripted run
    std::vector<judge::Judgement> judgements;  // one per kept action, in order
    std::optional<std::string> injection;    // injected instructions in the response (a call that ran)
    SecretEgress egress;                     // new fingerprints, and the secret the call would send out
    std::optional<bool> key_turn;            // the secret-egress key went unreadable (true) or came back (false)
    std::vector<user_rules::RuleHit> hits;   // the call's user-rule hits (none blocking)
    std::map<std::string, std::vector<user_rules::RuleHit>> by_resource;  // hits by resource; "" the whole call
    std::optional<std::string> limit_why;       // the helper-agent limit this spawn breaks
    std::optional<std::string> limit_decision;  // the decision the limit's effect asks for
    std::optional<std::size_t> final;        // place of the deciding judgement (calls about to run)
    std::map<std::size_t, std::string> unanswered;  // places of a scripted run's user-rule asks turned denials: rule name
    std::set<std::size_t> headless;          // places of every ask of a scripted run turned a denial
    bool nopause = false;                    // the agent cannot hold this call for an answer
    double latency = 0.0;                    // milliseconds from the call's start to the end of judging

    const judge::Judgement* deciding() const { return final ? &judgements[*final] : nullptr; }
};

// Judges every kept action of a tool call that reached judging: the scope
// judge against the session's task scope, then the checks and adjusters, the
// model's second opinion on unclear asks, the user rules' asks, the spawn
// limits (whose batch is entered on the call's holder) and the asks no one
// can answer. Writes nothing else.
Judged judge_call(CallState& state, const std::vector<resources::Action>& actions,
                  std::vector<user_rules::RuleHit> hits);

// The model's second opinion on the unclear asks among `judgements`, when a
// model is configured and there is one: stops the budget, asks once for all,
// and lays an answer over each of them.
using ModelAsker = std::function<std::optional<judge::ModelVerdict>(
    std::string_view api_key, std::string_view model, double timeout_s, std::string_view task, std::string_view action)>;
void model_opinion(CallState& state, std::vector<judge::Judgement>& judgements, const ModelAsker& ask = {});

// True for an ask that must not be softened: a user rule's, a protected
// path's or the helper-agent limit's. An agent that cannot ask refuses it
// whatever the ask fallback says.
bool strict_ask(const judge::Judgement& judgement);

// What made such an ask (one of the STRICT_BY_ words); empty for any other judgement.
std::string_view strict_by(const judge::Judgement& judgement);

// What the agent does with the call that `judged` decided: its decision
// ("deny" for an ask it cannot put when the ask is strict or the ask
// fallback is deny, "allow" when the fallback lets it run) and, for an ask
// that no person could answer, what became of it (store::ANSWER_KEY values).
struct AgentAnswer {
    std::string decision;
    std::optional<std::string_view> answer;
};
AgentAnswer agent_answer(const Judged& judged, const config::Config& cfg);

// The ids of the rows the recording of a judged call wrote.
struct RecordedIds {
    std::optional<std::int64_t> first;     // the first action row
    std::optional<std::int64_t> deciding;  // the deciding action's row (a call that ran: the last)
};

// Records a judged call in one batch: the session, the turn, the paired ask,
// the spawn-limit row, the work-tree snapshot, the fingerprints, the untrusted
// mark, the key turn, then one action row and one upload event per action
// with its pending ask and scripted-run alert. Stops the budget first. An
// error inside the batch rolls it back and is swallowed; after a call that
// ran, the session-state snapshot of agents without a stop hook follows.
RecordedIds record_call(CallState& state, Judged& judged);

// The desktop alerts the call earned and the reply: who decided, the pointer
// to the deciding row while the call's writes stand, and the strict mark.
Outcome judged_reply(CallState& state, const Judged& judged, RecordedIds ids);

// ---- The texts of the model request ------------------------------------------------------------

// Prompts of the session the task text of the model request takes, and its stand-in when there are none.
inline constexpr std::size_t MODEL_TASK_PROMPTS = 3;
inline constexpr std::string_view NO_TASK_TEXT = "(no task given)";
inline constexpr std::string_view MODEL_TASK_SEPARATOR = "\n---\n";

// The session's last MODEL_TASK_PROMPTS prompts (its own, not its root's),
// joined by MODEL_TASK_SEPARATOR; NO_TASK_TEXT when there are none. A failing
// read passes.
std::string model_task_text(store::Store& store, const std::string& aid);

// "tool: <tool>\ncommand: <command>\nresources: <addresses>" of the unclear
// asks among `judgements` (verdict unclear, decision ask), in their order.
std::string model_action_text(const HookCall& call, std::span<const judge::Judgement> judgements);

}  // namespace quelt_local::hook
