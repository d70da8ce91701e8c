#pragma once
// Agent tool names by kind, shell command classes and outcome words of the day
// view. The tool-name sets are exact, case-sensitive names as the agents report
// them. A command line sorts into at most one of five classes that the day
// view singles out: destructive commands, deploys and publishes, pull-request
// and issue work, pushes, commits. A stored outcome line ("exit 2; 3 tests
// failed") reads as a few words. All pure functions over fixed tables; the
// patterns compile on first use.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"

namespace support {
class Regex;
}

namespace quelt_local::today {

using support::Json;

// ---- Tool names ---------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 8> SHELL_TOOLS{
    "Bash", "PowerShell", "Shell", "shell", "local_shell", "exec_command",
    "beforeShellExecution", "afterShellExecution"};
inline constexpr std::array<std::string_view, 9> EDIT_TOOLS{
    "Edit", "MultiEdit", "Write", "NotebookEdit", "edit", "write",
    "apply_patch", "str_replace_editor", "afterFileEdit"};
inline constexpr std::array<std::string_view, 5> READ_TOOLS{"Read", "NotebookRead", "read_file", "view",
                                                            "beforeReadFile"};
inline constexpr std::array<std::string_view, 7> SEARCH_TOOLS{"Grep", "Glob", "LS", "grep", "glob", "find", "list_dir"};
inline constexpr std::array<std::string_view, 4> WEB_TOOLS{"WebFetch", "WebSearch", "web_fetch", "web_search"};
inline constexpr std::array<std::string_view, 3> SPAWN_TOOLS{"Task", "Agent", "spawn_agent"};
// Tools that the action phrases pass over.
inline constexpr std::array<std::string_view, 7> QUIET_TOOLS{
    "BashOutput", "KillBash", "KillShell", "TodoRead", "TodoWrite", "ExitPlanMode", "update_plan"};
// Hook events under which any recorded call is a shell command.
inline constexpr std::array<std::string_view, 2> SHELL_HOOKS{"beforeShellExecution", "afterShellExecution"};

// True when `name` is a text and one of `names`.
bool is_one_of(std::span<const std::string_view> names, const Json& name);

// True when the action entry is a shell command: its `tool` is a shell tool,
// or its `hook` (when present) a shell hook event.
bool is_shell(const Json& entry);

// ---- Command classes --------------------------------------------------------------------

inline constexpr std::string_view DESTRUCTIVE = "destructive";
inline constexpr std::string_view DEPLOY = "deploy";
inline constexpr std::string_view PR = "pr";
inline constexpr std::string_view PUSH = "push";
inline constexpr std::string_view COMMIT = "commit";

// One class and the pattern that must match at the start of a segment.
struct ShellClass {
    std::string_view name;
    const support::Regex* pattern;
};

// The classes in the order they are tried; the first that fits wins.
std::span<const ShellClass> shell_classes();
// The pattern of a git commit ("git", later "commit", no ; & | between).
const support::Regex& commit_pattern();

// The pieces of a command line between "&&", "||", ";", "|" and line breaks
// (quotes not respected; a single "&" does not split), blank pieces dropped,
// each with blanks and brackets trimmed from both ends and its leading
// wrappers (sudo, npx, env, NAME=value, pnpm dlx ...) removed.
std::vector<std::string> segments(std::string_view command);

// The class of a command line: the first class whose pattern matches at the
// start of any segment; destructive also when a SQL drop or truncate stands
// anywhere in the line. Nothing for a line of no class.
std::optional<std::string_view> shell_class(std::string_view command);

// ---- Outcome words ------------------------------------------------------------------------

// "N packages ok, M failed" with the nouns counted ("1 package ok, 1 package
// failed", zero counts left out); any other part unchanged.
std::string readable(std::string_view part);

// The outcome line of a tool call in a few words: its parts other than the
// exit code, readable and joined by ", ", with " (exit N)" when the code is not
// 0 and no part says it failed; "failed (exit N)" for a failing code alone;
// empty when there is nothing worth saying.
std::string result_label(const Json& outcome);

}  // namespace quelt_local::today
