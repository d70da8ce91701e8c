#pragma once
// One absolute, normalised form for every spelling of a path: relative to the
// working folder, home-relative (~, $HOME, ${HOME}, ~user), Windows drive and
// network-share paths with either slash, /c/... drive paths and
// extended-length paths.

#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// The absolute normal form of `path` as the tool call of `context` means it.
std::string abspath(std::string_view path, const Context& context);

// A folder name that abspath joins to a normal folder as it stands: letters,
// digits, ".", "_" and "-", other than "." and "..".
bool plain_name(std::string_view word);

// The normal form of a Windows-style or POSIX-style path: forward slashes, an
// upper-case drive letter and a rooted remainder for drive paths, otherwise
// the POSIX normal form (which keeps a leading "//" and relative paths relative).
std::string win_norm(std::string_view path);

// A Windows absolute path: a letter, ":" and a slash or backslash, followed by
// more; or a text that begins with two backslashes.
bool is_win_abs(std::string_view path);

// The POSIX normal form: "." for the empty text, exactly two leading slashes
// kept, "." and empty pieces dropped, ".." folded.
std::string posix_norm(std::string_view path);

// The part of the path after a home prefix ("${HOME}", "$HOME", "~") when
// that part is empty or begins with "/"; absent otherwise.
std::optional<std::string> home_rest(std::string_view path);

// The expansion of "~name" or "~name/rest" through the account database;
// absent for an unknown name, a name with other characters than letters,
// numerics, ".", "_" and "-", and always on Windows.
std::optional<std::string> user_home(std::string_view path);

}  // namespace quelt_local::resources
