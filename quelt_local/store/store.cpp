// The store handle: opening, busy time-outs, retried reads and write grouping.

#include "quelt_local/store/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "quelt_local/base/fsperm.h"
#include "quelt_local/base/paths.h"
#include "support/text.h"

namespace quelt_local::store {

Delays default_delays() { return Delays(RETRY_DELAYS.begin(), RETRY_DELAYS.end()); }

bool is_locked(const std::exception& error) {
    const auto* database_error = dynamic_cast<const sqlite::Error*>(&error);
    return database_error != nullptr && database_error->is_locked() && !database_error->is_constraint();
}

bool is_locked(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return is_locked(caught);
    } catch (...) {
        return false;
    }
}

void sleep_seconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

int timeout_milliseconds(double seconds) { return static_cast<int>(seconds * 1000); }

namespace {

// Called after every commit with the write-ahead log's length in frames. The
// engine's own hook only copies a long log into the database; the log is
// emptied when a later write of the same shared index starts over. A hook call
// is a process of its own: the first handle to open the file rebuilds the
// index from the log and forgets what was copied, so the log would never start
// over, would grow with every call, and every call would read all of it. A
// commit that leaves the log at LOG_FOLD_FRAMES therefore copies it without
// holding up the other writers (PASSIVE) and, when all of it was copied,
// empties it (TRUNCATE, which holds them up only for the truncation), never
// waiting: when another process is still reading, what can be copied is, and
// a later commit tries again.
int fold_long_log(void* wait, sqlite3* handle, const char* schema, int frames) {
    if (frames < LOG_FOLD_FRAMES) return SQLITE_OK;
    const sqlite::NoBusyWait at_once(handle, static_cast<sqlite::BusyWait*>(wait));
    int log_frames = 0;
    int copied = 0;
    if (sqlite3_wal_checkpoint_v2(handle, schema, SQLITE_CHECKPOINT_PASSIVE, &log_frames, &copied) == SQLITE_OK &&
        copied == log_frames)
        sqlite3_wal_checkpoint_v2(handle, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return SQLITE_OK;
}

// Creates the database file empty and owner-only, with its folder, when it is
// missing. Whatever is already at the path (a file, a link, a named pipe) is
// left as it is, never opened here: the connection tells whether it can serve.
void create_file(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) fsperm::create_private_folder(parent);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return;
        throw std::system_error(errno, std::generic_category(), "cannot create " + path);
    }
    ::close(fd);
}

}  // namespace

Store::Store(const std::string& path, double timeout, Delays delays)
    : path_(path.empty() ? paths::db_file() : path), timeout_(timeout), delays_(std::move(delays)) {
    db = retry_locked([this] { return open(path_); }, delays_);
}

sqlite::Connection Store::open(const std::string& path) {
    const bool in_memory = path == IN_MEMORY;
    if (!in_memory) create_file(path);
    // A failure in any step below closes the connection as it leaves scope.
    sqlite::Connection connection(path, timeout_milliseconds(timeout_));
    if (in_memory) {
        migrate(connection);
        return connection;
    }
    // Closing the handle leaves the write-ahead log as it is: a checkpoint (and
    // its disk syncs) at every close would make each one-row hook write pay for
    // one. Checkpoints run when the log grows past LOG_FOLD_FRAMES, in
    // the process that commits then, and in history retirement.
    if (int code = sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        code != SQLITE_OK)
        connection.fail(code);
    sqlite3_wal_hook(connection.handle(), fold_long_log, connection.busy_wait());
    connection.execute("PRAGMA synchronous=NORMAL");
    auto version_row = connection.query_one("PRAGMA user_version");
    std::int64_t version = version_row ? version_row->at(std::size_t{0}).as_integer() : 0;
    auto mode_row = connection.query_one("PRAGMA journal_mode");
    std::string mode = mode_row ? mode_row->at(std::size_t{0}).as_text() : "";
    if (support::ascii_lower(mode) != "wal") {
        try {
            connection.execute("PRAGMA journal_mode=WAL");
        } catch (const sqlite::Error& error) {
            // Another process holds the file: go on in the current mode; a
            // later open switches it.
            if (!is_locked(error)) throw;
        }
    }
    if (version < SCHEMA_VERSION) migrate(connection);
    return connection;
}

void Store::writes(double timeout) {
    if (timeout_ < timeout) {
        timeout_ = timeout;
        db.execute("PRAGMA busy_timeout=" + std::to_string(timeout_milliseconds(timeout)));
        // The pragma puts the engine's own waiting in place; wait the same time in short steps.
        db.set_busy_timeout(timeout_milliseconds(timeout));
    }
}

std::optional<Row> Store::read(std::string_view sql, const Values& args) {
    return retry_locked([&] { return db.query_one(sql, args); }, delays_);
}

std::vector<Row> Store::read_all(std::string_view sql, const Values& args) {
    return retry_locked([&] { return db.query(sql, args); }, delays_);
}

void Store::undo_atomic() {
    // The block's own failure is what the caller must see; a rollback that
    // cannot run (the engine already ended the transaction) adds nothing.
    try {
        db.execute("ROLLBACK TO quelt_atomic");
        db.execute("RELEASE quelt_atomic");
    } catch (...) {
    }
}

void Store::release_atomic() {
    try {
        db.execute("RELEASE quelt_atomic");
    } catch (...) {
        // A release that fails (the commit of the outermost block) leaves the
        // savepoint open: undo it so no transaction stays behind.
        undo_atomic();
        throw;
    }
}

bool Store::begin() {
    writes();
    db.execute("BEGIN IMMEDIATE");
    return true;
}

void Store::close() { db.close(); }

}  // namespace quelt_local::store
