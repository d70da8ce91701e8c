// The least a hook call's record can cost: a process that only opens the local
// log the way the store does (no checkpoint on close, synchronous=NORMAL, the
// same folding of a long write-ahead log) and commits one action row and one
// queued event, with nothing read, judged or built. hook_bench times it beside
// /bin/true and the real calls, so its report shows how much of a call's cost
// is the record alone.
//
// Usage: record_floor PATH-TO-LOCAL.DB
#include <sqlite3.h>

#include <cstdio>

#include "quelt_local/store/store.h"

namespace {

// The store's own folding (fold_long_log in quelt_local/store/store.cpp),
// written again here on purpose: linking the store's code brings the program's
// start-up with it (its static tables and the C++ streams), which made this
// floor 0.9 ms and 2.7 MB higher and no longer the record alone.
int fold_long_log(void*, sqlite3* handle, const char* schema, int frames) {
    if (frames < quelt_local::store::LOG_FOLD_FRAMES) return SQLITE_OK;
    int log_frames = 0;
    int copied = 0;
    if (sqlite3_wal_checkpoint_v2(handle, schema, SQLITE_CHECKPOINT_PASSIVE, &log_frames, &copied) == SQLITE_OK &&
        copied == log_frames)
        sqlite3_wal_checkpoint_v2(handle, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return SQLITE_OK;
}

constexpr const char* RECORD =
    "BEGIN IMMEDIATE;"
    "INSERT INTO actions(ts, agent, session_key, hook, tool, summary, category, resource, verb, verdict, mode,"
    " decision, reason, judged_by, latency_ms, event_json)"
    " VALUES(julianday('now'), 'claude', 'record-floor', 'PreToolUse', 'Bash', 'git status --short; npm test',"
    " 'command', 'git status --short', 'run', 'allow', 'standard', 'allow', '', 'rules', 1.5, '{}');"
    "INSERT INTO outbox(ts, kind, session_key, decision, body)"
    " VALUES(julianday('now'), 'action', 'record-floor', 'allow', '{\"type\": \"action\"}');"
    "COMMIT;";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_floor PATH-TO-LOCAL.DB\n");
        return 2;
    }
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(argv[1], &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "record_floor: %s\n", handle ? sqlite3_errmsg(handle) : "cannot open");
        sqlite3_close(handle);
        return 1;
    }
    sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_hook(handle, fold_long_log, nullptr);
    sqlite3_busy_timeout(handle, 1000);
    char* error = nullptr;
    const int code = sqlite3_exec(handle, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, &error) == SQLITE_OK
                         ? sqlite3_exec(handle, RECORD, nullptr, nullptr, &error)
                         : SQLITE_ERROR;
    if (code != SQLITE_OK) std::fprintf(stderr, "record_floor: %s\n", error ? error : "failed");
    sqlite3_free(error);
    sqlite3_close(handle);
    return code == SQLITE_OK ? 0 : 1;
}
