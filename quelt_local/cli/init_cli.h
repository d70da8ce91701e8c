#pragma once
// `quelt init`: puts the program in place for the current user in one pass,
// without asking anything. It merges the program's hook entries into each
// chosen agent's hook file (after a backup), creates the settings file when
// there is none and the local log, registers and starts the background agent,
// then runs the doctor's checks on every agent it hooked and ends with a
// verdict. With --dry-run it shows a unified diff per agent file and what else
// it would create, and changes nothing.

#include <optional>
#include <string>
#include <vector>

#include "quelt_local/base/cli_grammar.h"
#include "quelt_local/doctor/checks.h"
#include "quelt_local/install/install.h"

namespace quelt_local::cli {

// The options of `quelt init`; the guided setup builds its own.
struct InitOptions {
    std::optional<std::string> agents;  // comma-separated agent names; none or empty: the agents found
    bool dry_run = false;               // show what would change, write nothing
    bool no_service = false;            // leave the background agent alone
    bool force = false;                 // write an agent's read-only settings file too
};

// The agents an --agents value names: split at commas, trimmed, lower-cased,
// empty pieces dropped, a repeated name kept once at its first place. None for
// no value or an empty one. A name that is not a supported agent stops the
// command (ExitRequest): "quelt: unknown agent(s) <names>; choose from claude,
// cursor, codex" on standard error, exit 1.
std::optional<std::vector<std::string>> agents_option(const std::optional<std::string>& value);

// The unified diff of one planned change of an agent file: the bytes the file
// holds now against the bytes that will be written, "--- <path> (now)",
// "+++ <path> (after)" and the hunks; empty when nothing changes.
std::string change_diff(const install::Change& change);

// Runs `quelt init`, writing every line through `out` (none: standard output):
// one line per agent (hooks written, unchanged, or NOT installed and why).
// Returns 0, or 1 when anything failed or no agent was hooked. A file-system
// error while writing the settings or the install state, or while making the
// checks' temporary folders, ends the command (ExitRequest: "quelt: " and its
// message, exit 1); what was written before stays.
int cmd_init(const InitOptions& options, const checks::LineWriter& out = {});

// The command line's entry: fields agents, dry_run, no_service and force.
int cmd_init(const ParsedArgs& args);

}  // namespace quelt_local::cli
