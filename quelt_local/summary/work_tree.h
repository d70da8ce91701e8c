#pragma once
// How many work-tree entries a shell command changed: whether a call is a
// command that may change many files (installs, generators, formatters,
// fixers, snapshot updates, in-place edits), a snapshot of the repository's
// status, and the count of new status lines between two snapshots.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/call/hook_call.h"

namespace quelt_local::summary {

// Status lines kept of one snapshot.
inline constexpr std::size_t MAX_TREE_LINES = 5000;
// Seconds the status run may take.
inline constexpr double TREE_TIMEOUT = 1.5;
// The local log's meta key of a snapshot taken before a call (followed by its request id).
inline constexpr std::string_view TREE_META = "tree:";

// The characters of one command's words searched for a file changer: its
// program, subcommand and options stand first.
inline constexpr std::size_t STAGE_SEARCHED = 1024;

// Whether `call` is a shell call whose command may change many files (each
// command the walker read, its words up to STAGE_SEARCHED characters).
bool changes_files(const hook::HookCall& call);

// The porcelain status lines of the repository that holds `cwd` (at most
// MAX_TREE_LINES; empty for a clean tree); absent outside a repository, when
// git cannot give a status in time, or when the repository's own
// configuration names programs that a status run would start (clean or
// process filters) or includes other files.
std::optional<std::vector<std::string>> tree_state(std::string_view cwd, double timeout = TREE_TIMEOUT);

// The number of distinct lines of `after` that are not in `before`.
std::size_t changed_count(const std::vector<std::string>& before, const std::vector<std::string>& after);

}  // namespace quelt_local::summary
