#pragma once
// `quelt why N`: one recorded decision explained in plain words (what the
// agent did or tried, when, under which task, why it was allowed, asked about
// or blocked, and the commands that would change that next time), or with
// --details every stored field of the record. Reads the local log and the
// rules file only; never creates the log.

#include <cstdint>
#include <string>

#include "quelt_local/base/cli_grammar.h"
#include "quelt_local/doctor/checks.h"

namespace quelt_local::cli {

// A stored time as "7 Mar at 14:05": day without a leading zero, English
// month abbreviation, local hours and minutes.
std::string day_and_time(double ts);

// Exit code 0 when the action was explained; 1 without a local log or an
// action of that number.
int cmd_why(std::int64_t action_id, bool details, const checks::LineWriter& out = {});
int cmd_why(const ParsedArgs& args);

}  // namespace quelt_local::cli
