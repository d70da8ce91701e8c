#pragma once
// The scan of POSIX command lines for commands that change, stop, remove or
// read the product itself: a changing subcommand of its own program (also run
// as a module, through wrappers, xargs and find -exec, its words guessed where
// they come from the command's input), its installer, its background agent in
// a service manager, Task Scheduler or a process killer, and its device secret
// in the Keychain or the Windows Credential Manager. Nested shell scripts and
// heredoc bodies are read again, three levels deep.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/shell_reading.h"
#include "support/regex.h"

namespace quelt_local::rules {

// Nesting levels of shell texts that are parsed; a text one level deeper is
// only searched by the free-text check.
inline constexpr int MAX_COMMAND_DEPTH = 3;

// The text that stands in for a subcommand taken from the command's input.
inline constexpr std::string_view FROM_INPUT = "<a subcommand from its input>";
// The text that stands in for a subcommand whose value the command sets only when it runs.
inline constexpr std::string_view UNKNOWN_AT_READING = "<a subcommand known only when it runs>";
// A word that changes_quelt_unknown takes for one whose value is set only when the line runs.
inline constexpr std::string_view RUNTIME_WORD = "$()";

// The reason sentence of the first command of a command line that changes,
// stops, removes or reads the product, or none. A line in Windows syntax (on
// Windows: every line) is read by the Windows test first and then as POSIX
// text as well. `depth` is the nesting level of the text (0 for a tool call's
// command). The caller cuts the command to PARSE_MAX characters.
std::optional<std::string> quelt_command_hit(std::string_view command, int depth = 0);

// The same for a tool call's line from the shell walker's reading of it:
// each text the walker read (the line and the nested texts it holds) is
// judged from its stages, none read again. A line the Windows reader read is
// judged by the Windows test first (whatever its syntax), then as POSIX text;
// a reading that a reader bound cut short falls back to reading the line
// itself (cut to PARSE_MAX characters).
std::optional<std::string> quelt_command_hit(const resources::ShellReading& reading);

// The reason of the first command among one statement's stages that changes,
// stops, removes or reads the product, or none. With `nested_read` the
// scripts the stages run are not read here: the caller judges them too (the
// walker's reading holds them as texts of their own).
std::optional<std::string> scan_stages(std::span<const resources::Stage> stages, int depth, bool nested_read = false);

// The subcommand by which the product's program, given `args`, changes the
// product, where the words may come from the command's input (`placeholder`
// as for a run command) or be known only when it runs (a variable without a
// known value, a command substitution): such words end the text in
// FROM_INPUT or UNKNOWN_AT_READING, and when the known words alone change
// nothing, "uninstall", "add" and "stop" are tried in their place.
std::optional<std::string> changes_quelt_unknown(const std::vector<std::string>& args,
                                                 const std::optional<std::string>& placeholder);

// Whether a schtasks call only queries: "/query" among its words that begin
// with "/" (letter case ignored) and none of the verbs that change tasks.
bool schtasks_read_only(std::span<const std::string> args);

namespace patterns {
// The names of the product's program and package, its background agent's
// systemd unit and its service label (each with the suffix of another data
// folder), as whole names; letter case counts.
extern const support::Regex PRODUCT_NAME;
}  // namespace patterns

}  // namespace quelt_local::rules
