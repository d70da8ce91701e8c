#pragma once
// The commands that look after the program's own installation: `quelt update`
// (check for a newer release and install it), `quelt service` (stop or start
// the registered background agent) and `quelt agent` (the agent itself).

#include "quelt_local/base/cli_grammar.h"

namespace quelt_local::cli {

// `quelt update [--check]`: says what is installed and what is latest, and
// installs a newer release where this copy can be updated in place, then
// starts a registered background agent again. Prints only to standard output.
int cmd_update(const ParsedArgs& args);

// `quelt service stop|start`: successes on standard output, failures on
// standard error with "quelt: " and the exit code 1. The agent stays registered.
int cmd_service(const ParsedArgs& args);

// `quelt agent [--once] [--headless]`: runs the background agent; its result.
int cmd_agent(const ParsedArgs& args);

}  // namespace quelt_local::cli
