#pragma once
// A user rule in one plain English sentence, as the rules command lists and
// shows rules: who is covered, what they do, to which targets, and what the
// rule does about it. Targets stand between backquotes.

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/json_fwd.h"

namespace contracts::user_rules {

// The sentence of a validated rule; "(deleted)" for a tombstone. A rule
// without `kind` or `targets`, or with a verb the description has no words for
// in a kind that names its verbs, throws std::out_of_range.
std::string describe(const support::Json& rule);

// The agents as people name them: "any agent", "Claude Code", "Claude Code or
// Codex", "Claude Code, Codex or Cursor".
std::string who(std::span<const std::string> agents);

// What the rule covers as a verb phrase: the third-person form ("changes files
// in ...") or the -ing form ("changing files in ...").
std::string doing(const support::Json& rule, bool third_person);

// The targets between backquotes, joined with ", " and " or ", at most four
// named ("or 2 more"); with `spellings`, similar spellings of one name are
// grouped after their first ("(and 3 similar spellings)").
std::string target_list(std::span<const std::string> targets, bool spellings = false);

// The targets grouped by spelling: each group's head and how many later
// targets are spellings of it (name variants of the head), heads in order.
std::vector<std::pair<std::string, std::size_t>> target_groups(std::span<const std::string> targets);

}  // namespace contracts::user_rules
