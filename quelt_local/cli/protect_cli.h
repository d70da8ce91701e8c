#pragma once
// The `quelt protect` command: the user's protected paths in local.yaml,
// listed, added, removed and excepted, and what protection would do to one
// path or shell command (nothing is run). The changes go through the settings'
// locked read-modify-write, so two changes made at the same time are both kept.

#include "quelt_local/base/cli_grammar.h"

namespace quelt_local::protect_cli {

// Runs one parsed `quelt protect` command (field `protect_cmd`: list or ls,
// add, rm or remove, except, check; none means list) and returns its exit
// code. Everything it reports goes to standard output: 1 for settings that
// cannot be read ("config error: ...") and for removing what is not there, 2
// for an empty glob, 0 otherwise (every outcome of `check` included). A
// failure to write the settings is one line on standard error and 1.
int cmd_protect(const cli::ParsedArgs& args);

}  // namespace quelt_local::protect_cli
