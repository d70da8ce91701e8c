#pragma once
// The git watcher: without any hook and without starting git, it notices a
// switch to another branch, a new commit on the current branch and a push to a
// remote in the repositories where agent sessions worked in the last 7 days,
// and queues each as an action event of the session active at the time. The
// local log's sessions tell where to look; what was seen last time is kept
// per repository in the table git_state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/store/store.h"

namespace quelt_local::gitwatch {

// Sensor of every event of the watcher, and the first part of every event id.
inline constexpr std::string_view SENSOR = "local-git";
// A session is the actor of a change only when its last activity is at most
// this many seconds before it...
inline constexpr double ACTOR_WINDOW = 900;
// ...and it started at most this many seconds after it.
inline constexpr double CLOCK_SLACK = 60;
// Only sessions active within this many seconds before the scan are looked at.
inline constexpr double REPO_WINDOW = 604800;
// Most repository roots scanned in one scan.
inline constexpr std::size_t MAX_REPOS = 50;
// Most bytes of one reflog read in one scan; what a reflog grew by beyond
// that is passed over.
inline constexpr std::size_t MAX_REFLOG_READ = 16 * 1024 * 1024;

// One session of a repository: its last activity, its key
// ("local:<agent>:<host>:<session>") and its start (its last activity when
// the stored start is zero or missing).
struct SessionEntry {
    double updated = 0;
    std::string session_key;
    double started = 0;
    bool operator==(const SessionEntry&) const = default;
};

// Repository root to its sessions, the most recently active root first and
// each root's most recently active session first.
using RepositoryMap = std::vector<std::pair<std::string, std::vector<SessionEntry>>>;

// One scan over the local log `store` at the time `now` (seconds since the epoch).
class Watcher {
public:
    explicit Watcher(store::Store& store, std::optional<double> now = std::nullopt);

    double now() const { return now_; }

    // The repositories to scan: the roots of the working folders of sessions
    // active within REPO_WINDOW, at most MAX_REPOS of them (rows of roots
    // already taken still join their lists).
    RepositoryMap repos();

    // The key of the session taken to have made a change at `at` (the scan's
    // time when absent): the first entry active at most ACTOR_WINDOW before it
    // and started at most CLOCK_SLACK after it; absent when none qualifies (a
    // time that is not finite never has an actor).
    std::optional<std::string> actor(const std::vector<SessionEntry>& sessions,
                                     std::optional<double> at = std::nullopt) const;

    // Builds one action event of agent "git" (result success, attribution
    // inferred, sensor SENSOR, event id from SENSOR and `id_parts`) and queues
    // it for upload as the actor's; false, with nothing queued, when there is
    // no actor or the event contract refuses a value.
    bool emit(const std::optional<std::string>& actor, const std::string& resource, std::string_view verb,
              std::string_view native, double at, const std::vector<std::string>& id_parts,
              const std::optional<std::string>& summary = std::nullopt);

    // Scans every repository once; the number of events queued. A failure of
    // the database, or a stored state that is not a JSON object, ends the scan
    // and passes on; what earlier repositories queued and stored stays.
    int scan();

private:
    store::Store& store_;
    double now_;
};

// One scan at `now` (the current time when absent): Watcher(store, now).scan().
int scan(store::Store& store, std::optional<double> now = std::nullopt);

}  // namespace quelt_local::gitwatch
