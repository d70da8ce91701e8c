#pragma once
// Small readers of shell command lines that the self-protection scanners
// share: whether a call is a shell command, the subcommand of git, the logical lines of a POSIX text, the text
// a pipeline feeds into a shell, and the commands one stage really runs
// (through wrappers, xargs and find -exec).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/resources/heredocs.h"
#include "quelt_local/resources/lexer.h"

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

// The logical lines of a POSIX shell text, in order, without blank ones. A
// newline outside quotes ends a line unless the line so far ends (trailing
// white space aside) in "&&", "||" or "|"; a backslash before a newline joins
// the lines with one blank; inside quotes nothing is special but the closing
// quote, and an unclosed quote runs to the end of the text. Semicolons and
// "#" cut nothing. Lines keep their own leading and trailing white space.
std::vector<std::string> shell_statements(std::string_view text);

// A command line with its heredoc bodies taken out.
struct CommandBodies {
    std::string clean;                // the text without the bodies
    std::vector<std::string> bodies;  // the bodies, in order
    resources::HeredocData data;      // the bodies that are only data
};

// The command's heredoc bodies taken out, when it holds "<<". A text the
// heredoc reader fails on is kept whole, without bodies.
CommandBodies heredoc_bodies(std::string_view command);

// The reason of a self-protection finding in the text that the stages before
// `index` feed into the shell at `index` through plain pipes ("|"), nearest
// stage first and one line each, written escapes \n, \t and \r read as
// blanks: a run of the product that changes it or of its installer, as the
// free-text check finds it; a mere mention of the product's files is none.
std::optional<std::string> piped_shell_hit(std::span<const resources::Stage> stages, std::size_t index);

// ---- Commands a stage runs ---------------------------------------------------------------------

// A command as it will run, and what stands in it for the items taken from
// the command's input: none (no words from input), the empty text (items
// appended after the last word) or a placeholder put into every word that
// holds it.
struct RunCommand {
    std::vector<std::string> argv;
    std::optional<std::string> placeholder;

    bool operator==(const RunCommand&) const = default;
};

// Levels of xargs and find -exec seen through; deeper commands are taken as
// they stand, wrappers stripped.
inline constexpr int MAX_UNWRAP_DEPTH = 8;

// The commands one stage runs, in order: its own command with its wrapper
// programs stripped, followed by the commands its find -exec options run
// ("{}" their placeholder); a leading xargs (after wrappers) is replaced by
// the command it runs, with its placeholder. An xargs with no command is
// itself the one command.
std::vector<RunCommand> runs(const std::vector<std::string>& argv,
                             const std::optional<std::string>& placeholder = std::nullopt, int depth = 0);

// The command that xargs runs, given the words after "xargs", and its
// placeholder: the empty text unless -I, -J, -i or --replace set one.
std::pair<std::vector<std::string>, std::string> xargs_command(std::span<const std::string> args);

}  // namespace quelt_local::rules
