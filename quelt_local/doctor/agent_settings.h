#pragma once
// The agents' own settings that keep the program's hooks from running although
// they stand in the hook file: Claude Code's `disableAllHooks` in the user's
// and the project's settings files; Codex's feature switches, inline copies of
// the program's hooks in ~/.codex/config.toml, and a Codex too old for hooks.
// Every file is only read; one that can't be read sets nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/doctor/checks.h"
#include "quelt_local/doctor/preflight.h"
#include "support/json_fwd.h"

namespace quelt_local::checks {

// The first Codex version (major, minor) that runs hooks.
inline constexpr std::pair<int, int> CODEX_MIN = {0, 114};
// Seconds `codex --version` may take.
inline constexpr double CODEX_VERSION_TIMEOUT = 10.0;

// The nearest folder from `start` upwards that holds an entry ".git", links
// resolved; none when the search reaches the home folder or the file
// system's root first (neither is ever taken).
std::optional<std::filesystem::path> git_root(const std::filesystem::path& start);

// Whether the JSON settings file at `path` sets "disableAllHooks" to the JSON
// literal true; a missing or unreadable file, or one that is no JSON object, does not.
bool disables(const std::filesystem::path& path);

// Problems for `disableAllHooks: true` in the user's Claude Code settings (one
// finding for both files) and in each project settings file of the git
// repository holding `cwd` (none: the current folder).
std::vector<Check> check_claude_scopes(const std::optional<std::filesystem::path>& cwd = std::nullopt);

// ~/.codex/config.toml as a JSON object, tables in the file's order; an empty
// object when it is missing, unreadable or not TOML.
support::Json codex_toml();

// The events of config.toml's [hooks] whose groups hold one of the program's
// handlers, each once, in the file's order.
std::vector<std::string> codex_inline_quelt_hooks();

// Findings on Codex's feature switches, the program's hooks inline in
// config.toml, and the version of the `codex` found on the PATH.
std::vector<Check> check_codex_config(const Runner& runner = {});

}  // namespace quelt_local::checks
