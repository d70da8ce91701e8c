#pragma once
// User-rule hits made for tests: a rule object with only an id and a name.

#include <memory>
#include <string>
#include <utility>

#include "quelt_local/user_rules/rule_set.h"
#include "support/json.h"

namespace user_rule_hits {

inline quelt_local::user_rules::RuleHit hit_of(std::string id, std::string name, std::string effect = "ask",
                                               std::string resource = "", bool unresolved = false) {
    auto rule = std::make_shared<const support::Json>(support::Json{{"id", std::move(id)}, {"name", std::move(name)}});
    return quelt_local::user_rules::RuleHit{rule, std::move(effect), std::move(resource), unresolved};
}

}  // namespace user_rule_hits
