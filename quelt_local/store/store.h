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
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "contracts/time.h"
#include "quelt_local/base/sqlite.h"
#include "support/json_fwd.h"

namespace quelt_local::store {

using support::Json;
using sqlite::Row;
using sqlite::Value;
using sqlite::Values;

// ---- Constants ----------------------------------------------------------------------

inline constexpr int SCHEMA_VERSION = 11;
// Meta key prefix: an owner's uploads were acknowledged ("1") or predate tracking ("legacy").
inline constexpr std::string_view ACKED = "acked_owner:";
// Meta key: when acknowledgement tracking began.
inline constexpr std::string_view TRACKING = "ack_tracking_since";
inline constexpr int MAX_QUEUE = 50000;
// The path that opens a database of the same schema in memory, kept by nobody.
inline constexpr std::string_view IN_MEMORY = ":memory:";
// Busy time-out of a handle by default and for writing, in seconds.
inline constexpr double WRITE_TIMEOUT = 0.25;
// A commit that leaves the write-ahead log this many frames long folds it into
// the database and empties it. Every hook process is the first handle on the
// file and reads the whole log back (some 5-9 us a frame), and a hook call
// writes some three frames: the engine's own threshold (1000 frames) made the
// average call read some 500. Folding much more often (every ten calls) made
// eight agents at once queue behind the folds past their lock waits.
inline constexpr int LOG_FOLD_FRAMES = 256;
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
// Detail keys of a tool call recorded in several action rows: each row after
// the call's first holds the first row's id under CALL_KEY, and the row that
// decided the call, when it is not the first, holds true under DECIDING_KEY.
inline constexpr std::string_view CALL_KEY = "call";
inline constexpr std::string_view DECIDING_KEY = "deciding";
// The most rows after a call's first row that can belong to the call: one
// per action a command line yields (at most 4,096) and a few of the call's own.
inline constexpr std::int64_t CALL_ROWS_MOST = 8192;
// Detail key of what became of a call's ask when no person could be asked,
// on every row of the call, and its values: the agent could not put the ask
// and Quelt refused the call (a strict ask, or the ask fallback deny); the
// agent could not put it and ran the call (the ask fallback allow); no one
// was there to answer (a scripted run), so Quelt refused it.
inline constexpr std::string_view ANSWER_KEY = "answer";
inline constexpr std::string_view REFUSED_ANSWER = "refused";
inline constexpr std::string_view LET_RUN_ANSWER = "let_run";
inline constexpr std::string_view UNANSWERED_ANSWER = "unanswered";
// How `actions.judged_by` begins for a decision one of the user's rules made
// ("user-rule:" and the rule's id).
inline constexpr std::string_view USER_RULE_JUDGE = "user-rule:";
inline constexpr double RUNNING_FOR = 600;
// Longest rule name a pending ask keeps, in characters.
inline constexpr std::size_t PENDING_RULE_MAX = 120;

// Most ids, keys or owners bound in one statement.
inline constexpr std::size_t MAX_BOUND = 500;
// Most rows the `rejected` table keeps, and the most characters of a kept body.
inline constexpr int MAX_REJECTED = 1000;
inline constexpr std::size_t REJECTED_BODY_MAX = 20000;
// Most characters of a reason kept in the `adopted` table.
inline constexpr std::size_t ADOPTED_REASON_MAX = 300;
// Queue rows between two prunes that the queue runs on its own.
inline constexpr std::int64_t PRUNE_EVERY = 256;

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

// ---- Report windows and results -----------------------------------------------------------

// One end of a time window as a caller gives it: absent, a number, a numeric
// text or a date-time (one without an offset is local time).
class Bound {
public:
    Bound() = default;
    Bound(std::nullopt_t) {}
    Bound(double seconds) : value_(seconds) {}
    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    Bound(Integer seconds) : value_(static_cast<double>(seconds)) {}
    Bound(std::string text) : value_(std::move(text)) {}
    Bound(const char* text) : value_(std::string(text)) {}
    Bound(contracts::DateTime time) : value_(time) {}
    template <typename Inner>
    Bound(const std::optional<Inner>& value) {
        if (value) *this = Bound(*value);
    }

    // Seconds since the epoch; `fallback` when absent. A text that is not a
    // decimal number fails with support::ValueError.
    double seconds(double fallback) const;

private:
    std::variant<std::monostate, double, std::string, contracts::DateTime> value_;
};

// The window (lo, hi) of two bounds: absent `start` is minus infinity, absent
// `end` plus infinity. A time t is inside when lo <= t < hi.
std::pair<double, double> bounds(const Bound& start, const Bound& end);

// Seconds since the epoch of a date-time; a naive one is read as local time.
double epoch_seconds(const contracts::DateTime& time);

// Fail-safe answers since a time: their number and the newest one's reason.
struct FailsafeCount {
    std::int64_t count = 0;
    std::optional<std::string> reason;
};

// Rows of one owner in the upload queue.
struct OwnerRows {
    std::string owner;
    std::int64_t count = 0;
    double oldest = 0;
    double newest = 0;
    bool operator==(const OwnerRows&) const = default;
};

// What became of the adopted rows that are tracked.
struct AdoptedOutcome {
    std::int64_t tracked = 0;
    std::int64_t queued = 0;
    std::int64_t accepted = 0;
    std::int64_t refused = 0;
    std::optional<std::string> reason;  // the newest refusal's reason
    std::int64_t dropped = 0;
    std::optional<std::string> dropped_reason;  // the largest reason of the dropped rows
    bool operator==(const AdoptedOutcome&) const = default;
};

// Refused or quarantined records: how many, and "<kind>: <reason>" of the newest.
struct RefusalCount {
    std::int64_t count = 0;
    std::optional<std::string> newest;
    bool operator==(const RefusalCount&) const = default;
};

// One prompt of a session as a turn, with its topic's label settled.
struct Turn {
    std::int64_t turn = 0;
    double ts = 0;
    std::string prompt;
    std::vector<std::string> tags;
    std::vector<std::string> negated;
    std::optional<std::int64_t> topic;
    std::optional<std::string> topic_label;
};
// The turn as a map of its seven keys, in order (absent values as null).
Json to_json(const Turn& turn);

// A session's task as its session row keeps it (Store::set_task).
struct KeptTask {
    // False when the row keeps none yet: a log written before the rows kept
    // it, or no session row.
    bool kept = false;
    // The task prompt's text; absent when the session has no task.
    std::optional<std::string> text;
};

// One tool call of a session: its first action row, and the detail merged
// over all its rows (decision, reason, resources, outcome, result and
// rule_outcome over the first row's own detail).
struct CallEntry {
    std::int64_t id = 0;
    double ts = 0;
    std::optional<std::int64_t> turn;
    std::string tool;
    std::string hook;
    std::string summary;
    // The merged detail, a JSON object; set in every entry the store returns
    // (held by pointer so this header needs only the JSON declarations).
    std::shared_ptr<Json> detail;
};
Json to_json(const CallEntry& entry);

// The summary of one session for the terminal reports.
struct SessionInfo {
    std::string agent;       // the wire name of the agent
    std::string session_id;  // the id the agent itself knows the session by
    std::optional<std::string> cwd;
    std::optional<std::string> parent;
    bool running = false;
    double started = 0;
    double last = 0;
};
Json to_json(const SessionInfo& info);

// ---- The handle -------------------------------------------------------------------------

// Seconds since the epoch, as a real number.
using Clock = std::function<double()>;
double wall_clock();

class Store {
public:
    // Opens (creating and migrating when needed) the database at `path`;
    // an empty path means the data folder's local.db, IN_MEMORY an empty one
    // in memory. `timeout` is the initial busy time-out in seconds, `delays`
    // the pauses between retried attempts. A file is opened in write-ahead-log
    // mode with synchronous NORMAL, and closing the handle does not checkpoint.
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

    // ---- Activity queries ----
    // The newest `limit` activity rows, oldest first, each with the column
    // "helper": the helper agent's id when one of a session's helper agents
    // made the call, null otherwise. With a session text, only the rows of
    // the sessions it names (the whole key, or every key ending in ":" and
    // the text) and of their helper agents, or of the helper agents whose id
    // it is (every helper's key ending in "." and the text). With `before`,
    // only rows whose id is below it: the page of rows older than those read.
    std::vector<Row> actions(const std::optional<std::string>& session = std::nullopt, std::int64_t limit = 50,
                             std::optional<std::int64_t> before = std::nullopt);
    std::optional<Row> action(std::int64_t action_id);
    // The rows of the tool call whose first row is `first_id`, in order: that
    // row and the rows after it that name it as their call (CALL_KEY).
    std::vector<Row> call_rows(std::int64_t first_id);
    std::vector<Row> prompts(const std::string& key);
    std::optional<Row> last_prompt(const std::string& key);
    // The last `limit` prompt rows of the key, oldest first.
    std::vector<Row> last_prompts(const std::string& key, std::int64_t limit);
    // The number of prompts of exactly this key. add_prompt keeps it on the
    // session row, so that a call reads one row however long the session; a
    // row of a log written before that is counted.
    std::int64_t prompt_count(const std::string& key);
    // The number of prompts of the key's root session; absent when none.
    std::optional<std::int64_t> turn_number(const std::string& key);
    // The session's task prompt as its row keeps it: the prompt row
    // `prompt_id` names (0: the session has no task).
    void set_task(const std::string& key, std::int64_t prompt_id);
    KeptTask task(const std::string& key);
    // The distinct git commit commands of the session and its direct helper
    // agents in [since, until), in order, leaving out denied ones.
    std::vector<std::string> commits_since(const std::string& key, double since,
                                           std::optional<double> until = std::nullopt);
    std::map<std::string, std::int64_t> counts(double since);
    FailsafeCount failsafes(double since);
    // Decisions made on a resource since a time, newest first (columns id, ts,
    // agent, session_key, summary, resource, verb, decision, detail_json).
    std::vector<Row> checked_since(double since, std::int64_t limit = 200000);
    std::map<std::string, double> last_by_agent();
    // A session key as a person or caller gave it: the key itself when a
    // session has it, else the newest session whose key ends in ":" and the
    // text, else the text.
    std::string resolve_key(const std::string& session_key);
    // The session's parent when it has one, else the key (one level).
    std::string root(const std::string& key);

    // ---- Upload queue ----
    // Queues one wire record (stored as sorted-key JSON text) under `owner`,
    // or under the device's current owner when absent. Prunes the queue on
    // every PRUNE_EVERY-th id. Returns the new row's id.
    std::int64_t enqueue(const std::string& kind, const Json& body,
                         const std::optional<std::string>& session_key = std::nullopt,
                         const std::optional<std::string>& decision = std::nullopt,
                         const std::optional<std::string>& owner = std::nullopt);
    // Drops the oldest rows beyond `cap` (MAX_QUEUE when absent), counting them
    // in the meta key "dropped"; returns how many went.
    std::int64_t prune(std::optional<std::int64_t> cap = std::nullopt);
    std::vector<Row> pending(const std::string& kind, std::int64_t limit = 1000,
                             const std::optional<std::string>& owner = std::nullopt);
    std::int64_t queue_depth();

    // ---- History retirement ----
    // Removes history older than `days` days before `at` (the clock when
    // absent) in bounded chunks; returns the rows removed. No days, 0 or less:
    // nothing happens.
    std::int64_t retire(std::optional<std::int64_t> days, std::optional<double> at = std::nullopt);

    // ---- Owners, acknowledgements, refusals and adoption ----
    // The server answered for these rows: they leave the queue (mark true also
    // records their owners as acknowledged; mark false drops them as unreadable).
    void ack(const std::vector<std::int64_t>& ids, bool mark = true);
    // The same, for a caller that already holds a savepoint or transaction.
    void ack_in_transaction(const std::vector<std::int64_t>& ids, bool mark = true);
    // Keeps a refused (or, with `local`, a locally quarantined) record with
    // its reason; the rows stay queued until acknowledged.
    void reject(const std::string& kind, const std::vector<std::int64_t>& rows, const Json& record,
                const std::string& reason, bool local = false);
    void reject_in_transaction(const std::string& kind, const std::vector<std::int64_t>& rows, const Json& record,
                               const std::string& reason, bool local = false);
    // Re-owns every row whose owner begins with `also` to `owner`.
    std::int64_t adopt(const std::string& owner, const std::optional<std::string>& also = std::nullopt);
    std::vector<OwnerRows> owners();
    std::int64_t move_owners(const std::string& to, const std::vector<std::string>& owners);
    bool ever_acked(const std::string& owner);
    std::int64_t drop_owner(const std::string& owner, const std::string& why);
    void track_adopted(const std::vector<std::string>& owners);
    AdoptedOutcome adopted_outcome();
    std::int64_t forget_adopted();
    RefusalCount rejected(std::optional<double> since = std::nullopt);
    RefusalCount quarantined();

    // ---- Turns, turn actions and session info ----
    std::vector<Turn> turns(const std::string& session_key, const Bound& start = {}, const Bound& end = {});
    // The latest turn of the session's root, absent when it has no prompts.
    std::optional<Turn> current_turn(const std::string& session_key);
    // The same turn read from the root's last prompt row alone, whatever the
    // session's length, with the topic label stored on that row (no label
    // settled by the commits of its topic).
    std::optional<Turn> latest_turn(const std::string& session_key);
    // Every turn of exactly this key, topic labels settled.
    std::vector<Turn> turn_rows(const std::string& key);
    // The session's tool calls in the window, one entry per call.
    std::vector<CallEntry> turn_actions(const std::string& session_key, const Bound& start = {},
                                        const Bound& end = {});
    // Absent for an unknown session.
    std::optional<SessionInfo> session_info(const std::string& session_key);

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
