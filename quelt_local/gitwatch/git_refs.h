#pragma once
// What the git watcher reads of a repository, from its files alone and never
// by starting git: the branch HEAD names and the commit it leads to, the
// reflogs of the remote-tracking branches, and the resource address of a
// branch on a remote. Every file is read with the bounded regular-file reader
// (a named pipe or device planted in a repository is never opened); a file
// that cannot be read counts as missing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelt_local::gitwatch {

// Characters read of a loose ref file and of HEAD.
inline constexpr std::size_t MAX_REF_CHARS = 4096;
// Characters read of packed-refs.
inline constexpr std::size_t MAX_PACKED_REFS_CHARS = 4000000;

// The first `limit` characters of a regular file, decoded as UTF-8 with
// undecodable bytes replaced and CR LF and CR read as LF; absent when it cannot
// be opened or read.
std::optional<std::string> read_text(const std::string& path, std::size_t limit = MAX_REF_CHARS);

// The commit id the reference `ref` (such as refs/heads/main) names: its loose
// file in `git_dir`, then in `common` (a file of white space only is passed
// over; the text is trimmed, a symbolic "ref: " text is returned as it
// stands), then its line in the common folder's packed-refs; absent when none.
std::optional<std::string> resolve(std::string_view git_dir, std::string_view common, std::string_view ref);

// What HEAD names: the local branch (absent unless HEAD is "ref: refs/heads/…")
// and the commit id it leads to (for a detached HEAD, the text of HEAD; absent
// when HEAD is empty, missing or names a ref without a commit).
struct Head {
    std::optional<std::string> branch;
    std::optional<std::string> sha;
    bool operator==(const Head&) const = default;
};
Head head(std::string_view git_dir, std::string_view common);

// The resource address of `branch` on `remote`: "git:" and the scope of the
// remote URL's host with the URL's path segments, or, when the remote has no
// URL or the URL no host, "git:" and the scope of the remote's name; then the
// branch's "/"-separated pieces as segments (empty pieces dropped).
std::string address(std::string_view common, std::string_view branch, std::string_view remote = "origin");

// The reflog files of the remote-tracking branches (below logs/refs/remotes
// of the common folder), each with its remote-tracking name (its path below
// that folder with "/" separators, such as origin/feature/x), in the order a
// top-down walk meets them: a folder's own files before its subfolders', links
// to folders not followed. A missing or unreadable folder yields nothing.
using Reflogs = std::vector<std::pair<std::string, std::string>>;
Reflogs reflogs(std::string_view common);

}  // namespace quelt_local::gitwatch
