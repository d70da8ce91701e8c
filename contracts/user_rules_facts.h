#pragma once
// One-line facts about risky command lines, with which the hook words a
// user-rule hit on a shell command ("deletes files recursively", "deploys the
// Fly app api-prod"), and whether a rule's past matches can be counted from
// the records this computer uploads.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_fwd.h"
#include "support/regex.h"

namespace contracts::user_rules {

// The options of the infrastructure tools that take their value as the next word.
inline constexpr std::array<std::string_view, 9> TF_VALUED = {
    "-var-file", "-state", "-lock-timeout", "-target", "-replace", "-backup", "-var", "-state-out", "-parallelism"};

// The fact of the first of the table's 33 command shapes found in the text: a
// third-person verb phrase in lower case without a full stop; absent when
// none is found (and for an absent or empty text). Runs in time about linear
// in the text: the shapes that look along the rest of a line are read so
// that no line is scanned again from every place a program name stands.
// A runaway search throws support::RegexLimitError.
std::optional<std::string> action_fact(std::optional<std::string_view> text);

// The same answer from searching the table's expressions as they stand, one
// after another; slow on long lines of many candidates (a test compares the two).
std::optional<std::string> action_fact_by_expressions(std::string_view text);

// Whether the words of an apply command around its auto-approve option name a
// saved plan: a word that is no option and no option's value.
bool saved_plan(std::string_view words);

// Whether a rule's past matches can be counted from uploads, and when they
// cannot, the sentence that says why (empty when they can).
std::pair<bool, std::string> checkable(const support::Json& rule);

// The fixed expressions of this module, for a test that compiles them all.
std::vector<const support::Regex*> fact_expressions();

}  // namespace contracts::user_rules
