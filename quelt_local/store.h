#pragma once
// The local log: one SQLite database, local.db in the data folder, that every
// process of the program opens for itself. A `Store` is one process's handle:
// it creates and migrates the file, bounds how long it waits for another
// process's lock, retries reads that find the file locked, and groups writes
// in savepoint blocks (`atomic`) or immediate transactions (`begin`).
//
// Writes are never retried: a write that cannot get the lock within the
// handle's busy time-out fails with the engine's locked error.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/sqlite.h"
#include "support/json_fwd.h"

namespace quelt_local::store {

using support::Json;
using sqlite::Row;
using sqlite::Value;
using sqlite::Values;

// ---- Constants ----------------------------------------------------------------------

inline constexpr int SCHEMA_VERSION = 10;
// Meta key prefix: an owner's uploads were acknowledged ("1") or predate tracking ("legacy").
inline constexpr std::string_view ACKED = "acked_owner:";
// Meta key: when acknowledgement tracking began.
inline constexpr std::string_view TRACKING = "ack_tracking_since";
inline constexpr int MAX_QUEUE = 50000;
// Busy time-out of a handle by default and for writing, in seconds.
inline constexpr double WRITE_TIMEOUT = 0.25;
// Pauses between the attempts of a retried read (and of opening), in seconds.
inline constexpr std::array<double, 3> RETRY_DELAYS{0.01, 0.03, 0.06};
// How long a session counts as untrusted after its latest tripwire hit, seconds.
inline constexpr double UNTRUSTED_FOR = 3600;
inline constexpr int MAX_SECRET_FPS = 512;
inline constexpr double SECRET_FPS_FOR = 604800;
inline constexpr double SPAWN_TTL = 600;
inline constexpr int MAX_SPAWNS = 200;
inline constexpr double LIVE_TTL = 21600;
inline constexpr int RETIRE_CHUNK = 5000;
// `actions.hook` of a session-state snapshot row.
inline constexpr std::string_view STATE_HOOK = "quelt-state";
inline constexpr double RUNNING_FOR = 600;
// Longest rule name a pending ask keeps, in characters.
inline constexpr std::size_t PENDING_RULE_MAX = 120;

// The columns of the `actions` table that `add_action` accepts (every one but `id`).
inline constexpr std::array<std::string_view, 19> ACTION_COLUMNS{
    "ts",      "agent",  "session_key", "hook",      "tool",      "summary",    "category",
    "resource", "verb",  "verdict",     "mode",      "decision",  "reason",     "judged_by",
    "latency_ms", "event_json", "detail_json", "request_id", "turn"};

using Delays = std::vector<double>;
Delays default_delays();

// ---- Failures and retries -------------------------------------------------------------

// True when `error` is a database failure meaning that another connection
// holds the lock (busy or locked, told by the result code; never a constraint).
bool is_locked(const std::exception& error);
bool is_locked(std::exception_ptr error);

void sleep_seconds(double seconds);

// Runs `fn`, and again after each pause of `delays` while it fails with a lock
// failure; the last attempt's result or failure reaches the caller. Other
// failures pass at once.
template <typename Function>
auto retry_locked(Function&& fn, const Delays& delays) -> decltype(fn()) {
    for (double pause : delays) {
        try {
            return fn();
        } catch (const sqlite::Error& error) {
            if (!is_locked(error)) throw;
        }
        sleep_seconds(pause);
    }
    return fn();
}

template <typename Function>
auto retry_locked(Function&& fn) -> decltype(fn()) {
    return retry_locked(std::forward<Function>(fn), default_delays());
}

// True when the host of `url` is a reserved test or invalid name (.invalid,
// .test, .example, or one of those words alone).
bool invalid_host(std::string_view url);

// ---- The handle -------------------------------------------------------------------------

// Seconds since the epoch, as a real number.
using Clock = std::function<double()>;
double wall_clock();

class Store {
public:
    // Opens (creating and migrating when needed) the database at `path`;
    // an empty path means the data folder's local.db. `timeout` is the initial
    // busy time-out in seconds, `delays` the pauses between retried attempts.
    explicit Store(const std::string& path = {}, double timeout = WRITE_TIMEOUT, Delays delays = default_delays());
    ~Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The open connection, in autocommit mode. Other subsystems run their own
    // queries on it and end the transaction that `begin` started.
    sqlite::Connection db;

    const std::string& path() const { return path_; }
    double timeout() const { return timeout_; }
    const Delays& delays() const { return delays_; }

    // Raises the busy time-out to `timeout` when that is longer; never lowers it.
    void writes(double timeout = WRITE_TIMEOUT);
    // One read statement, retried while the database is locked: the first
    // row (absent when none) or every row.
    std::optional<Row> read(std::string_view sql, const Values& args = {});
    std::vector<Row> read_all(std::string_view sql, const Values& args = {});

    // Runs `block` in a savepoint: its statements take effect together or not
    // at all. Nests. A failure of the block rolls it back and passes on.
    template <typename Block>
    void atomic(Block&& block) {
        db.execute("SAVEPOINT quelt_atomic");
        try {
            block();
        } catch (...) {
            undo_atomic();
            throw;
        }
        release_atomic();
    }

    // Raises the busy time-out as `writes` does and starts an immediate
    // transaction; the caller runs "COMMIT" or "ROLLBACK" on `db`.
    bool begin();
    void close();

    // The clock every operation reads once; tests replace it.
    void set_clock(Clock clock) { clock_ = std::move(clock); }
    double now() const { return clock_ ? clock_() : wall_clock(); }

    // Schema and migration, run on a connection by opening.
    static void migrate(sqlite::Connection& db);
    static void infer_acked(sqlite::Connection& db);

    // ---- Sessions, scope and taint ----
    void touch_session(const std::string& key, const std::optional<std::string>& agent,
                       const std::optional<std::string>& session, const std::optional<std::string>& cwd);
    std::optional<std::string> scope_json(const std::string& key);
    void set_scope(const std::string& key, const std::string& scope_json);
    std::optional<Row> session(const std::string& key);
    void set_parent(const std::string& key, const std::string& parent);
    std::int64_t next_rev(const std::string& key);
    void taint(const std::string& key);
    bool tainted(const std::string& key);
    void mark_untrusted(const std::string& key);
    bool untrusted(const std::string& key);
    void mark_stopped(const std::string& key);
    std::vector<Row> sessions(int limit = 10);

    // ---- Secret fingerprints, spawns and the helper-agent tree ----
    // Pairs of (value length, fingerprint).
    void add_secret_fps(const std::string& key, const std::vector<std::pair<std::int64_t, std::string>>& fps);
    std::map<std::int64_t, std::set<std::string>> secret_fps(const std::string& key);
    void add_spawn(const std::string& root, const std::string& caller, const std::optional<std::string>& call_id,
                   const std::string& agent_type, const std::optional<std::string>& prompt);
    std::vector<Row> pending_spawns(const std::string& root);
    void take_spawn(std::int64_t spawn_id);
    std::optional<Row> agent(const std::string& key);
    bool add_agent(const std::string& key, const std::string& root, const std::string& parent, std::int64_t depth,
                   const std::optional<std::string>& agent_type, const std::string& confidence,
                   const std::optional<std::string>& call_id, std::optional<double> spawned);
    void agent_tool_call(const std::string& key);
    std::optional<Row> stop_agent(const std::string& key);
    std::int64_t live_agents(const std::string& root);
    std::vector<Row> tree(const std::string& root);
    std::vector<std::string> tree_roots(int limit = 10);

    // ---- Prompt, workflow and action rows ----
    // `turn`: the turn map of the turn builder, or absent.
    std::int64_t add_prompt(const std::string& key, const std::string& prompt, const std::string& objective_hash,
                            const Json* turn = nullptr);
    void add_workflow(const std::string& key, const Json& event);
    // `columns`: a JSON object from column name to value, in column order.
    // Only names of ACTION_COLUMNS are accepted; any other is refused with
    // sqlite::Error before any SQL is made. `event_json` and `detail_json`
    // given as an object or array are stored as sorted-key JSON text.
    std::int64_t add_action(const Json& columns);

    // ---- Meta keys ----
    std::optional<std::string> meta(const std::string& k);
    void set_meta(const std::string& k, const std::optional<std::string>& v);
    void bump_meta(const std::string& k);

    // ---- Pending asks and rule outcomes ----
    void add_pending_ask(const std::string& key, const std::string& request_id, std::optional<std::int64_t> action_id,
                         const std::string& rule, const std::string& agent, const std::optional<std::string>& resource,
                         const std::optional<std::string>& verb, const std::optional<std::string>& native,
                         std::optional<std::int64_t> turn);
    std::optional<Row> take_pending_ask(const std::string& key, const std::optional<std::string>& request_id);
    std::vector<Row> take_pending_asks(const std::string& key);
    // `outcome`: a JSON object (rule, effect, answer), stored under
    // `rule_outcome` of the action row's detail.
    void set_rule_outcome(std::optional<std::int64_t> action_id, const Json& outcome);

private:
    sqlite::Connection open(const std::string& path);
    void undo_atomic();
    void release_atomic();

    std::string path_;
    double timeout_;
    Delays delays_;
    Clock clock_;
};

// Milliseconds of a busy time-out in seconds, as the engine takes it.
int timeout_milliseconds(double seconds);

}  // namespace quelt_local::store
