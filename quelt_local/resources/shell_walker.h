#pragma once
// The shell command walker: one agent command line to the actions of all its
// stages, with their redirections, nested scripts, substitutions, heredocs,
// secret variables and installs, within the parse budget. The entry point
// never fails: a command that cannot be read yields one unresolved action
// that says why. A budget overrun of the hook (support::BudgetExceeded)
// passes through uncaught.

#include <optional>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/parse_budget.h"

namespace quelt_local::resources {

// The actions of a command line. `shell` is the shell word the tool names
// ("bash", "posix", "powershell", "cmd", "windows" or absent); `depth` is the
// nesting depth, 0 for the agent's own command. A blank command gives none.
std::vector<Action> shell_actions(std::string_view command, const Context& context, int depth = 0,
                                  std::optional<std::string_view> shell = std::nullopt);

// The walker behind shell_actions, drawing on `budget`; readers of nested
// POSIX scripts call it with their depth plus one and the shell word "posix".
std::vector<Action> walk_shell(std::string_view command, const Context& context, int depth, ParseBudget& budget,
                               std::optional<std::string_view> shell = std::nullopt);

// Whether a command line shows cmd.exe or PowerShell syntax.
bool windows_syntax(std::string_view command);

// Whether a command line goes to the Windows shell parser.
bool use_windows(std::string_view command, std::optional<std::string_view> shell);

}  // namespace quelt_local::resources
