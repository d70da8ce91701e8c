#pragma once
// Whether the program runs as its built executable, and where that executable lies.

#include <optional>
#include <string>
#include <string_view>

namespace quelt_local::runtime {

// The file names by which the program recognises its own executable (letter case counts).
inline constexpr std::string_view EXECUTABLE_NAMES[] = {"quelt", "quelt.exe"};

// True when the program runs as its built executable. This build always does.
bool frozen();

// The absolute path of the program's own executable, or nothing: the process's
// executable when it is named quelt, else the first command-line argument looked
// up as a command (along PATH for a bare name) when that is named quelt, else the
// process's executable whatever its name. Never fails.
std::optional<std::string> running_binary();

// The process's first command-line argument ("" when there is none).
std::string first_argument();

// The same choice from given facts, for tests and for callers that know them:
// `executable` the path the platform reports for the running process (may be
// missing), `argument` the first command-line argument, `search_path` the value
// of PATH, `current_folder` the folder relative paths are taken from.
std::optional<std::string> locate_binary(const std::optional<std::string>& executable, std::string_view argument,
                                         std::string_view search_path, std::string_view current_folder);

// The platform's command search for `name` with this process's PATH: a name
// with a folder part is taken where it stands, a bare name is looked for in
// each PATH folder in turn. The path found (as PATH spells it) when it is an
// executable regular file, else "". No shell is involved.
std::string find_program(std::string_view name);

// `path` joined to `current_folder` when relative, then normalised as text ("."
// and ".." resolved, separators unified); links are not followed.
std::string make_absolute(std::string_view path, std::string_view current_folder);

}  // namespace quelt_local::runtime
