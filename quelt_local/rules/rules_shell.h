#pragma once
// Small readers of shell command words that the self-protection scanners share.

#include <span>
#include <string>
#include <string_view>

namespace quelt_local::rules {

// The agents' shell tools: Claude Code's, then Codex's.
inline constexpr std::string_view SHELL_TOOLS[] = {"Bash",  "PowerShell",    "shell",
                                                   "local_shell", "exec_command", "unified_exec"};
// Cursor's event before a shell command runs.
inline constexpr std::string_view SHELL_EVENT = "beforeShellExecution";

// True when a call runs a shell command: its tool is one of SHELL_TOOLS or
// its event is SHELL_EVENT. The agent does not change the answer.
bool shell_tool(std::string_view tool, std::string_view agent, std::string_view hook);

// The subcommand a git command runs, lower-cased, given the words after "git":
// leading "-C <path>" and "-c <name=value>" pairs are passed over; any other
// option (--no-pager, -Crepo, --git-dir=x) is taken as the subcommand itself.
// Empty when no word is left.
std::string git_subcommand(std::span<const std::string> args);

}  // namespace quelt_local::rules
