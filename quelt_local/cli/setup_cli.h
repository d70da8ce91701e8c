#pragma once
// `quelt setup`: the guided setup (quelt_local/onboard), given the command
// line's own operations: the init step, the sign-in, the background agent's
// and the PATH's checks, and the rules command's stamp and conflict question.

#include "quelt_local/base/cli_grammar.h"
#include "quelt_local/onboard/setup.h"

namespace quelt_local::cli {

// The operations the guided setup runs, as `quelt setup` gives them.
onboard::SetupSteps setup_steps();

// Options from_installer, yes, local_only, dry_run, agents (an unknown name
// stops the command before the gate) and upload_earlier.
int cmd_setup(const ParsedArgs& args);

}  // namespace quelt_local::cli
