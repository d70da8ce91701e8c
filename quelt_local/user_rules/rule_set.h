#pragma once
// The rule set: the user's live rules of this computer, compiled once, and the
// check of one tool call about to run (or of one recorded event) against them.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/user_rules/compiled_rule.h"
#include "support/json_fwd.h"

namespace quelt_local::user_rules {

// One rule that covers a call.
struct RuleHit {
    RuleRecord rule;     // the validated rule, shared with the rule set
    std::string effect;  // the rule's effect; "ask" in place of "block" when unresolved
    std::string resource;  // the address that met the rule; empty for commands rules and unresolved hits
    bool unresolved = false;  // the hit rests on a command that could not be read

    std::string id() const;
    std::string name() const;
    // {"id", "name", "effect", "resource" (null when empty), "unresolved"}.
    support::Json as_dict() const;
    // RuleHit(r-1a2b3c4d, block, 'file:laptop/etc/hosts') or
    // RuleHit(r-1a2b3c4d, ask, '', unresolved).
    std::string repr() const;
};
std::ostream& operator<<(std::ostream& out, const RuleHit& hit);

// What `check` knows of the call besides its agent, actions and command text.
struct CheckOptions {
    // The texts that commands rules search (the command's normalised forms);
    // absent: the command text alone.
    std::optional<std::vector<std::string>> forms;
    // The command only reads.
    bool read_only = false;
    // The request flags of the session's current turn; absent when not worked out.
    std::optional<std::vector<std::string>> asked;
};

class RuleSet {
public:
    // Validates every record again, leaves out tombstones and rules switched
    // off, lists refused records in `skipped` ("<id>: <message>") and compiles
    // the rest. `platform` absent: the running platform. File paths always
    // compare without regard to case; on "win32" "\" is a path separator too.
    RuleSet(std::span<const support::Json> records, std::optional<std::string> home = std::nullopt,
            std::optional<std::string_view> platform = std::nullopt);

    // The compiled live rules, in the order of the records.
    std::vector<CompiledRule> rules;
    // One entry per refused record, in order.
    std::vector<std::string> skipped;

    std::size_t size() const { return rules.size(); }
    // Whether some live rule has a prompt flag (the caller then works out `asked`).
    bool wants_turn() const;

    // The rules that cover one tool call, at most one hit per rule, in rule
    // order. A commands rule's runaway search (support::RegexLimitError) and a
    // passed deadline (support::BudgetExceeded) pass to the caller.
    std::vector<RuleHit> check(std::string_view agent, std::span<const resources::Action> actions,
                               std::string_view command = "", const CheckOptions& options = {}) const;

    // The rules that cover one recorded event ("local:<agent>:<host>:<session>",
    // its verb and resource address). Commands and force rules never hit.
    std::vector<RuleHit> check_event(std::string_view actor_id, std::string_view verb,
                                     std::string_view resource) const;
};

// Whether the rule applies to the agent.
bool applies(const CompiledRule& rule, std::string_view agent);

// Whether one action meets the rule (never for a commands rule). A force rule
// needs `know_force` and a detail whose "force" is true. A target that does not
// compile counts as no hit.
bool meets_action(const CompiledRule& rule, std::string_view resource, std::string_view verb,
                  std::optional<std::string_view> path, std::optional<std::string_view> host,
                  const resources::Detail* detail, bool know_force);

// The verb test of one target of a commands rule.
bool verb_ok(const CompiledRule& rule, bool selector, bool read_only);

}  // namespace quelt_local::user_rules
