#pragma once
// The reader of cmd.exe and PowerShell command lines: one text to the same
// actions the POSIX reader makes, read against a modelled Windows computer
// built from the call's context (its home and current folders, its path-valued
// environment variables), never the real one. Commands with a handler of
// their own are read by it, harmless commands are one run on the current
// folder, any other program goes to the POSIX reader, and script text nested
// in a command is read one level deeper. What cannot be seen through becomes
// an unresolved action with a reason in plain words.

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/parse_budget.h"

namespace quelt_local::winshell {

// The actions of a cmd.exe or PowerShell command line at nesting depth
// `depth` (0 for the agent's own command), drawing on `budget`, which every
// reading of one outermost command shares, for nested scripts. Catches
// nothing: a failure (a search that runs away) reaches the shell-command
// entry, and so does an overrun of the hook's time budget.
std::vector<resources::Action> shell_actions(std::string_view command, const resources::Context& context, int depth,
                                             resources::ParseBudget& budget);

// A word written so that PowerShell reads it back unchanged: the word itself
// when it is not empty and holds no white space, quote, backquote or any of
// ";|&<>(){}$,#^"; otherwise in single quotes, inner single quotes doubled.
std::string quote(std::string_view word);

}  // namespace quelt_local::winshell
