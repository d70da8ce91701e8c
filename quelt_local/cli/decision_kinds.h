#pragma once
// What decided a recorded action (today::Decider, read from who judged it):
// `quelt log` labels each call by it and `quelt why` explains each kind in
// its own way.

#include <string>
#include <string_view>

#include "quelt_local/base/sqlite.h"
#include "quelt_local/today/log_words.h"
#include "support/json_fwd.h"

namespace quelt_local::cli {

using today::Decider;

// The kind of decision an action row records (today::decider_of of its `judged_by`).
Decider decider_of(const sqlite::Row& row);

using today::decider_label;

// The name of the user rule that decided the row: the name its detail record
// gives the rule of its judge's id, else the id itself.
std::string deciding_rule_name(const sqlite::Row& row, const support::Json& detail);

}  // namespace quelt_local::cli
