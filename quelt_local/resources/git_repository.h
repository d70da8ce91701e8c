#pragma once
// A git repository's state read straight from its own files, never by starting
// git: the top of the work tree, the git and common directories, the current
// branch, remote URLs, a flat view of the git configuration, branch refs, the
// target of a push and the host and path of a remote URL.
//
// The repository's files are chosen by whoever prepared the folder (a ".git"
// file may point anywhere), so every read opens regular files only and is
// capped: a FIFO, a device or a huge file never hangs the caller or fills its
// memory. A file that cannot be read is never an error: the readers answer
// with no result instead. Outside a reading's memory scope (below) every call
// reads afresh.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/reading_memory.h"

namespace quelt_local::resources {

// ---- Memory of one reading ---------------------------------------------------------------

// The repository files a reading has read: while it is held, the kinds of
// entries, the files, the ref folders, the merged configurations and the
// repository locations read here are read once and then answered from
// memory, so that a line of many git stages reads the repository once.
struct RepositoryMemory;
extern template class ReadingMemory<RepositoryMemory>;
using RepositoryMemoryScope = ReadingMemory<RepositoryMemory>;

// ---- Paths ----------------------------------------------------------------------------

// The platform's join of a folder and a name: a name that is an absolute path
// stands alone.
std::string path_join(std::string_view base, std::string_view name);

// ---- Bounded file reads --------------------------------------------------------------

// Largest small repository file (".git", "commondir", "HEAD", the repository
// config read for a remote URL) that is read whole; a larger one counts as
// unreadable.
inline constexpr std::size_t MAX_GIT_FILE_BYTES = 4 * 1024 * 1024;
// Characters of a configuration file that are read.
inline constexpr std::size_t MAX_CONFIG_CHARS = 262144;
// Characters of "packed-refs" that are read.
inline constexpr std::size_t MAX_PACKED_REFS_CHARS = 1048576;
// Entries looked at by one walk of a loose-ref folder tree, whatever it holds.
inline constexpr std::size_t MAX_REF_WALK_ENTRIES = 20000;

// The whole content of a regular file as strict UTF-8 text; absent when the
// file is missing, is no regular file (folder, FIFO, device), cannot be read,
// holds more than `max_bytes` bytes or is not valid UTF-8.
std::optional<std::string> read_text_whole(const std::string& path, std::size_t max_bytes = MAX_GIT_FILE_BYTES);

// The first `max_chars` characters of a regular file read as UTF-8 text with
// undecodable bytes replaced by U+FFFD and line ends (CR LF, CR) written as LF;
// absent when the file is missing, is no regular file or cannot be read.
std::optional<std::string> read_text_prefix(const std::string& path, std::size_t max_chars);

// The same, decoded strictly: absent as well when those characters are not
// valid UTF-8.
std::optional<std::string> read_text_prefix_strict(const std::string& path, std::size_t max_chars);

// Splits at LF, CR LF and CR (and nothing else); no empty piece after a final break.
std::vector<std::string> split_git_lines(std::string_view text);

// ---- Repository location ---------------------------------------------------------------

// Where a repository keeps its files: the per-work-tree git directory (HEAD)
// and the common directory (config, refs, packed-refs). Both are the ".git"
// folder for an ordinary work tree.
struct RepositoryLocation {
    std::string git_dir;
    std::string common_dir;
    bool operator==(const RepositoryLocation&) const = default;
};

// The nearest folder at or above `cwd` (the root when empty) that holds an
// entry named ".git" of any kind; absent when none up to the root does.
std::optional<std::string> repo_root(std::string_view cwd);

// The repository location of the nearest folder at or above `start` whose
// ".git" is a folder or a regular file; a ".git" file that cannot be read or
// does not begin with "gitdir:" ends the walk with no result.
std::optional<RepositoryLocation> git_dir(std::string_view start);

// ---- Running git in a repository the agent may have written -------------------------------

// The start of every git run in a work tree: no optional locks, no file-system
// monitor (a monitor is a program the repository's configuration names).
inline constexpr std::string_view GIT_SAFE_START[] = {"git", "--no-optional-locks", "-c", "core.fsmonitor=false"};

// Whether the repository's own configuration (the common directory's
// "config", the work tree's "config.worktree") names a clean or process
// filter, or includes another file: a status run would start the filter's
// program, and an included file could name one. A file too large to read
// whole counts; a missing one names nothing.
bool configures_programs(const RepositoryLocation& location);

// The branch that the git directory's HEAD names ("ref: refs/heads/<branch>");
// absent for a detached or unreadable HEAD.
std::optional<std::string> current_branch(std::string_view git_dir);

// The current branch, a branch switched to earlier in the same command line
// (see switched_branch) winning over HEAD.
std::optional<std::string> head_branch(std::string_view git_dir);

// The first "url" of the section [remote "<remote>"] of the common
// directory's config, as written after "="; absent when there is none.
std::optional<std::string> remote_url(std::string_view common_dir, std::string_view remote);

// Merged git configuration: key "section[.subsection].name" (section and name
// lower-cased, subsection as written) to value.
using GitConfig = std::map<std::string, std::string>;

// The user's ~/.gitconfig, then the XDG git config (XDG_CONFIG_HOME in `env`,
// else <home>/.config), then the repository's config; a later file wins. An
// empty `home` means the user's own home folder.
GitConfig git_config(std::string_view common_dir, std::string_view home = {}, const Environment& env = {});

// ---- Branch switched earlier in the same command line ------------------------------------

// A branch that a stage makes current: the repository's git directory and the branch name.
struct SwitchTarget {
    std::string git_dir;
    std::string branch;
    bool operator==(const SwitchTarget&) const = default;
};

// Per-command state: the branch an earlier stage of the command line being
// read switched to, or absent. Each thread has its own value, absent at first.
const std::optional<SwitchTarget>& switched_branch();

// What set_switched_branch replaced, to be handed back to reset_switched_branch.
struct SwitchedBranchToken {
    std::optional<SwitchTarget> previous;
};

SwitchedBranchToken set_switched_branch(std::optional<SwitchTarget> value);
void reset_switched_branch(SwitchedBranchToken token);

// Sets the switched branch for the life of the object, then restores the
// earlier value (also when the stage in between throws).
class ScopedSwitchedBranch {
public:
    explicit ScopedSwitchedBranch(std::optional<SwitchTarget> value) : token_(set_switched_branch(std::move(value))) {}
    ~ScopedSwitchedBranch() { reset_switched_branch(std::move(token_)); }
    ScopedSwitchedBranch(const ScopedSwitchedBranch&) = delete;
    ScopedSwitchedBranch& operator=(const ScopedSwitchedBranch&) = delete;

private:
    SwitchedBranchToken token_;
};

// The branch that a "git checkout" or "git switch" stage (program word
// first) makes current in the repository of its folder; absent for any other
// stage, a checkout of paths, a detach, or a folder in no repository.
std::optional<SwitchTarget> switch_target(const std::vector<std::string>& argv, const Context& context);

// ---- Refs and push targets -----------------------------------------------------------------

// Ref names under `prefix` (ending in "/"), loose and packed, without
// duplicates, sorted by character code, at most MAX_PUSH_BRANCHES.
std::vector<std::string> refs(std::string_view common_dir, std::string_view prefix);

// The local branches a push of all branches (`every`) or a matching push to
// `remote` sends.
std::vector<std::string> all_push_targets(const RepositoryLocation& found, const Context& context,
                                          std::string_view remote, bool every);

// The branch on the remote side and the remote that a push without refspec updates.
struct PushTarget {
    std::string branch;
    std::string remote;
    bool operator==(const PushTarget&) const = default;
};

// The target of a bare push by "push.default" and the branch's upstream;
// `remote` is the remote named on the command line, if any. Absent when it
// cannot be told.
std::optional<PushTarget> bare_push_target(const RepositoryLocation& found, const Context& context,
                                           const std::optional<std::string>& remote);

// ---- Remote URLs ------------------------------------------------------------------------------

// The host of a remote (lower-cased) and its path segments (a final ".git" removed).
struct RemoteAddress {
    std::string host;
    std::vector<std::string> segments;
    bool operator==(const RemoteAddress&) const = default;
};

// Splits a remote URL, scp-like (git@host:path, host:path) or with a scheme;
// absent when no host can be told.
std::optional<RemoteAddress> git_remote(std::string_view url);

}  // namespace quelt_local::resources
