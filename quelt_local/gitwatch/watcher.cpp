/*
 * Turns the difference between two looks at a repository's files into queued events. A scan groups
 * recent sessions by repository root, reads HEAD and the reflog sizes, compares them with the row
 * kept from the previous scan, queues what changed and then overwrites that row. A repository
 * without a row only gets one, so its first scan queues nothing. For each change, actor picks a
 * session and emit builds and queues the event. A change without an actor is not kept for later,
 * because the row moves on whether or not an event was queued.
 */
#include "quelt_local/gitwatch/watcher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#ifdef _WIN32
#include <filesystem>
#else
#include <sys/stat.h>
#endif

#include "quelt_local/gitwatch/git_refs.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/wire/events.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::gitwatch {

using support::Json;

namespace {

// The id part standing for a commit id that is not known.
constexpr std::string_view NO_COMMIT = "None";

// A file's size in bytes (links followed), absent when it cannot be read.
std::optional<std::uint64_t> file_size(const std::string& path) {
#ifdef _WIN32
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), error);
    if (error) return std::nullopt;
    return size;
#else
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // The size is signed here, so a negative one is raised to 0 before the conversion, which would
    // otherwise turn it into a huge offset.
    return static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
#endif
}

// A stored member as the text of an id part: a text as it is, null or missing
// as "None", anything else in its JSON form.
std::string stored_text(const Json* value) {
    if (value == nullptr || value->is_null()) return std::string(NO_COMMIT);
    if (value->is_string()) return value->get<std::string>();
    return support::dump_json(*value);
}

// A missing, null or non-text member equals nothing, so the caller takes it as a change.
bool stored_equals(const Json* value, const std::string& text) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The offset stored for a reflog: a whole number of bytes, 0 when there is
// none (or it is no number, or negative).
std::uint64_t stored_offset(const Json& offsets, const std::string& path) {
    const Json* value = support::find_member(offsets, path);
    if (value == nullptr) return 0;
    // Unsigned is tested first because is_number_integer accepts unsigned numbers too, and a value
    // above the signed maximum must not be read as signed.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(value->get<std::int64_t>(), 0));
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        if (!std::isfinite(number) || number <= 0) return 0;
        // Converting a double of 2^64 or more to 64 bits is undefined, so it is capped. No file is
        // larger than the cap, so such a reflog is not read. Smaller fractions are cut: 12.7
        // becomes 12.
        if (number >= 18446744073709551615.0) return UINT64_MAX;
        return static_cast<std::uint64_t>(number);
    }
    return 0;
}

// A reflog with its remote-tracking name and its size at this scan.
struct Measured {
    std::string path;
    std::string tracking;
    std::uint64_t size = 0;
};

// The reflog's remote-tracking name split at its first "/" into the remote and
// the branch on it (the whole name and no branch when it holds no "/").
std::pair<std::string, std::string> remote_and_branch(const std::string& name) {
    // Only the first slash separates, because a branch name may hold more of them:
    // origin/feature/x gives origin and feature/x.
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) return {name, ""};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

}  // namespace

// The clock is read once, so the session window, the actor choice and the event times of a scan
// share one time. A given time of 0 is used as it is.
Watcher::Watcher(store::Store& store, std::optional<double> now)
    : store_(store), now_(now ? *now : store::wall_clock()) {}

RepositoryMap Watcher::repos() {
    RepositoryMap found;
    const std::vector<sqlite::Row> rows = store_.db.query(
        "SELECT session_key, cwd, updated, started FROM sessions WHERE cwd IS NOT NULL AND updated >= ? "
        "ORDER BY updated DESC",
        {now_ - REPO_WINDOW});
    for (const sqlite::Row& row : rows) {
        const std::optional<std::string> root = resources::repo_root(row["cwd"].as_text());
        if (!root) continue;
        // A linear search over a vector keeps the roots in the order of the query, most recently
        // active first; a map sorted by key would lose it.
        auto place = std::find_if(found.begin(), found.end(), [&](const auto& entry) { return entry.first == *root; });
        if (place == found.end()) {
            if (found.size() >= MAX_REPOS) continue;
            found.emplace_back(*root, std::vector<SessionEntry>{});
            // Adding an entry may move the vector's storage, so the iterator is taken anew.
            place = std::prev(found.end());
        }
        const double updated = row["updated"].as_real();
        const sqlite::Value& started = row["started"];
        const double start = started.is_null() || started.as_real() == 0 ? updated : started.as_real();
        place->second.push_back({updated, row["session_key"].as_text(), start});
    }
    return found;
}

std::optional<std::string> Watcher::actor(const std::vector<SessionEntry>& sessions, std::optional<double> at) const {
    const double when = at ? *at : now_;
    for (const SessionEntry& entry : sessions) {
        // The list runs from the latest activity down, so the first match is the most recently
        // active session that fits. For a change at 10000, a session last active at 9100 or later
        // and started at 10060 or earlier qualifies; activity after the change does not exclude
        // it.
        if (entry.updated >= when - ACTOR_WINDOW && entry.started <= when + CLOCK_SLACK) return entry.session_key;
    }
    return std::nullopt;
}

bool Watcher::emit(const std::optional<std::string>& actor, const std::string& resource, std::string_view verb,
                   std::string_view native, double at, const std::vector<std::string>& id_parts,
                   const std::optional<std::string>& summary) {
    if (!actor || actor->empty()) return false;
    Json record;
    try {
        // The parts are views into id_parts, which outlives their use here. The event time is not
        // added to them, so callers must pass parts that tell two changes apart.
        std::vector<std::string_view> parts{SENSOR};
        parts.insert(parts.end(), id_parts.begin(), id_parts.end());
        events::ActionOptions options;
        options.result = "success";
        options.at = contracts::DateTime::from_unix_seconds(at);
        options.event_id = events::event_id(parts);
        options.sensor = std::string(SENSOR);
        options.attribution = "inferred";
        options.action_summary = summary;
        record = events::action_event("git", *actor, resource, verb, native, options);
    } catch (const support::ValueError&) {
        return false;
    }
    record["_m"] = false;
    store_.enqueue("event", record, *actor, std::string("allow"));
    return true;
}

int Watcher::scan() {
    int count = 0;
    for (const auto& [root, sessions] : repos()) {
        const std::optional<resources::RepositoryLocation> location = resources::git_dir(root);
        if (!location) continue;
        const std::string& common = location->common_dir;

        const std::optional<sqlite::Row> row = store_.db.query_one("SELECT state FROM git_state WHERE repo=?", {root});
        Json old = Json::object();
        if (row) {
            old = support::parse_json(row->at("state").as_text());
            if (!old.is_object()) {
                throw support::ValueError("the stored git state of " + root + " is not a JSON object");
            }
        }

        // HEAD and all sizes are taken before any reflog is read. Bytes appended after the
        // measuring lie beyond the stored size and are left for the next scan.
        const Head found = head(location->git_dir, common);
        std::vector<Measured> sizes;
        for (auto& [path, name] : reflogs(common)) {
            if (const std::optional<std::uint64_t> size = file_size(path)) {
                sizes.push_back({std::move(path), std::move(name), *size});
            }
        }

        if (row) {
            const std::optional<std::string> who = actor(sessions);
            const std::string branch = found.branch.value_or("");
            const std::string sha = found.sha.value_or("");
            // A branch change goes before a commit change, so a switch that also changes the
            // commit gives one checkout event and no commit event. A detached HEAD has no branch
            // and queues neither, but null is stored for it, so returning to the earlier branch
            // counts as a checkout.
            if (!branch.empty() && !stored_equals(support::find_member(old, "branch"), branch)) {
                const std::string commit = found.sha ? sha : std::string(NO_COMMIT);
                if (emit(who, address(common, branch), "read", "git checkout", now_, {root, "checkout", branch, commit},
                         "git checkout \u2192 " + branch + " (seen in the repository)")) {
                    ++count;
                }
            } else if (!sha.empty() && !stored_equals(support::find_member(old, "sha"), sha) && !branch.empty()) {
                if (emit(who, address(common, branch), "execute", "git commit", now_,
                         {root, "head", stored_text(support::find_member(old, "sha")), sha},
                         "git commit \u2192 " + branch + " (seen in the repository)")) {
                    ++count;
                }
            }

            const Json* stored_offsets = support::find_member(old, "reflogs");
            const Json offsets = stored_offsets != nullptr && support::is_truthy(*stored_offsets) ? *stored_offsets
                                                                                                 : Json::object();
            if (!offsets.is_object()) {
                throw support::ValueError("the stored reflog offsets of " + root + " are not a JSON object");
            }
            for (const auto& [path, tracking, size] : sizes) {
                const std::uint64_t start = stored_offset(offsets, path);
                // An unchanged or shortened reflog is skipped, and its present size becomes the
                // next start. With 500 stored and 300 found, nothing is read; growth to 420 then
                // reads 120 bytes from 300. A reflog without a stored offset is read from its
                // beginning.
                if (size <= start) continue;
                const std::uint64_t wanted = std::min<std::uint64_t>(size - start, MAX_REFLOG_READ);
                const std::optional<support::BoundedRead> read =
                    support::read_regular_file(path, static_cast<std::size_t>(wanted), start);
                if (!read) continue;
                // A read stopped at the cap can end inside a multi-byte character.
                const std::string text = support::make_valid_utf8(read->bytes);
                const auto [remote, remote_branch] = remote_and_branch(tracking);
                for (const std::string& line : support::split_lines(text)) {
                    const std::size_t tab = line.find('\t');
                    const std::string_view message =
                        tab == std::string::npos ? std::string_view() : std::string_view(line).substr(tab + 1);
                    // Git writes this message when a push updates a remote-tracking branch;
                    // entries from a fetch carry other messages and are passed over.
                    if (!message.starts_with("update by push")) continue;
                    const std::vector<std::string> fields =
                        support::split_white_space(std::string_view(line).substr(0, tab));
                    const std::string new_id = fields.size() >= 2 ? fields[1] : std::string();
                    std::optional<double> when;
                    // The time is counted from the end because the committer's name may hold
                    // several words. Before the tab, a line reads old id, new id, name, mail,
                    // seconds, zone; with a two-word name that is 7 fields, and index 5 holds the
                    // seconds.
                    if (fields.size() >= 2) when = support::python_float(fields[fields.size() - 2]);
                    const double at = when.value_or(now_);
                    // The actor is sought at the push's own time, so pushes read in one scan can
                    // belong to different sessions.
                    if (emit(actor(sessions, at), address(common, remote_branch, remote), "write", "git push", at,
                             {root, "push", tracking, new_id},
                             "git push \u2192 " + remote + "/" + remote_branch + " (seen in the reflog)")) {
                        ++count;
                    }
                }
            }
        }

        // The offsets are built from this scan alone, so a reflog that is gone drops out and would
        // be read from 0 if it came back.
        Json reflog_sizes = Json::object();
        for (const Measured& measured : sizes) reflog_sizes[measured.path] = measured.size;
        Json state = Json::object();
        state["branch"] = found.branch ? Json(*found.branch) : Json(nullptr);
        state["reflogs"] = std::move(reflog_sizes);
        state["sha"] = found.sha ? Json(*found.sha) : Json(nullptr);
        support::JsonDumpOptions options;
        options.sort_keys = true;
        // The row is replaced only after the events are queued. An exception before this point
        // leaves the old state, and the next scan compares against it again.
        store_.db.execute("INSERT OR REPLACE INTO git_state(repo, state) VALUES (?,?)",
                          {root, support::dump_json(state, options)});
    }
    return count;
}

int scan(store::Store& store, std::optional<double> now) { return Watcher(store, now).scan(); }

}  // namespace quelt_local::gitwatch
