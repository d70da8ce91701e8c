#pragma once
// The `quelt rules` command: its branch of the command line and its handler.

#include "quelt_local/cli/cli_grammar.h"

namespace quelt_local::rules_cli {

// Adds the subcommand `rules`, with all its actions and options, to the
// top-level subcommand set. The chosen action goes to the field `rules_cmd`.
void add_parser(cli::SubcommandSet& subcommands);

// Runs one parsed `quelt rules` command and returns its exit code.
int cmd_rules(const cli::ParsedArgs& args);

}  // namespace quelt_local::rules_cli
