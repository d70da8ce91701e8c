#pragma once
// `quelt resume N|ID [--date YYYY-MM-DD] [--fork]`: reopens an earlier agent
// session in its folder.

#include "quelt_local/base/cli_grammar.h"

namespace quelt_local::cli {

// Hands the target, the date (absent when not given) and the fork flag to the
// resume command and returns its exit code.
int cmd_resume(const ParsedArgs& args);

}  // namespace quelt_local::cli
