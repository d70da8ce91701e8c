#pragma once
// Rules and samples for the rule-example tests.

#include <string>
#include <utility>
#include <vector>

#include "contracts/user_rules_validation.h"
#include "quelt_local/rule_examples/samples.h"
#include "support/json.h"

namespace rule_examples_test {

using quelt_local::rule_examples::Candidate;

// A rule from the members of a JSON object text; id and name are filled in
// when left out ("r-1a2b3c4d" and "rule").
inline support::Json raw_rule(const std::string& members) {
    support::Json rule = support::parse_json("{" + members + "}");
    if (!rule.contains("id")) rule["id"] = "r-1a2b3c4d";
    if (!rule.contains("name")) rule["name"] = "rule";
    return rule;
}

// The same rule as validation leaves it (what the makers receive).
inline support::Json rule(const std::string& members) {
    return contracts::user_rules::validate_rule(raw_rule(members));
}

inline Candidate covered(std::string verb, std::string what) {
    return Candidate{.verb = std::move(verb), .what = std::move(what), .want = true};
}

inline Candidate near(std::string verb, std::string what, std::optional<std::string> agent = std::nullopt) {
    return Candidate{.verb = std::move(verb), .what = std::move(what), .want = false, .agent = std::move(agent)};
}

}  // namespace rule_examples_test
