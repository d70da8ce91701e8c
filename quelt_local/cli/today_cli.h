#pragma once
// `quelt today [--date YYYY-MM-DD] [--session N] [--turn N] [--all] [--diff N]`:
// the day view report.

#include "quelt_local/base/cli_grammar.h"

namespace quelt_local::cli {

// Hands the date and the diff (absent when not given), the session, the turn
// and the --all flag to the today command and returns its exit code.
int cmd_today(const ParsedArgs& args);

}  // namespace quelt_local::cli
