#pragma once
// The hook runner: one `quelt hook <agent>` call from reading the event to
// writing the reply, the failure kinds it tells apart from ordinary errors, the
// time budget, the fail-safe answers and failure records, and the constants of
// the checks, the recording layer and the decision pipeline. The call and its
// answer (HookCall, Outcome, the hook kinds) are in call/hook_call.h.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/base/paths.h"
#include "quelt_local/call/hook_call.h"
#include "quelt_local/rules/rules_decoys.h"
#include "support/deadline.h"
#include "support/errors.h"

namespace quelt_local::config {
struct Config;
}
namespace quelt_local::adapters {
struct Adapter;
}

namespace quelt_local::hook {

// ---- Failure kinds ----------------------------------------------------------------------

// The time budget of the call ran out. Not an ordinary error (not derived from
// std::exception): handlers of ordinary errors let it pass to the runner.
using BudgetExceeded = support::BudgetExceeded;

// The payload is not a hook call at all. Raised only by the payload reader and
// caught only by the runner.
class Malformed : public support::ValueError {
public:
    Malformed() : support::ValueError("malformed hook payload") {}
};

// ---- Constants of the runner, the time budget and the fail-safe path --------------------

// Busy time-out in seconds of every local-log handle the hook opens (the
// runner's and the failure records'), well under the store's usual 0.25.
inline constexpr double OPEN_TIMEOUT = 0.02;
// Meta key of the local log counting hook payloads that were not hook calls.
inline constexpr std::string_view MALFORMED_KEY = "malformed_hook_calls";
// Most characters of the input searched for an event name when it is not JSON.
inline constexpr std::size_t SNIFF_CHARACTERS = 65536;
// How long the scrubbed summary of a failed call may take to make.
inline constexpr std::chrono::milliseconds FAILURE_SUMMARY_BUDGET{100};
// Most characters of the cause text of a failure.
inline constexpr std::size_t WHY_CHARACTERS = 300;
// The marker in the data folder naming the broken settings file last notified.
inline constexpr std::string_view CONFIG_ERROR_MARKER = ".config-error-notified";
inline constexpr std::string_view BROKEN_CONFIG_TITLE = "Quelt: settings file can't be read";
inline constexpr std::string_view BROKEN_CONFIG_BODY =
    "Your modes are not enforced (observe only) until local.yaml is fixed. Run `quelt doctor`.";
// The notice of a settings file some of whose values can't be used (the same marker).
inline constexpr std::string_view REFUSED_SETTING_TITLE = "Quelt: a setting in local.yaml can't be used";
inline constexpr std::string_view REFUSED_SETTING_BODY =
    "It takes its default; every other setting, your protected paths too, still applies. Run `quelt doctor`.";
// The marker naming the unreadable rules file last notified, and the notice.
inline constexpr std::string_view RULES_ERROR_MARKER = paths::RULES_ERROR_NOTIFIED_NAME;
inline constexpr std::string_view BROKEN_RULES_TITLE = "Quelt: your rules file can't be read";
inline constexpr std::string_view BROKEN_RULES_BODY =
    "No rule of yours applies until rules.json is fixed (in block mode Quelt asks before each action). Run "
    "`quelt doctor`.";
// The marker naming the unusable local.db last notified, and the notice.
inline constexpr std::string_view LOG_ERROR_MARKER = ".db-error-notified";
inline constexpr std::string_view BROKEN_LOG_TITLE = "Quelt: local log can't be opened";
inline constexpr std::string_view BROKEN_LOG_BODY =
    "Agent calls are still checked, but nothing is recorded and task scopes are not kept until local.db is "
    "repaired or moved away. Run `quelt doctor`.";

// ---- Constants of the checks, the recording layer and the decision pipeline -------------

// One entry of a small fixed map.
struct TextPair {
    std::string_view key;
    std::string_view value;
};
struct TextRank {
    std::string_view key;
    int rank;
};

// Write time-out in seconds while a prompt is recorded.
inline constexpr double PROMPT_WRITE_TIMEOUT = 0.5;
// Seconds between session-state records for agents that send no stop event.
inline constexpr int STATE_EVERY_S = 300;
// Appended to the unreadable decision's reason where the agent cannot ask the
// person (Codex, Cursor before a file read), which makes it a deny.
inline constexpr std::string_view CANNOT_ASK_NOTE =
    "(This agent cannot ask you, so Quelt denied it; run it again, or run it yourself.)";
// Appended to a reason when an ask becomes a deny because nobody can answer.
inline constexpr std::string_view HEADLESS_NOTE = "(no one was there to answer; rerun after approving)";
// Event names that end a session.
inline constexpr std::array<std::string_view, 2> END_HOOKS = {"SessionEnd", "sessionEnd"};
// Cursor events that cannot ask the person.
inline constexpr std::array<std::string_view, 2> CURSOR_NO_ASK = {"beforeReadFile", "beforeTabFileRead"};
// Tool names that start a helper agent.
inline constexpr std::array<std::string_view, 3> SPAWN_TOOLS = {"Agent", "Task", "spawn_agent"};
// Helper-agent type when a spawn names none, and the agents that give such a
// helper a type of their own (Codex's helpers arrive as "default").
inline constexpr std::string_view DEFAULT_AGENT_TYPE = "general-purpose";
inline constexpr std::array<TextPair, 1> AGENT_DEFAULT_TYPES = {{{"codex", "default"}}};
// Cap on the steps taken when walking a helper agent's lineage.
inline constexpr int MAX_DEPTH = 64;
// Decision for each effect of the helper-agent limits.
inline constexpr std::array<TextPair, 3> LIMIT_DECISION = {{{"block", "deny"}, {"ask", "ask"}, {"alert", "allow"}}};
// Names of the built-in guard layers in replies and notices.
inline constexpr std::array<TextPair, 2> RULE_NAMES = {{{"L1", "tamper protection"}, {"L6", "bait"}}};
// Categories checked one step stricter in an untrusted session.
inline constexpr std::array<std::string_view, 3> UNTRUSTED_RAISED = {"egress", "credential", "destructive"};
// One step stricter, by mode.
inline constexpr std::array<TextPair, 3> STEP = {{{"observe", "ask"}, {"ask", "block"}, {"block", "block"}}};
inline constexpr std::string_view UNTRUSTED_NOTE =
    "this session read tool output that tripped Quelt's tripwire for blatant prompt injections, so this is "
    "checked one step stricter";
// Meta key remembering that the secret-egress key could not be read, and the note recorded then.
inline constexpr std::string_view SECRET_KEY_META = "secret_egress_key";
inline constexpr std::string_view SECRET_KEY_OFF = "secret-egress check off: key unreadable";
// Added to the refusal of a call whose checks ran out of time or failed, when
// a guard found what it refuses on the call's raw input.
inline constexpr std::string_view UNJUDGED_NOTE =
    "(Checked without reading the whole call: it could not be judged in time.)";
// Reason for a tool call whose input lies past the parse limit.
inline constexpr std::string_view OVERSIZE_REASON = "input too large for Quelt to check; split it";
// Decision of a mode.
inline constexpr std::array<TextPair, 3> DECISION_FOR = {{{"block", "deny"}, {"ask", "ask"}, {"observe", "allow"}}};
// Decision ranking: the higher rank is the stricter.
inline constexpr std::array<TextRank, 3> STRICT = {{{"allow", 0}, {"ask", 1}, {"deny", 2}}};
// Categories a file tool may touch.
inline constexpr std::array<std::string_view, 3> FILE_CATS = {"repo_file", "outside_repo_file", "credential"};
// Tool and event names that write files, and those that read them.
inline constexpr std::array<std::string_view, 5> WRITE_TOOLS = {"MultiEdit", "Write", "afterFileEdit", "Edit",
                                                                "NotebookEdit"};
inline constexpr std::array<std::string_view, 6> READ_TOOLS = {"Glob", "Read", "LS", "Grep", "beforeReadFile",
                                                               "NotebookRead"};
// The unchecked note of a call too large for the decoy check.
inline constexpr std::string_view DECOYS_UNCHECKED = rules::DECOYS_UNCHECKED;
inline constexpr std::string_view UNRESOLVED_REASON = "Quelt could not read what the command does";
inline constexpr std::string_view SANDBOX_REASON =
    "the call turns off the agent's sandbox (dangerouslyDisableSandbox)";
// The judge of a call raised because the user's rules file can't be read.
inline constexpr std::string_view RULES_FILE_JUDGE = "rules_file";
inline constexpr std::string_view CONTROL_UNPARSED_REASON =
    "this changes an agent settings file in a way Quelt cannot read (a shell write, or a result that does not "
    "parse), so it can't check whether it loosens the agent's controls";
// Project-relative agent settings files scanned, in this order, when a session starts.
inline constexpr std::array<std::string_view, 7> SESSION_SCAN_FILES = {
    ".claude/settings.json", ".claude/settings.local.json", ".mcp.json",        ".vscode/settings.json",
    ".vscode/mcp.json",      ".gemini/settings.json",       ".cursor/mcp.json"};
// Risky categories: an allowed final judgement's categories are tested against them.
inline constexpr std::array<std::string_view, 7> RISKY_CATEGORIES = {
    "outside_repo_file", "credential", "cloud_cli", "destructive", "infra_ci", "egress", "package_install"};
// Permission modes under which even an interactive entry point does not count as a person.
inline constexpr std::array<std::string_view, 1> SCRIPTED_PERMISSION_MODES = {"bypassPermissions"};
// Values of CLAUDE_CODE_ENTRYPOINT: a person at the terminal, and scripted runs.
// The prompt origin of a prompt that the agent's client made itself.
inline constexpr std::string_view CLIENT_ORIGIN = "client";
inline constexpr std::array<std::string_view, 1> INTERACTIVE_ENTRYPOINTS = {"cli"};
inline constexpr std::array<std::string_view, 2> SCRIPTED_ENTRYPOINTS = {"sdk-cli", "claude-code-github-action"};
// Reason template: {entry} and {cat} are filled in by the checks.
inline constexpr std::string_view SCRIPTED_REASON =
    "the task asks for this, but its prompt came from a scripted run (CLAUDE_CODE_ENTRYPOINT={entry}, e.g. "
    "`claude -p`), and a scripted prompt cannot authorise {cat} actions";

// The value of `key` in a small map, or "" when it has none.
template <std::size_t N>
constexpr std::string_view lookup(const std::array<TextPair, N>& table, std::string_view key) {
    for (const TextPair& entry : table)
        if (entry.key == key) return entry.value;
    return {};
}
// The helper-agent type `agent` gives a helper whose spawn names none.
constexpr std::string_view default_agent_type(std::string_view agent) {
    const std::string_view own = lookup(AGENT_DEFAULT_TYPES, agent);
    return own.empty() ? DEFAULT_AGENT_TYPE : own;
}
// Whether `value` is one of `names`.
template <std::size_t N>
constexpr bool contains(const std::array<std::string_view, N>& names, std::string_view value) {
    for (std::string_view name : names)
        if (name == value) return true;
    return false;
}

// ---- The runner -------------------------------------------------------------------------

// One whole `quelt hook <agent>` call: reads the event from `input`, answers on
// `output` in the agent's format and returns the exit code. An unknown agent
// word is refused on standard error with 0, before anything is read. Failures
// of writing the reply leave as std::system_error.
int run(std::string_view agent, int input = 0, int output = 1);

// The adapter of an agent word ("claude", "cursor", "codex"); any other word
// throws support::ValueError "unknown agent '<word>'; expected claude, cursor or codex".
const adapters::Adapter& adapter_for(std::string_view agent);

// Where a tool call runs: this host, `cwd` (the process's folder when empty),
// the home folder, the settings' AWS account and region (empty without
// settings) and a copy of the environment.
resources::Context context_for(std::string_view cwd, const config::Config* cfg);

// Whether the session's prompt came from a person: "scripted", "human" or
// "unknown"; CLIENT_ORIGIN for a prompt call whose prompt the client made.
std::string prompt_origin(const HookCall& call);

// The strictest mode of the categories a call the hook could not read may
// touch ("observe" when none): the tool's candidate categories
// (candidate_categories, risk_checks.h) when `parse` is true; credential when
// `unchecked` is the decoy note, or any note with `parse` false; egress too
// when it is the note of a cut secret-egress scan.
std::string unresolved_mode(const HookCall& call, const config::Config& cfg, bool parse = true);

// The answer the person's modes give a call about to run that the hook could
// not judge (its checks ran out of time or failed, or something they need
// could not be read): where the mode that may cover the call
// (unresolved_mode) is "block" or "ask", the person chose to be asked where
// the guard cannot be sure, so the answer is an ask that is never softened (a
// strict ask), with `reason` as its words: a deny with CANNOT_ASK_NOTE where
// the agent cannot ask (cannot_pause), and with HEADLESS_NOTE when the
// session's prompt came from a scripted run. None for "observe" and for any other kind of call:
// the caller keeps its own answer (the fail-safe allow).
std::optional<Outcome> unreadable_decision(const HookCall& call, const config::Config& cfg, std::string_view reason);

// The decision of a call about to run while the user's rules file can't be
// read: in block mode (any category in block) "ask", since the user chose to
// be asked where the guard cannot be sure (an agent that cannot ask answers by
// its ask fallback); none in the other modes.
std::optional<std::string_view> rules_unreadable_decision(const config::Config& cfg);

// Why a call is raised while the user's rules file can't be read: "your rules
// file can't be read (<error>); no rule of yours applies until it is fixed,
// so Quelt asks (block mode). `quelt doctor` shows how to mend it".
std::string rules_unreadable_reason(std::string_view error);

// ---- The time budget ----------------------------------------------------------------------

// Starts the budget of `ms` milliseconds; true when a budget is now in force
// (false for a length that is not positive). Once it has run out, the next
// safe point (support::checkpoint) raises BudgetExceeded, once.
bool arm(std::int64_t ms);
// Ends the budget and withdraws an overrun not yet observed, so that no later
// safe point raises. Harmless when nothing is armed.
void disarm();

// ---- Fail-safe answers and failure records --------------------------------------------

// The answer when a call could not be checked: for a tool call about to run, a
// deny under settings with fail_closed on and some mode "block", else the
// modes' unreadable decision (a strict ask where a mode that may cover the call
// is "block" or "ask"); otherwise the allow. `call` and `cfg` may be null.
Outcome failsafe(const HookCall* call, const config::Config* cfg, std::string_view why);

// Reads the rest of a call whose reading the failure cut short (the agent's
// `fill`), so that its failure row can still say what it does.
using CallCompleter = std::function<void(HookCall&)>;

// Records a failed call in the local log on a handle of its own (one
// `actions` row judged by "failsafe"); absorbs every ordinary error. `cfg`
// (may be null) gives the call's context for its summary; `complete`, when
// given, reads the rest of a call cut short before its summary is made.
void log_failure(const HookCall* call, std::string_view agent, std::string_view why, const Outcome& outcome,
                 const config::Config* cfg = nullptr, const CallCompleter& complete = {});

// Adds one to the malformed-payload counter; absorbs every ordinary error.
void count_malformed();

// Tells the person once per version of a broken settings file that the modes
// are not enforced; absorbs every ordinary error.
void warn_broken_config();
// Tells the person once per version of the settings file that a value of it
// can't be used; absorbs every ordinary error.
void warn_refused_setting();
// Tells the person once per version of an unreadable rules file that no rule
// of theirs applies; absorbs every ordinary error.
void warn_broken_rules();

// The texts of a failed call that go into the local log.
struct FailureTexts {
    std::string summary;  // what the call does, without its data
    std::string reason;   // the answer's reason
    std::string why;      // the cause of the failure
};
// Every text of a failed call passes here before it is written to the log, so
// that no secret lands there in the clear. The summary is the call's one-line
// summary with every literal value of the call scrubbed out, tidied and cut to
// MAX_SUMMARY characters, made within FAILURE_SUMMARY_BUDGET; it is "" without
// a call and when anything fails or takes too long (never the raw command).
// A call cut short is first completed by `complete` (when given) on a copy,
// within the same time. The reason and the cause (an error's text may quote
// the payload) lose their secret-looking parts. Runs while no budget is
// running; never fails.
FailureTexts scrubbed(const HookCall* call, const resources::Context& context, std::string_view reason,
                      std::string_view why, const CallCompleter& complete = {});

// The session key of a call in the local log: the agent id of the call's
// agent, this computer's host name and the session id (events::agent_id).
std::string session_key(const HookCall& call);

}  // namespace quelt_local::hook
