#pragma once
// The rule set's second look at a call whose actions met no rule: whether the
// command text itself shows that the command may do what a cloud or files
// rule covers, though the classifier could not read it. Other kinds never
// answer yes.

#include <span>
#include <string_view>

#include "quelt_local/resources/model.h"
#include "quelt_local/user_rules/compiled_rule.h"

namespace quelt_local::user_rules {

// A cloud rule: no action reached one of the rule's clouds, but the text runs
// one of their command-line tools as a word of its own (not the value of an
// option), followed, when the rule names verbs, by a subcommand word of one of
// them. A files rule: the text mentions the fixed leading folder of one of its
// patterns (also as "~", "$HOME" or "${HOME}" under the home folder), and no
// action's path is that folder or lies inside it. A command that only reads
// never meets a rule whose verbs are all other than reading.
bool unresolved(const CompiledRule& rule, std::span<const resources::Action> actions, std::string_view command,
                bool read_only = false);

}  // namespace quelt_local::user_rules
