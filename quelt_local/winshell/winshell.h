#pragma once
// The reader of cmd.exe and PowerShell command lines.
//
// This build does not read Windows command lines yet: every such command
// yields one unresolved action saying so, which the decision pipeline treats
// like any other command it cannot read. Quoting of words for PowerShell is
// complete.

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/parse_budget.h"

namespace quelt_local::winshell {

// The reason given for a Windows command line while it is not read.
inline constexpr std::string_view NOT_READ = "Windows command lines are not read yet";

// The actions of a cmd.exe or PowerShell command line at nesting depth
// `depth`, drawing on `budget` for nested scripts. Never fails.
std::vector<resources::Action> shell_actions(std::string_view command, const resources::Context& context, int depth,
                                             resources::ParseBudget& budget);

// A word written so that PowerShell reads it back unchanged: the word itself
// when it is not empty and holds no white space, quote, backquote or any of
// ";|&<>(){}$,#^"; otherwise in single quotes, inner single quotes doubled.
std::string quote(std::string_view word);

}  // namespace quelt_local::winshell
