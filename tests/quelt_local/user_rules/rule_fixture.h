#pragma once
// Small builders for the user-rule tests: validated rules from JSON text and
// actions with only the fields the rule set reads.

#include <memory>
#include <optional>
#include <string>

#include "contracts/user_rules_validation.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/user_rules/compiled_rule.h"
#include "support/json.h"

namespace user_rules_test {

// The validated rule of a JSON object text that leaves out id and name
// (they are filled in: "r-1a2b3c4d" and "rule").
inline quelt_local::user_rules::RuleRecord record(const std::string& members) {
    support::Json rule = support::parse_json("{" + members + "}");
    if (!rule.contains("id")) rule["id"] = "r-1a2b3c4d";
    if (!rule.contains("name")) rule["name"] = "rule";
    return std::make_shared<const support::Json>(contracts::user_rules::validate_rule(rule));
}

inline quelt_local::user_rules::CompiledRule compiled(const std::string& members,
                                                      std::optional<std::string> home = std::nullopt,
                                                      bool fold = false, bool slash = false) {
    return quelt_local::user_rules::CompiledRule(record(members), std::move(home), fold, slash);
}

inline quelt_local::resources::Action action(std::string resource, std::string verb,
                                             std::optional<std::string> path = std::nullopt,
                                             std::optional<std::string> host = std::nullopt,
                                             quelt_local::resources::Detail detail = {}) {
    return quelt_local::resources::Action("test", std::move(resource), std::move(verb), "", std::move(path),
                                          std::move(host), std::move(detail));
}

}  // namespace user_rules_test
