// The layout of local.db, its migration to the current version and the
// one-time inference of which owners' uploads were already acknowledged.

#include <string>
#include <string_view>

#include "quelt_local/store/store.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace quelt_local::store {

namespace {

// The base layout. Columns added since the first layout are not here (but for
// the five that it already had); they come from ADDED_COLUMNS.
constexpr const char* BASE_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
    session_key TEXT PRIMARY KEY,
    agent TEXT NOT NULL,
    session TEXT NOT NULL,
    cwd TEXT,
    started REAL NOT NULL,
    updated REAL NOT NULL,
    scope_json TEXT,
    parent TEXT,
    tainted REAL,
    untrusted REAL,
    rev INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS prompts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_key TEXT NOT NULL,
    ts REAL NOT NULL,
    prompt TEXT NOT NULL,
    objective_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS actions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts REAL NOT NULL,
    agent TEXT NOT NULL,
    session_key TEXT NOT NULL,
    hook TEXT NOT NULL,
    tool TEXT,
    summary TEXT,
    category TEXT,
    resource TEXT,
    verb TEXT,
    verdict TEXT,
    mode TEXT,
    decision TEXT NOT NULL,
    reason TEXT,
    judged_by TEXT,
    latency_ms REAL,
    event_json TEXT,
    detail_json TEXT,
    request_id TEXT
);
CREATE INDEX IF NOT EXISTS actions_session ON actions(session_key, id);
CREATE TABLE IF NOT EXISTS workflow (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts REAL NOT NULL,
    session_key TEXT NOT NULL,
    event_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts REAL NOT NULL,
    kind TEXT NOT NULL,
    session_key TEXT,
    decision TEXT,
    body TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS outbox_kind ON outbox(kind, id);
CREATE TABLE IF NOT EXISTS meta (
    k TEXT PRIMARY KEY,
    v TEXT
);
CREATE TABLE IF NOT EXISTS git_state (
    repo TEXT PRIMARY KEY,
    state TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rejected (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts REAL NOT NULL,
    kind TEXT NOT NULL,
    rows TEXT NOT NULL,
    reason TEXT NOT NULL,
    body TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS adopted (
    id INTEGER PRIMARY KEY,
    outcome TEXT,
    reason TEXT
);
CREATE TABLE IF NOT EXISTS secret_fps (
    session_key TEXT NOT NULL,
    fp TEXT NOT NULL,
    n INTEGER NOT NULL,
    ts REAL NOT NULL,
    PRIMARY KEY (session_key, fp)
);
CREATE TABLE IF NOT EXISTS spawns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    root_key TEXT NOT NULL,
    caller_key TEXT NOT NULL,
    call_id TEXT,
    agent_type TEXT NOT NULL,
    prompt TEXT,
    ts REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS spawns_root ON spawns(root_key, id);
CREATE TABLE IF NOT EXISTS agents (
    agent_key TEXT PRIMARY KEY,
    root_key TEXT NOT NULL,
    parent_key TEXT NOT NULL,
    depth INTEGER NOT NULL,
    agent_type TEXT,
    confidence TEXT NOT NULL,
    call_id TEXT,
    spawned REAL,
    started REAL NOT NULL,
    stopped REAL,
    tool_calls INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS agents_root ON agents(root_key, stopped);
CREATE INDEX IF NOT EXISTS prompts_session ON prompts(session_key, id);
CREATE TABLE IF NOT EXISTS pending_asks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_key TEXT NOT NULL,
    request_id TEXT NOT NULL,
    action_id INTEGER,
    rule TEXT NOT NULL,
    agent TEXT NOT NULL,
    resource TEXT,
    verb TEXT,
    native TEXT,
    turn INTEGER,
    ts REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS pending_asks_session ON pending_asks(session_key, request_id);
)sql";

// The three parts are pasted into the ALTER TABLE text, so they must be constants. SQLite adds a
// NOT NULL column only with a non-null default, and it cannot add a PRIMARY KEY or UNIQUE column
// this way.
struct AddedColumn {
    std::string_view table;
    std::string_view column;
    std::string_view declaration;
};

// Columns added since the first layout, in the order they were added.
constexpr AddedColumn ADDED_COLUMNS[] = {
    {"sessions", "parent", "TEXT"},
    {"sessions", "tainted", "REAL"},
    {"sessions", "rev", "INTEGER NOT NULL DEFAULT 0"},
    {"actions", "request_id", "TEXT"},
    {"outbox", "owner", "TEXT NOT NULL DEFAULT ''"},
    {"sessions", "untrusted", "REAL"},
    {"actions", "turn", "INTEGER"},
    {"prompts", "turn", "INTEGER"},
    {"prompts", "tags_json", "TEXT"},
    {"prompts", "neg_json", "TEXT"},
    {"prompts", "topic", "INTEGER"},
    {"prompts", "topic_label", "TEXT"},
    {"prompts", "branch", "TEXT"},
    {"sessions", "stopped", "REAL"},
    {"rejected", "local", "INTEGER NOT NULL DEFAULT 0"},
    {"sessions", "prompt_count", "INTEGER"},
    {"sessions", "task_prompt", "INTEGER"},
};

// Indexes over added columns, made once the columns exist.
constexpr const char* LATER_INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS outbox_owner ON outbox(owner, kind, id)",
    "CREATE INDEX IF NOT EXISTS actions_session_ts ON actions(session_key, ts)",
    "CREATE INDEX IF NOT EXISTS sessions_parent ON sessions(parent)",
};

bool has_column(sqlite::Connection& db, std::string_view table, std::string_view column) {
    for (const auto& row : db.query("PRAGMA table_info(" + std::string(table) + ")"))
        if (row["name"].as_text() == column) return true;
    return false;
}

// SQLite has no "IF NOT EXISTS" for columns, so the check comes first. It makes repeated
// migrations harmless, also for the columns that the base layout already has.
void add_column(sqlite::Connection& db, const AddedColumn& added) {
    if (has_column(db, added.table, added.column)) return;
    try {
        // Existing rows take the declared default, or NULL where there is none. Old outbox rows
        // thus get the owner '', which infer_acked leaves out, and old sessions get a NULL
        // prompt_count, which tells add_prompt to count their prompts once.
        db.execute("ALTER TABLE " + std::string(added.table) + " ADD COLUMN " + std::string(added.column) + " " +
                   std::string(added.declaration));
    } catch (const sqlite::Error& error) {
        // Another process added it between the check and the change.
        if (std::string_view(error.what()).find("duplicate column") == std::string_view::npos) throw;
    }
}

}  // namespace

// True when the host is one of three reserved names or lies below one of them. "API.Test." is
// lowered and loses its final dot, giving "api.test", which matches; "example.com" does not, since
// only the end of the name counts.
bool invalid_host(std::string_view url) {
    std::string host;
    try {
        // An address without a host gives an empty string, which matches none of the names and so
        // returns false.
        host = support::lower(support::urlsplit(url).hostname().value_or(""));
    } catch (const support::ValueError&) {
        // An address the URL syntax cannot split names no test server.
        return false;
    }
    while (!host.empty() && host.back() == '.') host.pop_back();
    for (std::string_view reserved : {"invalid", "test", "example"}) {
        if (host == reserved) return true;
        // The dot in front keeps the match to whole labels: "a.test" matches and "mytest" does
        // not.
        if (support::ends_with(host, "." + std::string(reserved))) return true;
    }
    return false;
}

// The order matters: columns need their tables, the later indexes need the added columns, and
// infer_acked reads outbox.owner. The version is written last, so an exception in an earlier step
// leaves the old number in place. Every step can be run again on a database that already has its
// result.
void Store::migrate(sqlite::Connection& db) {
    db.execute_script(BASE_SCHEMA);
    for (const auto& added : ADDED_COLUMNS) add_column(db, added);
    for (const char* index : LATER_INDEXES) db.execute(index);
    infer_acked(db);
    db.execute("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION));
}

void Store::infer_acked(sqlite::Connection& db) {
    // The TRACKING key marks the inference as done and is written at the very end. An exception on
    // the way leaves it unset, so the next migration repeats the work.
    if (db.query_one("SELECT 1 FROM meta WHERE k=?", {TRACKING})) return;
    std::optional<Json> record = device::load();
    std::string current = device::owner_key(record);
    // The record is tested first because it may be absent, and then no test server is assumed.
    bool test_server = record && invalid_host(support::string_member(*record, "ingest_url"));
    const std::string acked(ACKED);
    // Rows with an empty owner belong to nobody in particular, so no key can be made from them.
    for (const auto& row : db.query("SELECT DISTINCT owner FROM outbox WHERE owner<>''")) {
        std::string owner = row["owner"].as_text();
        // Only the current owner is held back on a test server; other owners in the outbox are
        // still marked. With owners A and B queued, A current and the host "x.test", only B gets a
        // key. On an ordinary host both do.
        if (test_server && owner == current) continue;
        // An acknowledgement already stored for the owner keeps its value, because the insert is
        // ignored when the key exists. That also makes a repeated run harmless.
        db.execute("INSERT OR IGNORE INTO meta(k, v) VALUES (?, 'legacy')", {acked + owner});
    }
    // The current owner may have no rows left in the outbox, so the loop above would miss it.
    if (!current.empty() && !test_server)
        db.execute("INSERT OR IGNORE INTO meta(k, v) VALUES (?, 'legacy')", {acked + current});
    // Python's repr of the time: the shortest digits, with ".0" for a whole second.
    db.execute("INSERT OR REPLACE INTO meta(k, v) VALUES (?, ?)", {TRACKING, support::float_repr(wall_clock())});
}

}  // namespace quelt_local::store
