#pragma once
// Checking one action of a tool call against the protected entries: every
// form of its path (expanded when it is a pattern, with its real paths) is
// matched, and the worst finding is kept: a touch, a listing of a block
// entry, or a reach into a folder that holds an entry.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/config/config.h"
#include "quelt_local/protect/records.h"
#include "quelt_local/protect/rules.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::protect {

// The most paths one pattern path stands for.
inline constexpr std::size_t MAX_EXPANSIONS = 50;
// The most folder entries one expansion reads.
inline constexpr std::size_t MAX_WALK_ENTRIES = 10000;

// The paths a pattern path stands for, and whether the entry cap cut the walk.
struct Expansion {
    std::vector<std::string> paths;  // never empty
    bool cut = false;
    std::size_t entries_read = 0;    // folder entries the walk read
};

// Expands a path holding "*", "?" or "[" against the file system as a shell
// would ("**" as a whole component spans any number of folders; names
// beginning with "." are matched only by a component that itself begins with
// "."), in the order the folders list their entries, up to MAX_EXPANSIONS
// existing paths. When the walk would read more than `entry_cap` folder
// entries it stops, and the pattern's literal leading folder (its components
// before the first wildcard, "/" when none) follows the paths found so far, so
// that what lies in the unread part is still reached through that folder.
// Without results the path itself; a path without wildcards is its own result.
Expansion expand(std::string_view path, std::size_t entry_cap = MAX_WALK_ENTRIES);

// The texts one path is tested under: the path, the real path the action
// recorded, and its real path on this computer, each once, in that order.
std::vector<std::string> candidates(std::string_view path, std::string_view recorded_real = "");

// Whether a path names an existing folder, links followed.
bool is_folder(std::string_view path);
using FolderTest = std::function<bool(std::string_view)>;

// Whether an action on a folder reaches the protected entries inside it:
// never, always, or as a test decides for each entry and folder.
class ReachIn {
public:
    using Test = std::function<bool(const Rule& rule, std::string_view folder)>;

    static ReachIn never() { return ReachIn(false, {}); }
    static ReachIn always() { return ReachIn(true, {}); }
    static ReachIn only_when(Test test) { return ReachIn(true, std::move(test)); }

    // False only for never().
    bool possible() const { return possible_; }
    bool reaches(const Rule& rule, std::string_view folder) const { return possible_ && (!test_ || test_(rule, folder)); }

private:
    ReachIn(bool possible, Test test) : possible_(possible), test_(std::move(test)) {}
    bool possible_;
    Test test_;
};

// True when `a` has a strictly higher decision rank than `b`.
bool worse(const Hit& a, const Hit& b);

// The worst finding for the candidates of one path under `verb`. A full match
// of an entry (not excepted) is a listing finding for "list" and a block
// entry, a touch finding for "read", "write", "execute" and "delete"; a
// partial match is, for "read", "write" and "delete" on an existing folder
// that `reach_in` lets through, a reach-inside finding; with `note`, a "list"
// of an existing folder above an entry gives a names-only note when nothing
// else was found. Of equal findings the earliest stays.
std::optional<Hit> check_one(const std::vector<std::string>& cands, std::string_view verb,
                             const CompiledRules& compiled, const FolderTest& folder_test,
                             const ReachIn& reach_in = ReachIn::always(), bool note = false);

// The worst protected-path finding of one action, or none: none without
// protected entries, for an action without a path, of a kind other than
// "file" and "exec", or read from a heredoc body. `entry_cap` bounds the
// walk of a pattern path (see `expand`).
std::optional<Hit> check_action(const resources::Action& action, const config::Config& cfg, std::string_view root,
                                std::string_view home, std::size_t entry_cap = MAX_WALK_ENTRIES);

}  // namespace quelt_local::protect
