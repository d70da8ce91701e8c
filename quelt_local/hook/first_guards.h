#pragma once
// The guards that hold in every mode, run on a tool call about to run before
// any reader has read it, on its whole raw input whatever its size: the
// product's own commands and places in its command texts and named paths
// (self-protection), the user's rules that block a command, and the protected
// entries that block. Each is a few passes over the text, so neither padding
// nor a slow reader can push what they find past the time budget. Their
// finding answers the call when its checks run out of time or fail, and when
// the readers could not read the whole input; a call read whole and judged in
// time is decided by the checks that read it (they see what the text does,
// not only what it names).

#include <optional>
#include <string>

#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/rules/rules.h"
#include "support/json_fwd.h"

namespace quelt_local::hook {

class CallState;

// A refusal found by the first guards, ready to be recorded and answered.
struct FirstFinding {
    rules::Hit hit;       // as its rows record it: the guard, the reason, the resource and the code
    GuardRecord record;   // how its rows are recorded (who judged it, what their detail keeps)
    std::string refusal;  // the words of the refusal to the agent, without the pointer to its record
};

// The first finding on the raw payload of a tool call about to run, in the
// order self-protection, the user's blocking rules, the protected entries
// that block; none for any other kind of call and when nothing is found. A
// guard that fails finds nothing here (the call's own checks still run it),
// but a blocking rule whose search runs out of steps counts as found. Runs
// whole whatever the time budget says.
std::optional<FirstFinding> first_guards(const HookCall& call, const support::Json& payload, const config::Config& cfg);

// Whether the call's readers read its whole input: no tool-input text longer
// than the checks read, and a command line the shell walker read to its end.
bool read_whole(const HookCall& call);

// Answers a call with its first finding inside the decision pipeline (its
// input was not read whole): stops the budget, records the session and the
// finding on the call's `actions` in one batch, and denies with the finding's
// words and, while the record stands, the pointer to it.
Outcome first_refusal(CallState& state, std::span<const resources::Action> actions, const FirstFinding& finding);

// Answers a call with its first finding when its checks ran out of time or
// failed: records the finding on a handle of its own (as a hit found on the
// raw payload) and denies with the finding's words, the note that the call
// was checked without being read whole and, while the record stands, the
// pointer to it.
Outcome unjudged_refusal(const HookCall& call, const FirstFinding& finding, const config::Config* cfg, double t0);

}  // namespace quelt_local::hook
