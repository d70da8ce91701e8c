#pragma once
// The checks the decision pipeline runs beside the scope judge: the records a
// built-in guard hit leaves, the user's rules in the hook with their
// plain-words reasons, the record of a call without actions, the helper-agent
// spawn limits, and the desktop alerts they raise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/hook/hook.h"
#include "support/json_fwd.h"

namespace quelt_local::config {
struct Config;
struct SubagentLimits;
}  // namespace quelt_local::config
namespace quelt_local::judge {
struct Judgement;
}
namespace quelt_local::rules {
struct Hit;
}
namespace quelt_local::store {
class Store;
}
namespace quelt_local::user_rules {
class RuleSet;
struct RuleHit;
}  // namespace quelt_local::user_rules

namespace quelt_local::hook {

class Writer;
class UploadForms;

// ---- Desktop alerts and recorded command texts -------------------------------------------

// Title "Quelt: <verb> (<cause>)", body "<agent>: <reason>" with the reason
// passed through recorded_text of the call; every error ignored. The throttle
// of notify::show files every such title under its verb.
void desktop_alert(std::string_view verb, std::string_view cause, const HookCall& call,
                   std::string_view reason) noexcept;

// Most characters of a command looked at for secrets, and most kept in a record.
inline constexpr std::size_t COMMAND_REDACTED_MAX = 4000;
inline constexpr std::size_t COMMAND_RECORDED_MAX = 500;

// A text for the local log or the desktop without its secret-looking parts
// (redact::without_secrets); "" when redacting fails, never the raw text.
std::string recorded_text(std::string_view text);
// The same for a text about `call`: first the secrets of the call's value set
// (call_secrets: password options, secret-named values, secret-shaped
// words, in every form the scrubber knows, cut ones included), then every
// secret shape the redactor knows, each replaced by the redactor's
// placeholder. Every text of a call that stays on this computer or is shown
// goes through here: action rows' summaries, reasons and detail texts, alert
// records and desktop alert bodies. "" when scrubbing fails.
std::string recorded_text(const HookCall& call, std::string_view text);

// A prompt kept on this computer (the person's prompt turn, the task prompt a
// helper agent is handed): first the secrets of `call` and the values the
// prompt's own text gives secret-named names (password='…', "token": "…",
// api_key=…), then every secret shape the redactor knows, as recorded_text
// does. "" when scrubbing fails.
std::string recorded_prompt(const HookCall& call, std::string_view prompt);

// The first COMMAND_REDACTED_MAX characters of a command about `call` through
// recorded_text ("" when that fails): the text every stored or shown wording
// of the command is made from. The last command's answer is kept, so a call's
// command is scrubbed once however many records quote it.
std::string redacted_command(const HookCall& call, std::string_view command);

// The command text every action row and alert stores: redacted_command, then
// cut to COMMAND_RECORDED_MAX with an ellipsis, so that no secret is split at
// the cut. What the agent is told keeps the raw words.
std::string recorded_command(const HookCall& call, std::string_view command);

// `detail` with every text inside it (members of maps and items of lists, at
// any depth; the names of members stay) through recorded_text of `call`.
support::Json recorded_detail(const HookCall& call, const support::Json& detail);

// Writes one action row of `call` through `write`: its summary, reason and
// the texts of its detail first go through recorded_text, and its resource
// address loses the call's secrets. The row's id, or none (as the proxy gives it).
std::optional<std::int64_t> add_action_row(Writer& write, const HookCall& call, support::Json columns);

// What shows one desktop alert (notify::show unless a test puts its own in
// place); returns the one replaced. A null shower restores notify::show.
using AlertShower = bool (*)(std::string_view title, std::string_view body);
AlertShower set_alert_shower(AlertShower shower);

// The milliseconds since `t0` (seconds on the monotonic clock), rounded to two places.
double latency_ms(double t0);

// " See `quelt why <row>`." (a blank first), the pointer a reply ends with.
std::string why_pointer(std::int64_t row);

// "Quelt: <reason><tail>", the product named once: a reason that already
// begins with "Quelt" (such as "Quelt could not read what the command does")
// is not prefixed again.
std::string quelt_says(std::string_view reason, std::string_view tail = ".");

// The first columns of an action row the checks write for `call` in the
// session `aid`: agent, session key, hook, tool, `summary`, and category,
// resource, verb, verdict and mode none, in the table's order; the caller
// sets the rest.
support::Json check_row(const HookCall& call, const std::string& aid, const std::string& summary);

// ---- Built-in guard hits and their records -------------------------------------------------

// The name of a built-in guard's layer in replies and alerts (RULE_NAMES); any
// other rule stands for itself.
std::string rule_name(std::string_view rule);

// What a guard hit's record takes besides the hit itself.
struct GuardRecord {
    std::string title;                          // the alert's parentheses; empty: the rule's name
    std::string judged_by;                      // the rows' judged_by; empty: "rule:<rule>"
    std::optional<support::Json> extra;         // members merged into every row's detail
    std::optional<support::Json> rule_outcome;  // kept on the first stored row and its event
    // What became of an asking hit no person could answer (store::ANSWER_KEY
    // values), on every row: each is then recorded as the denial it became.
    std::optional<std::string_view> answer;
};

// Leaves everything a hit must leave: one action row per action (one row for
// the hit's own resource when there are none), one upload event per action,
// the session's taint, the decoy alert record and the desktop alert. Runs
// inside the caller's batch of writes, with the budget already stopped.
// `forms` gives the upload forms of the call's summary and addresses. The
// id of the first stored row, or none. An upload event the event contract
// refuses is dropped alone; database errors stay in the proxy; other errors
// pass.
std::optional<std::int64_t> rule_hit(const HookCall& call, const rules::Hit& hit, const std::string& aid,
                                     std::span<const resources::Action> actions, Writer& write, double t0,
                                     UploadForms& forms, const GuardRecord& record = {});

// ---- User rules in the hook ------------------------------------------------------------------

// The texts a user-rule hit is worded with.
inline constexpr std::string_view THIS_ACTION = "this action";
inline constexpr std::size_t WHAT_MAX = 200;
inline constexpr std::string_view USER_DECIDER = "user:";

// The call's user-rule hits, in rule order: its command's rule view (made only
// for a call with a command) and, when some live rule has an unless-asked
// flag, the request flags of the session's current prompt. Reads `store`
// only; errors pass.
std::vector<user_rules::RuleHit> user_check(const user_rules::RuleSet& ruleset, const HookCall& call,
                                            std::span<const resources::Action> actions, store::Store& store,
                                            const std::string& aid);

// The request flags of the session's current prompt, each as text; none when
// the session has no prompt or it cannot be read.
std::optional<std::vector<std::string>> asked(store::Store& store, const std::string& aid);
// The flags of a turn map: its "tags" as texts when they are a list; none otherwise.
std::optional<std::vector<std::string>> turn_flags(const support::Json& turn);

// A user rule's name as records name it: its id when the name is empty.
std::string rule_label(const user_rules::RuleHit& hit);

// What a hit covers in a few words: the first non-empty of the command, the
// hit's resource and the tool, else THIS_ACTION; at most WHAT_MAX characters.
// `command` stands in for the call's command.
std::string what(const HookCall& call, const user_rules::RuleHit& hit);
std::string what(const HookCall& call, const user_rules::RuleHit& hit, std::string_view command);

// The reason of a hit, in lower case without a final full stop: "your rule
// "<name>" (<id>) covers this: <plain words>", or for an unresolved hit "...
// may cover this, and Quelt could not read what the command does: <what>".
std::string user_reason(const HookCall& call, const user_rules::RuleHit& hit);
std::string user_reason(const HookCall& call, const user_rules::RuleHit& hit, std::string_view command);
// The same reason as the local log keeps it: worded from the redacted command, without secrets.
std::string recorded_user_reason(const HookCall& call, const user_rules::RuleHit& hit);

// Refuses a call a blocking rule covers: stops the budget, records the session
// (`log_session`) and the hit through rule_hit in one batch, and answers deny
// with the rule's reason and, while the record stands, the pointer to it.
Outcome user_rules_block(const HookCall& call, const user_rules::RuleHit& hit, const std::string& aid,
                         std::span<const resources::Action> actions, Writer& write, double t0,
                         const std::function<void()>& log_session, UploadForms& forms);

// One desktop alert per hit of effect "alert", in order; never fails.
void user_rules_notify(const HookCall& call, std::span<const user_rules::RuleHit> hits) noexcept;

// What decided an action, for its upload event: "user:<id>" for a user rule,
// "<llm|failsafe|mode>:<category>" for an ask or deny, "user:<id>" of the first
// alert hit for an allow, else none.
std::optional<std::string> decided_by(const judge::Judgement& judgement, std::string_view decision,
                                      std::span<const user_rules::RuleHit> hits);

// ---- Plain-words action description -------------------------------------------------------

// Longest command shown whole in a phrase, and the part kept of a longer one.
inline constexpr std::size_t PLAIN_COMMAND_MAX = 160;
inline constexpr std::size_t PLAIN_COMMAND_KEPT = 157;

// What a hit's call would do, starting with "it" and without a full stop: the
// command it runs (with the fact of a risky one), or the file, host,
// repository or MCP tool the hit's resource names. `command` stands in for the
// call's command. A failing fact search passes to the caller.
std::string plain_action(const HookCall& call, const user_rules::RuleHit& hit);
std::string plain_action(const HookCall& call, const user_rules::RuleHit& hit, std::string_view command);

// ---- Records of a call without actions ------------------------------------------------------

// Records a call about to run that has no actions but matched user rules: one
// action row naming the deciding rule and, for an ask the agent holds, the
// pending ask. `hits` is not empty; `asks` its hits of effect "ask". Writes
// nothing without an ask or alert hit. Runs in the caller's batch.
void no_action_outcome(const HookCall& call, Writer& write, const std::string& aid,
                       std::span<const user_rules::RuleHit> hits, std::span<const user_rules::RuleHit> asks,
                       bool headless);

// ---- Helper-agent spawn limits --------------------------------------------------------------

// The reason of the first limit a new helper agent of `agent_type` would break
// at `depth` below its root with `running` others of the root running or
// starting; none when it breaks none.
std::optional<std::string> subagent_trip(const config::SubagentLimits& limits, std::int64_t depth, std::int64_t running,
                                         std::string_view agent_type);

// The limit a spawn call of the session `aid` (whose root session is `root`)
// would break, from the helper-agent tree and the waiting spawns read through
// `write`; none when none is broken or the limits are off.
std::optional<std::string> spawn_limit(const HookCall& call, const config::Config& cfg, Writer& write,
                                       const std::string& aid, const std::string& root);

// The verb of a limit trip's desktop alert: "Blocked", "Asked" or "Alert".
std::string_view trip_verb(std::string_view effect);

// Writes the row recording a limit trip of a spawn call (judged by
// "subagents", the limit's decision, `latency` milliseconds rounded to two
// places); its id, or none. Runs in the caller's batch. In a `headless` run
// a limit that asks is recorded as the denial it became, with HEADLESS_NOTE.
std::optional<std::int64_t> record_trip(const HookCall& call, Writer& write, const std::string& aid,
                                        const config::SubagentLimits& limits, const std::string& reason,
                                        double latency, bool headless = false);

// Answers a spawn call that has no actions of its own: applies the limits,
// sets `spawn_ok` when the spawn may go on (before `log_session` runs, which
// then remembers it), records a trip, raises its alert and the alerts of the
// user-rule hits, and gives the answer; an ask of a scripted run is denied
// with HEADLESS_NOTE. A budget overrun passes; any other error counts as no
// trip.
Outcome spawn_call(const HookCall& call, const config::Config& cfg, Writer& write, const std::string& aid,
                   const std::string& root, std::span<const user_rules::RuleHit> hits,
                   const std::function<void()>& log_session, bool& spawn_ok, double t0);

}  // namespace quelt_local::hook
