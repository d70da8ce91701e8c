#pragma once
// What decided a recorded action, read from who judged it (`judged_by`): the
// task-scope judge, a user rule, a protected path, a built-in guard, secret
// egress, the stricter checks after a prompt injection, a call Quelt could not
// read or check whole, the helper-agent limits, the fail-safe. `quelt log`
// labels each call by it and `quelt why` explains each kind in its own way.

#include <string>
#include <string_view>

#include "quelt_local/base/sqlite.h"
#include "support/json_fwd.h"

namespace quelt_local::cli {

enum class Decider {
    scope_judge,        // the task-scope judge (and the model's second opinion), by category and mode
    user_rule,          // one of the user's rules
    protected_path,     // a protected path
    tamper_protection,  // the built-in guard that keeps agents off Quelt itself
    decoys,             // the built-in guard of bait files and tokens
    guard,              // another built-in guard
    secret_egress,      // a secret read earlier, on its way out
    egress_check,       // the secret-egress check going off or coming back
    injection_taint,    // checked one step stricter after a prompt injection
    unreadable,         // a command (or agent settings change) Quelt could not read
    oversize,           // input too large to check whole
    sandbox_off,        // a call that turns the agent's sandbox off
    rules_file,         // a call asked about while the user's rules file can't be read
    test_tamper,        // a change that weakens tests
    spawn_limit,        // the helper-agent spawn limits
    fail_safe,          // the answer given when checking failed
    account_alert,      // an alert of the user's Quelt account
};

// The kind of decision an action row records; the task-scope judge for a
// judge this table does not know (its own "rules", "rules:scripted", "llm").
Decider decider_of(const sqlite::Row& row);

// The short words `quelt log` labels a call with ("tamper protection", "your
// subagent limit"); empty for the task-scope judge and the user rules, whose
// labels are built from the row.
std::string_view decider_label(Decider decider);

// The name of the user rule that decided the row: the name its detail record
// gives the rule of its judge's id, else the id itself.
std::string deciding_rule_name(const sqlite::Row& row, const support::Json& detail);

}  // namespace quelt_local::cli
