#pragma once
// Yes-or-no checks of the self-protection guard on the command text of a
// shell tool call (shell_tool, in rules_shell.h, tells such a call): whether code that a
// POSIX line runs names the product's data folder, whether a Windows line
// touches it other than by a plain read or listing, whether a file is one of
// the product's private files, and whether a command runs its installer.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/regex.h"

namespace quelt_local::rules {

// Whether a POSIX command line runs code that names one of `roots` (or any
// user's default data folder) as mentions_root finds it: a statement run by a
// code runner or shell (also behind xargs and find -exec), a heredoc body fed
// to such a runner, or a heredoc body that substitutes a command. `home` is
// the normalised home folder, `fold` whether case is ignored.
bool mentions_root_in_code(std::string_view command, std::span<const std::string> roots, std::string_view home,
                           bool fold = false);

// Whether a cmd.exe or PowerShell line names one of `roots` (or any user's
// default data folder) in a statement that names a private file or whose
// program is not a plain reader (cat, dir, Get-Content, ...). Statements are
// cut at ";", newlines, "||", "&&" and "|", quotes not regarded.
bool mentions_root_windows(std::string_view command, std::span<const std::string> roots, std::string_view home,
                           bool fold = false);

// Whether a file is one of the product's private files: the device file, the
// local log database with its "-wal" and "-shm" companions, egress.key,
// objective.key, or any name ending in ".key", ".secret" or ".db" (letter case
// ignored); a name with wildcards when it can name one of them. With
// `settings_private`, the settings file local.yaml as well: it is private
// while it holds the user's model API key.
// False for an empty path.
bool private_file(std::string_view path, bool settings_private = false);

// Whether one command runs the product's installer: a word of `args` holds
// its address, and the program (its lower-cased base name) neither only shows
// text without substituting a command nor is a git subcommand that only
// records or shows text.
bool runs_installer(std::string_view prog, std::span<const std::string> args);

// The base name of a path or program word: after its last slash or
// backslash, a leading drive letter and its colon dropped.
std::string_view base_name(std::string_view word);

// Every fixed pattern of these checks, for the test that compiles them all.
std::vector<const support::Regex*> code_patterns();

}  // namespace quelt_local::rules
