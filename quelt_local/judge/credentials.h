#pragma once
// Credential paths: whether a path names a file or folder that holds keys,
// tokens, passwords, browser logins, cloud or cluster logins or the coding
// agents' own logins, from the path text alone (no file is opened). Also the
// small path relations that the judge's other path tests share: a path
// relative to a base folder, the path pairs with links resolved, the
// platform's case rule and the real path of a path.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/reading_memory.h"

namespace quelt_local::judge {

// True when the path names a credential file or folder for the user's home
// folder `home` (which may be empty). Windows forms (in the path or in the
// home) are tested case-folded with the Windows tables; POSIX forms compare
// exactly, except the agents' logins, which follow the platform's case rule.
bool is_credential_path(std::string_view path, std::string_view home);

// True when the path is one of the coding agents' login files, or lies in one
// of their login folders, under `home`. `fold` absent: the platform's rule.
bool is_agent_credential(std::string_view path, std::string_view home, std::optional<bool> fold = std::nullopt);

// The path relative to `base`: empty when the path is the base itself, absent
// when it is neither the base nor below it, or when the path or the base is
// empty. With `fold` both are case-folded first and the result is taken from
// the folded path. Nothing is normalised (".", ".." and a trailing "/" stay).
std::optional<std::string> rel_under(std::string_view path, std::string_view base, bool fold);

// The case rule to use: a given one unchanged, an absent one the platform's
// (true on Windows and macOS).
bool folds(std::optional<bool> fold);

// The real path: made absolute against the current folder, normalised, with
// symbolic links followed as far as the path exists (it need not exist).
// Throws std::system_error when the file system refuses a lookup and
// support::ValueError for a path holding a NUL character.
std::string realpath(std::string_view path);

// Held by the hook around the judging of one call's actions: while it lives,
// realpath asks the file system once whether each path is a link (and where
// it leads), so that many actions in one folder cost one look each.
struct LinkMemory;
using LinkMemoryScope = resources::ReadingMemory<LinkMemory>;

// realpath, worked out at most once per process for each exact text. Errors
// reach the caller and nothing is kept for that text.
std::string realpath_cached(std::string_view path);

// One (path, base) pair of `pairs`; an absent base is the empty text.
struct PathPair {
    std::string path;
    std::string base;
    friend bool operator==(const PathPair&, const PathPair&) = default;
};

// The pair of real paths (the base resolved only when non-empty), when it
// differs from the given pair and both resolve; absent otherwise.
std::optional<PathPair> real_pair(std::string_view path, std::string_view base);

// The pairs in order: the given pair, then the pair of real paths when it
// differs. Resolves at once; prefer any_pair when the first pair may do.
std::vector<PathPair> pairs(std::string_view path, std::string_view base);

// Calls `test` with the given pair and, only when that gives false, with the
// pair of real paths (when it differs and resolves); true as soon as `test` is.
template <typename Test>
bool any_pair(std::string_view path, std::string_view base, Test&& test) {
    if (test(PathPair{std::string(path), std::string(base)})) return true;
    const std::optional<PathPair> real = real_pair(path, base);
    return real && test(*real);
}

namespace detail {
// The case-folded copy of a table, built once per distinct table and kept.
const std::vector<std::string>& folded_table(std::span<const std::string_view> table);
}  // namespace detail

}  // namespace quelt_local::judge

namespace quelt_local::resources {
extern template class ReadingMemory<judge::LinkMemory>;
}  // namespace quelt_local::resources
