#pragma once
// The per-stage dispatcher: the words of one shell stage to its file, exec,
// git, cloud, network, secret-store and other actions.

#include <optional>
#include <string>
#include <vector>

#include "quelt_local/resources/migrations.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// The actions of one stage's words (wrappers and assignments still in front)
// in the stage's own context; possibly empty. `depth` is the nesting level of
// the text the stage belongs to: 0 for the agent's own command line. A nested
// shell script goes back to the walker one level deeper and is charged to the
// active parse budget; a cmd.exe or PowerShell stage goes to the Windows
// shell parser. Catches nothing: a failure of a builder reaches the caller.
std::vector<Action> stage_actions(const std::vector<std::string>& argv, const Context& context, int depth);

// The script a stage runs one level deeper, as the walker reads it, given
// the words from the program that runs (wrappers stripped): a shell's -c
// script (options before and after -c, "--"), the -c or --command script of
// su, runuser, flock and script, nix-shell's --run or --command script, the
// words eval joins, or a launcher's script (watch's command, see
// launcher_script). None for any other program.
// The only reader of such scripts: every guard that follows nested scripts asks it.
std::optional<std::string> stage_script(const std::vector<std::string>& argv);

// The same, for a caller that has already stripped the wrappers: `stripped`
// is strip(argv).
std::vector<Action> stage_actions(const std::vector<std::string>& argv, const std::vector<std::string>& stripped,
                                  const Context& context, int depth);

// The actions of a command that a stage at `depth` runs as words, read one
// level deeper as a stage of its own and kept in the line's reading, with
// one unresolved action more when that command cannot be read.
std::vector<Action> carried_command_actions(const std::vector<std::string>& words, const Context& context,
                                            int depth);

}  // namespace quelt_local::resources
