#pragma once
// The tool calls of one root session and its helper agents read back from the
// local log as action entries, one per call. The hook records a call as a row
// before it runs and, for most agents, one more after it ran; the two carry
// the agent's request id of the call or, without one, follow each other. The
// rows of one call fold into one entry that carries the after-call row's
// outcome. Session-state snapshot rows give no entries; the latest snapshot is
// returned beside them.

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/today/keys.h"
#include "support/json.h"

namespace quelt_local::today {

using support::Json;

// The action entries of a session and the latest session-state snapshot.
struct ActionRows {
    // A list of new maps, in the order the calls began (by time, then id),
    // with the keys id, ts, turn, tool, hook, summary, detail, outcome, sub
    // and path, and what became of the call: `decision`, the strictest
    // decision of its before-call rows (deny, then ask, then any other; null
    // when none was recorded), with `judged_by` and `category` of the row that
    // gave it; `answer`, how a paused call's ask was settled ("denied",
    // "allowed", "unanswered"; for an ask no person could answer "refused"
    // or "let_run"; null when unknown); `told`, the name of the user rule
    // whose alert told the person of the call (null when none); `ran`, true
    // once an after-call row of the call was recorded.
    Json entries;
    // The `session_state` of the last snapshot row that holds one; null when none does.
    Json session_state;
};

// The action entries of `keys` (the root session's key, then its helper
// agents' keys) under the root session `root`. A call's turn comes from the
// store's own tool calls (asked key by key until one fails), else from the
// row's `turn` column when the log has it, else null. `sub` is null for the
// root's own calls, the helper's id for a helper whose key leads to the root,
// and "subagent" for any other helper. Errors of the query reach the caller.
ActionRows action_rows(const LocalLog& log, const std::vector<std::string>& keys, const std::string& root);

// The stored decisions that keep a call from running at once.
inline constexpr std::string_view DENY = "deny";
inline constexpr std::string_view ASK = "ask";

// True when the call of an action entry did not run: no after-call row was
// recorded, and Quelt denied it, or paused it without an allowing answer (the
// ask was turned down or still waits). Such a call is told as a stop, never as
// work done.
bool stopped(const Json& action);

// The message of the first git commit with a -m / --message option in the
// command line, without its enclosing quotes; the empty text when there is none.
std::string commit_message(std::string_view command);

}  // namespace quelt_local::today
