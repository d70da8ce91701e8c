#pragma once
// Validation of user rules. Every rule passes here before it is stored or
// compiled; a rule that passes comes out in one canonical form (known keys
// only, case folded where it carries no meaning, white space trimmed, repeats
// dropped, defaults filled in, targets rewritten for the matcher). A rule that
// fails is refused with support::ValueError carrying one short message for the
// user; the checks run in a fixed order and stop at the first problem.
//
// The canonical rule, keys in this order (those in brackets only when set):
// id, name, effect, agents, kind, verbs, targets, [force], [unless_asked],
// [source], rev, [updated_at], [updated_via]. A removed rule is a tombstone:
// id, deleted (true), then rev, updated_at, updated_via as far as given.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"

namespace contracts::user_rules {

// The keys a rule may have.
inline constexpr std::string_view RULE_KEYS[] = {"agents",       "deleted", "effect",      "force",   "id",
                                                 "kind",         "name",    "rev",         "source",  "targets",
                                                 "unless_asked", "updated_at", "updated_via", "verbs"};

// The canonical form of one rule (a new value; the input is not changed).
// With `need_id` false, a rule whose id is absent or null gets a new one.
support::Json validate_rule(const support::Json& rule, bool need_id = true);

// The canonical forms of a rule list, in order. A bad rule is refused with its
// position ("rule 3 (No force pushes): ..."); so are an id used twice and
// more than MAX_RULES live rules.
support::Json validate_rules(const support::Json& rules);

// A list field as texts: absent or null is empty, one text is a list of one;
// entries trimmed, blank ones skipped, repeats dropped; at most `limit`
// entries of at most `each` characters.
std::vector<std::string> string_list(const support::Json* value, std::string_view field, std::size_t limit,
                                     std::size_t each);

// The canonical form of one typed target (trimmed, not empty) of a rule kind.
std::string clean_target(std::string_view kind, std::string_view target);

// The part before the first "/" in lower case, the rest as it stands
// ("AWS:S3/MyBucket" gives "aws:s3/MyBucket").
std::string fold_head(std::string_view target);

// An MCP target's segments: the server in lower case, the tool as it stands,
// later segments in lower case ("Tracker/Create_Issue/X" gives
// "tracker/Create_Issue/x").
std::string fold_mcp(std::string_view target);

// Checks `rev`, `updated_at` and `updated_via` of `rule` and stores them into `out`.
void bookkeeping(support::Json& out, const support::Json& rule);

// The texts of a list field of a rule, in order (none when the field is
// absent or no list; entries that are no text are left out).
std::vector<std::string> rule_texts(const support::Json& rule, std::string_view key);

// Whether a validated rule is a tombstone.
bool is_tombstone(const support::Json& rule);

}  // namespace contracts::user_rules
