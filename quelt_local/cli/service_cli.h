#pragma once
// The commands that look after the program's own installation: `quelt service`
// (stop or start the registered background agent).

#include "quelt_local/cli/cli_grammar.h"

namespace quelt_local::cli {

// `quelt service stop|start`: successes on standard output, failures on
// standard error with "quelt: " and the exit code 1. The agent stays registered.
int cmd_service(const ParsedArgs& args);

}  // namespace quelt_local::cli
