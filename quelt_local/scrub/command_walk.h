#pragma once
// The walk of a shell command line for its literal values: here-document
// lines, command substitutions, here-strings and redirection targets, then
// each pipeline stage word by word (assignments, wrapper values, flag values,
// passwords, data words; the program, its flags, subcommands, place names and
// git configuration keys stay), and the commands nested in a stage (a shell's
// -c text, ssh's remote command, the words after "--"), down to MAX_DEPTH.
// A line the shell walker read is taken from its reading (its stages at every
// depth); the text itself is read only for a line no walker read.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/scrub/words.h"

namespace quelt_local::scrub {

// The package runners, package managers and project tools whose command runs
// another program are the summaries' own tables (summary::RUNNERS,
// PACKAGE_MANAGERS, PROJECT_RUNNERS).

// ssh options that take a value.
inline constexpr WordSet<22> SSH_VALUED{{"-B", "-D", "-E", "-F", "-I", "-J", "-L", "-O", "-P", "-Q", "-R",
                                         "-S", "-W", "-b", "-c", "-e", "-i", "-l", "-m", "-o", "-p", "-w"}};

// Options of git config that take no value.
inline constexpr WordSet<26> CONFIG_BOOL{{"--add",         "--bool",      "--default",    "--edit",
                                          "--get",         "--get-all",   "--get-regexp", "--global",
                                          "--includes",    "--int",       "--list",       "--local",
                                          "--name-only",   "--no-includes", "--null",     "--path",
                                          "--replace-all", "--show-origin", "--show-scope", "--system",
                                          "--unset",       "--unset-all", "--worktree",   "-e",
                                          "-l",            "-z"}};

// Nested commands are walked while their level is below this.
inline constexpr int MAX_DEPTH = 3;

using Words = std::vector<std::string>;

// The program a stage runs (found behind a package runner or a project tool)
// and the words after it. `stripped` is not empty.
std::pair<std::string, Words> program_of(const Words& stripped);

// Reads the words of one stage (without its redirections) into `found`.
void stage_values(const Words& argv, Found& found, int depth);

// Reads what the shell walker read of a command line into `found`: each
// stage it read, at every depth, in the stage's own folder (a stage's shell
// text is read here only when no walker read it), the targets of its
// redirections and its here-string, and each line of the heredoc bodies as
// free text. True when the stages leave words of the line out (the list of a
// loop the walker unrolled, which only the copies that use it show). Failures
// of the readers pass to the caller.
bool collect_reading(const resources::ShellReading& reading, Found& found);

// Reads a command text that no walker read (its first PARSE_MAX characters)
// into `found` at nesting level `depth`. Failures of the readers pass to the caller.
void collect(std::string_view command, Found& found, int depth = 0);

// Reads a nested command text, then puts back the working folder it had.
void recurse(std::string_view command, Found& found, int depth);

// Every pattern of the walk, so that a test can compile them all.
std::vector<const support::Regex*> walk_patterns();

}  // namespace quelt_local::scrub
