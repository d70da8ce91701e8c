#pragma once
// One validated user rule in the form in which the rule set checks actions
// against it: its agents and verbs as sets, the address schemes of its kind,
// the home folder and path conventions of this computer, and its targets as
// expressions, built the first time they are needed and then kept.

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/user_rules_matcher.h"
#include "support/json_fwd.h"
#include "support/regex.h"

namespace quelt_local::user_rules {

// A validated rule record, shared by the rule set, its compiled rules and
// every hit (never changed).
using RuleRecord = std::shared_ptr<const support::Json>;

class CompiledRule {
public:
    // `rule` must be a validated live rule. `fold`: file paths compare without
    // regard to case; `slash`: paths may use "\" as separator (Windows) and
    // are turned into "/" form before they are matched. Compiles nothing.
    CompiledRule(RuleRecord rule, std::optional<std::string> home, bool fold = false, bool slash = false);

    const RuleRecord& rule() const { return rule_; }
    const std::string& kind() const { return kind_; }
    const std::string& effect() const { return effect_; }
    // Absent when the rule is for every agent.
    const std::optional<std::set<std::string>>& agents() const { return agents_; }
    // Absent when the rule names no verb (every verb).
    const std::optional<std::set<std::string>>& verbs() const { return verbs_; }
    // The address schemes of the rule's kind; absent for commands and any.
    std::optional<std::span<const std::string_view>> schemes() const { return schemes_; }
    const std::optional<std::string>& home() const { return home_; }
    bool fold() const { return fold_; }
    bool slash() const { return slash_; }
    bool force() const { return force_; }
    // The rule's prompt flag, or the empty text.
    const std::string& unless_asked() const { return unless_asked_; }
    // The rule's target texts, in its order.
    const std::vector<std::string>& target_texts() const { return targets_; }
    // For a commands rule, whether each target is a selector; else empty.
    const std::vector<bool>& selectors() const { return selectors_; }

    // The target expressions of a rule that meets actions (every kind but
    // commands), one per target, compiled on the first call and kept; empty
    // for a commands rule. A target that does not compile throws
    // support::RegexCompileError, keeps nothing and is tried again next time.
    const std::vector<contracts::user_rules::GlobMatcher>& target_matchers() const;
    // For a web rule, once the targets are compiled: whether each names a port.
    const std::vector<bool>& ported() const { return ported_; }
    // The phrase expressions of a commands rule, one per target, compiled on
    // the first call; empty for any other kind.
    const std::vector<support::Regex>& phrase_expressions() const;

    // Whether some target meets the action's resource, with the action's own
    // path and host where it knows them.
    bool target_hit(std::string_view resource, std::optional<std::string_view> path,
                    std::optional<std::string_view> host) const;

private:
    bool files_hit(std::string_view resource, std::optional<std::string_view> path) const;
    bool web_hit(std::string_view resource, std::optional<std::string_view> host) const;
    bool any_whole(std::string_view subject) const;

    RuleRecord rule_;
    std::string kind_;
    std::string effect_;
    std::optional<std::set<std::string>> agents_;
    std::optional<std::set<std::string>> verbs_;
    std::optional<std::span<const std::string_view>> schemes_;
    std::optional<std::string> home_;
    bool fold_;
    bool slash_;
    bool force_ = false;
    std::string unless_asked_;
    std::vector<std::string> targets_;
    std::vector<bool> selectors_;
    // Filled on first use (one thread at a time uses a rule; no lock).
    mutable std::optional<std::vector<contracts::user_rules::GlobMatcher>> matchers_;
    mutable std::vector<bool> ported_;
    mutable std::optional<std::vector<support::Regex>> phrases_;
};

}  // namespace quelt_local::user_rules
