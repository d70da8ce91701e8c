#pragma once
// The one-line summary of one tool call: a shell command line (a Windows one
// by its tool and first word), an apply_patch with the CI checks it weakens,
// a file read or write (and a secret written), a search, a web fetch or
// search, a helper agent, an MCP call with its hosts, places, numbers and
// statement kinds; any other tool by its name.

#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/call/hook_call.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::summary {

// Tools that run a shell command.
inline constexpr std::string_view SHELL_TOOLS[] = {"Bash",         "shell",        "local_shell", "exec_command",
                                                   "unified_exec", "PowerShell",   "beforeShellExecution"};

// A file tool or file event and the head of its summary.
struct FileTool {
    std::string_view key;
    std::string_view head;
};
inline constexpr FileTool FILE_TOOLS[] = {
    {"Read", "Read"},          {"NotebookRead", "Read"},       {"Write", "Write"},
    {"Edit", "Edit"},          {"MultiEdit", "Edit"},          {"NotebookEdit", "NotebookEdit"},
    {"beforeReadFile", "Read"}, {"beforeTabFileRead", "Read"}, {"afterFileEdit", "Edit"}};

// Strings of an MCP call's arguments looked at.
inline constexpr std::size_t MAX_MCP_STRINGS = 50;

inline constexpr std::string_view SECRET_WRITTEN = "writes a secret literal";
inline constexpr std::string_view SECRET_IN_ARGUMENTS = "secret in arguments";

bool is_shell_tool(std::string_view tool);

// The summary of `call`, tidied; absent when there is none or when anything
// fails while it is made.
std::optional<std::string> for_call(const hook::HookCall& call, const resources::Context& context);

}  // namespace quelt_local::summary
