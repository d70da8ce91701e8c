// The store handle: creating and opening the file, busy time-outs, retried
// reads and opens, savepoint blocks and immediate transactions.

#include "quelt_local/store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "store_fixture.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using quelt_local::sqlite::Connection;
using quelt_local::store::Store;

using store_test::StatementTrace;

// Opens real database files in a temporary folder and checks how a store handle creates, locks,
// retries, commits and closes them. Extra connections and a forked child stand in for other
// processes that use the same file. StatementTrace records opens and statements across
// connections, and its counts show how often something was tried. file() lies in a folder that
// doesn't exist at first: Store creates it, but a test that puts a plain Connection or text there
// first must make the folder itself. The retry tests at the end need no file and work on thrown
// errors alone.
class StoreHandleTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so TearDown removes it again; otherwise later
    // tests would inherit a path into a deleted folder.
    void SetUp() override { setenv("QUELT_HOME", (folder.path() / "home").c_str(), 1); }
    void TearDown() override { unsetenv("QUELT_HOME"); }
    std::string file() const { return (folder.path() / "data" / "local.db").string(); }
    // The mask keeps the permission bits and drops the file type, so a regular file with mode
    // 0100600 gives 0600. If stat fails, the test is marked as failed and 0 is returned.
    static int mode_of(const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return static_cast<int>(status.st_mode & 0777);
    }
    // First column of the first row. The result is dereferenced unchecked, so the statement must
    // yield a row.
    static std::string text(Connection& db, const std::string& sql) {
        return db.query_one(sql)->at(std::size_t{0}).as_text();
    }
    test_support::TemporaryFolder folder;
};

TEST_F(StoreHandleTest, MissingFolderAndFileAreCreatedPrivateAndMigratedInWalMode) {
    Store store(file());
    EXPECT_EQ(mode_of(folder.path() / "data"), 0700);
    EXPECT_EQ(mode_of(file()), 0600);
    EXPECT_EQ(text(store.db, "PRAGMA user_version"), "11");
    EXPECT_EQ(text(store.db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(text(store.db, "PRAGMA synchronous"), "1");  // NORMAL
    // A write makes sure that the log and its shared-memory file exist before their modes are
    // checked.
    store.set_meta("k", "v");
    EXPECT_EQ(mode_of(file() + "-wal"), 0600);
    EXPECT_EQ(mode_of(file() + "-shm"), 0600);
}

TEST_F(StoreHandleTest, ClosingLeavesTheWriteAheadLogForALaterCheckpoint) {
    {
        Store store(file());
        store.set_meta("k", "v");
        store.close();
    }
    // No checkpoint at close: the commit stays in the log, owner-only, and
    // every later handle reads it from there.
    ASSERT_TRUE(fs::exists(file() + "-wal"));
    EXPECT_GT(fs::file_size(file() + "-wal"), 0u);
    EXPECT_EQ(mode_of(file() + "-wal"), 0600);
    EXPECT_EQ(mode_of(file() + "-shm"), 0600);
    Store again(file());
    EXPECT_EQ(again.meta("k"), "v");
    // History retirement checkpoints and empties it.
    again.add_action(
        support::Json{{"ts", 1.0}, {"agent", "claude"}, {"session_key", "k"}, {"hook", "Stop"}, {"decision", "allow"}});
    // The action's time of 1.0 is far in the past, so it is the one row retired.
    EXPECT_EQ(again.retire(1), 1);
    again.close();
    // The log file remains but is cut to zero bytes, so its size is compared, not its existence.
    EXPECT_EQ(fs::file_size(file() + "-wal"), 0u);
}

// Each hook call is a process of its own whose handle is the only one open:
// the log must still be folded in and emptied once it is long, or it grows
// with every call and every later handle reads all of it.
TEST_F(StoreHandleTest, ALongLogIsFoldedInEvenWhenEveryHandleIsTheOnlyOne) {
    // Creates the schema first, so that the loop below measures ordinary opens and not the first
    // set-up.
    Store(file()).close();
    // In the log, a frame is one page, here 4096 bytes, plus a 24-byte header.
    const std::uintmax_t frame = 4096 + 24;
    std::uintmax_t longest = 0;
    for (int call = 0; call < 300; ++call) {
        Store store(file());
        store.db.execute("CREATE TABLE IF NOT EXISTS filler (bytes BLOB)");
        // 20000 bytes fill about five pages, so 300 rounds write well over 1500 frames in total.
        store.db.execute("INSERT INTO filler VALUES (randomblob(20000))");
        store.close();
        // Measured after close, when no handle is left, since the length that survives between
        // handles is what counts.
        longest = std::max(longest, fs::file_size(file() + "-wal"));
    }
    // The lower bound shows that the log is left to grow across handles and isn't folded in at
    // each close. The upper bound allows 64 frames beyond the limit, for the writes that cross it.
    EXPECT_GT(longest, frame * quelt_local::store::LOG_FOLD_FRAMES / 2);
    EXPECT_LT(longest, frame * (quelt_local::store::LOG_FOLD_FRAMES + 64));
    Store store(file());
    // Folding the log in must not lose a row: one for each of the 300 rounds.
    EXPECT_EQ(store.db.query_one("SELECT count(*) FROM filler")->at(std::size_t{0}).as_integer(), 300);
}

TEST_F(StoreHandleTest, AProcessKilledAfterItsCommitLosesNothing) {
    Store(file()).close();
    // The parent has closed its handle before the fork, because an SQLite connection must not be
    // carried into a child process. The child opens its own.
    pid_t child = ::fork();
    if (child == 0) {
        Store store(file());
        // The kill that follows can't be caught and runs no destructors, so the handle is never
        // closed and the commit has to survive in the files as they are.
        store.set_meta("k", "kept");
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Shows that the child died from a signal and didn't leave through an ordinary exit, which
    // would make the test meaningless.
    ASSERT_TRUE(WIFSIGNALED(status));
    Store store(file());
    EXPECT_EQ(store.meta("k"), "kept");
}

TEST_F(StoreHandleTest, AnInMemoryStoreHasTheSchemaAndKeepsNothing) {
    {
        Store store(std::string(quelt_local::store::IN_MEMORY));
        EXPECT_EQ(text(store.db, "PRAGMA user_version"), "11");
        store.touch_session("k", std::string("claude"), std::string("s"), std::nullopt);
        EXPECT_TRUE(store.session("k").has_value());
    }
    // The special name must not end up as a file in the working folder.
    EXPECT_FALSE(fs::exists(quelt_local::store::IN_MEMORY));
    // A second in-memory store starts with a database of its own and sees nothing of the first.
    Store store(std::string(quelt_local::store::IN_MEMORY));
    EXPECT_FALSE(store.session("k").has_value());
}

TEST_F(StoreHandleTest, EmptyPathMeansTheDataFoldersDatabase) {
    // SetUp has pointed QUELT_HOME at the temporary folder, so the default path is safe to create
    // here.
    Store store;
    EXPECT_EQ(store.path(), (folder.path() / "home" / "local.db").string());
    EXPECT_TRUE(fs::exists(folder.path() / "home" / "local.db"));
}

TEST_F(StoreHandleTest, OrdinaryOpenRunsOnlyThreePragmas) {
    // The first open creates and migrates the file. It is done before the trace starts, so that
    // just the ordinary open is recorded.
    Store(file()).close();
    StatementTrace trace;
    Store store(file());
    EXPECT_EQ(trace.statements, (std::vector<std::string>{"-- open", "PRAGMA synchronous=NORMAL", "PRAGMA user_version",
                                                          "PRAGMA journal_mode"}));
}

TEST_F(StoreHandleTest, LaterVersionIsOpenedUntouched) {
    fs::create_directories(folder.path() / "data");
    {
        Connection db(file(), 100);
        // One above the schema version 11 that the store writes itself, as if newer code had made
        // the file.
        db.execute("PRAGMA user_version=12");
    }
    Store store(file());
    EXPECT_EQ(text(store.db, "PRAGMA user_version"), "12");
    // The file has no tables, and the store must not add its own to a schema it doesn't know.
    EXPECT_EQ(text(store.db, "SELECT COUNT(*) FROM sqlite_master"), "0");
}

TEST_F(StoreHandleTest, FileThatIsNoDatabaseFailsAfterOneAttempt) {
    fs::create_directories(folder.path() / "data");
    test_support::write_file(file(), "this is not a database, just some text that is long enough to have a header\n");
    StatementTrace trace;
    try {
        Store store(file());
        FAIL() << "expected a failure";
    } catch (const quelt_local::sqlite::Error& error) {
        EXPECT_FALSE(quelt_local::store::is_locked(error));
        EXPECT_NE(std::string(error.what()).find("not a database"), std::string::npos) << error.what();
    }
    // This failure isn't a lock, so another attempt couldn't help and none is made.
    EXPECT_EQ(trace.count("-- open"), 1);
}

// A file in rollback-journal mode whose write lock another connection holds
// exclusively: every read of it is refused.
class HeldFile {
public:
    explicit HeldFile(const std::string& path) : db(path, 100) {
        // In WAL mode readers would still get through, so the file is put into rollback-journal
        // mode before the lock is taken.
        db.execute("PRAGMA journal_mode=DELETE");
        db.execute("CREATE TABLE IF NOT EXISTS held(x)");
        db.execute("BEGIN EXCLUSIVE");
        db.execute("INSERT INTO held VALUES (1)");
    }
    // Drops the inserted row and frees the lock before the connection itself is closed.
    ~HeldFile() { db.execute("ROLLBACK"); }
    Connection db;
};

TEST_F(StoreHandleTest, LockedOpenIsTriedAfterEachPauseThenFails) {
    fs::create_directories(folder.path() / "data");
    HeldFile held(file());
    {
        StatementTrace trace;
        auto started = std::chrono::steady_clock::now();
        try {
            // With a time-out of 0 SQLite doesn't wait by itself, so the time measured comes from
            // the pauses between attempts.
            Store store(file(), 0.0);
            FAIL() << "expected a lock failure";
        } catch (const quelt_local::sqlite::Error& error) {
            EXPECT_TRUE(quelt_local::store::is_locked(error)) << error.what();
        }
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // One first attempt and one after each of the three default pauses. The time is checked
        // from below only, since a busy machine may take longer.
        EXPECT_EQ(trace.count("-- open"), 4);
        EXPECT_GE(waited, 0.1);
    }
    {
        StatementTrace trace;
        // An empty list of pauses means a single attempt.
        EXPECT_THROW(Store(file(), 0.0, {}), quelt_local::sqlite::Error);
        EXPECT_EQ(trace.count("-- open"), 1);
    }
}

TEST_F(StoreHandleTest, WalSwitchThatFindsTheFileBusyIsSkipped) {
    Store(file()).close();
    {
        Connection db(file(), 100);
        // Takes the file out of WAL mode, so that the next open has a switch to make.
        db.execute("PRAGMA journal_mode=DELETE");
    }
    Connection reader(file(), 100);
    reader.execute("BEGIN");
    // BEGIN alone takes no lock; the first read does, and it is held until COMMIT. That is enough
    // to block the switch.
    reader.query("SELECT * FROM meta");
    Store store(file());
    // The open succeeds all the same and carries on in the old mode. The switch is left to a later
    // open.
    EXPECT_EQ(text(store.db, "PRAGMA journal_mode"), "delete");
    reader.execute("COMMIT");
    // Changing the journal mode needs the file to itself, so both connections go before the next
    // try.
    reader.close();
    store.close();
    Store later(file());
    EXPECT_EQ(text(later.db, "PRAGMA journal_mode"), "wal");
}

TEST_F(StoreHandleTest, WritesOnlyEverRaisesTheBusyTimeout) {
    Store(file()).close();
    StatementTrace trace;
    Store store(file(), 0.02);
    EXPECT_DOUBLE_EQ(store.timeout(), 0.02);
    // Without an argument the floor is 0.25 seconds, which SQLite is given as 250 milliseconds.
    store.writes();
    EXPECT_DOUBLE_EQ(store.timeout(), 0.25);
    EXPECT_EQ(trace.count("PRAGMA busy_timeout=250"), 1);
    store.writes(0.1);
    EXPECT_DOUBLE_EQ(store.timeout(), 0.25);
    store.writes(0.5);
    EXPECT_EQ(trace.count("PRAGMA busy_timeout=500"), 1);
    store.writes();
    EXPECT_TRUE(store.begin());
    store.db.execute("COMMIT");
    EXPECT_DOUBLE_EQ(store.timeout(), 0.5);
    EXPECT_EQ(trace.count("PRAGMA busy_timeout"), 2);
}

TEST_F(StoreHandleTest, ReadGivesAbsentOrAnEmptyList) {
    Store store(file());
    EXPECT_FALSE(store.read("SELECT * FROM meta WHERE k=?", {"none"}).has_value());
    EXPECT_TRUE(store.read_all("SELECT * FROM meta WHERE k=?", {"none"}).empty());
    store.set_meta("a", "1");
    EXPECT_EQ(store.read("SELECT v FROM meta WHERE k=?", {"a"})->text("v"), "1");
}

TEST_F(StoreHandleTest, ReadIsRetriedWhileTheFileIsLocked) {
    Store(file()).close();
    {
        Connection db(file(), 100);
        db.execute("PRAGMA journal_mode=DELETE");
    }
    StatementTrace trace;
    // Optional, so that the store can be opened inside the reader's block and outlive it.
    std::optional<Store> store;
    {
        // Opened while another reader keeps it from switching to WAL.
        Connection reader(file(), 100);
        reader.execute("BEGIN");
        reader.query("SELECT * FROM meta");
        store.emplace(file(), 0.0);
        reader.execute("COMMIT");
    }
    // The lock is taken after the store is open, as otherwise the open itself would fail.
    HeldFile held(file());
    EXPECT_THROW(store->read("SELECT * FROM meta"), quelt_local::sqlite::Error);
    // The 1 is the reader's own query above; the 4 are the attempts made by read().
    EXPECT_EQ(trace.count("SELECT * FROM meta"), 1 + 4);
    // A query sent straight to the connection skips the retry and adds a single attempt.
    EXPECT_THROW(store->db.query("SELECT * FROM meta"), quelt_local::sqlite::Error);
    EXPECT_EQ(trace.count("SELECT * FROM meta"), 1 + 4 + 1);
}

TEST_F(StoreHandleTest, FailedInnerBlockIsUndoneAndTheOuterOneCommits) {
    Store store(file());
    store.atomic([&] {
        store.set_meta("outer", "1");
        // The error is caught inside the outer block, which therefore never sees it and goes on to
        // commit.
        EXPECT_THROW(store.atomic([&] {
            store.set_meta("inner", "1");
            throw std::runtime_error("inner failed");
        }),
                     std::runtime_error);
        store.set_meta("after", "1");
    });
    EXPECT_EQ(store.meta("outer"), "1");
    EXPECT_EQ(store.meta("inner"), std::nullopt);
    EXPECT_EQ(store.meta("after"), "1");
    EXPECT_FALSE(store.db.in_transaction());
}

TEST_F(StoreHandleTest, FailureInTheOuterBlockUndoesTheFinishedInnerOne) {
    Store store(file());
    EXPECT_THROW(store.atomic([&] {
        // The inner block has ended without error, but its write becomes final only with the outer
        // block, which fails here.
        store.atomic([&] { store.set_meta("inner", "1"); });
        store.set_meta("outer", "1");
        throw std::runtime_error("outer failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(store.meta("inner"), std::nullopt);
    EXPECT_EQ(store.meta("outer"), std::nullopt);
    EXPECT_FALSE(store.db.in_transaction());
}

TEST_F(StoreHandleTest, AtomicInsideBeginFollowsTheCallersEnd) {
    Store store(file());
    Store other(file());
    EXPECT_TRUE(store.begin());
    store.atomic([&] { store.set_meta("kept", "1"); });
    // The second handle sees committed data alone, so this shows that atomic() didn't commit the
    // caller's transaction.
    EXPECT_EQ(other.meta("kept"), std::nullopt);
    store.db.execute("COMMIT");
    EXPECT_EQ(other.meta("kept"), "1");

    store.begin();
    store.atomic([&] { store.set_meta("dropped", "1"); });
    store.db.execute("ROLLBACK");
    EXPECT_EQ(store.meta("dropped"), std::nullopt);
}

TEST_F(StoreHandleTest, BeginHoldsTheWriteLockAgainstOtherWriters) {
    Store store(file());
    // No time-out and no pauses, so a refused lock fails at once instead of slowing the test.
    Store other(file(), 0.0, {});
    // The write lock is taken here, before anything is written.
    store.begin();
    try {
        other.set_meta("x", "1");
        FAIL() << "expected a lock failure";
    } catch (const quelt_local::sqlite::Error& error) {
        EXPECT_TRUE(quelt_local::store::is_locked(error));
    }
    EXPECT_THROW(other.begin(), quelt_local::sqlite::Error);
    // A failed begin must leave no transaction open, or the write after the COMMIT below would sit
    // in it unfinished.
    EXPECT_FALSE(other.db.in_transaction());
    // Readers are not blocked in WAL mode.
    EXPECT_EQ(other.meta("x"), std::nullopt);
    store.db.execute("COMMIT");
    other.set_meta("x", "1");
    EXPECT_EQ(store.meta("x"), "1");
}

TEST_F(StoreHandleTest, ClosedHandleIsUnusable) {
    Store store(file());
    store.close();
    EXPECT_THROW(store.meta("x"), quelt_local::sqlite::Error);
}

TEST(StoreRetry, LockFailuresAreRetriedAfterEachPauseOthersPassAtOnce) {
    using quelt_local::sqlite::Error;
    int calls = 0;
    // The return type is spelled out because a body that only throws would be deduced as void.
    auto busy = [&]() -> int {
        ++calls;
        throw Error(SQLITE_BUSY, "database is locked");
    };
    EXPECT_THROW(quelt_local::store::retry_locked(busy), Error);
    EXPECT_EQ(calls, 4);
    calls = 0;
    EXPECT_THROW(quelt_local::store::retry_locked(busy, {}), Error);
    EXPECT_EQ(calls, 1);

    calls = 0;
    auto constraint = [&]() -> int {
        ++calls;
        // The message contains the word locked on purpose: the error code decides, not the text.
        throw Error(SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed: t.a (locked)");
    };
    EXPECT_THROW(quelt_local::store::retry_locked(constraint), Error);
    EXPECT_EQ(calls, 1);

    calls = 0;
    auto other = [&]() -> int {
        ++calls;
        // The right text in an exception of another type isn't retried either.
        throw std::runtime_error("database is locked");
    };
    EXPECT_THROW(quelt_local::store::retry_locked(other), std::runtime_error);
    EXPECT_EQ(calls, 1);

    calls = 0;
    auto second_time = [&]() -> int {
        // Fails once and then succeeds, so the second call's value is passed on and no further
        // call is made.
        if (++calls < 2) throw Error(SQLITE_LOCKED, "database table is locked");
        return 7;
    };
    EXPECT_EQ(quelt_local::store::retry_locked(second_time), 7);
    EXPECT_EQ(calls, 2);
}

TEST(StoreRetry, OnlyTheEnginesBusyAndLockedCodesCountAsLocked) {
    using quelt_local::sqlite::Error;
    EXPECT_TRUE(quelt_local::store::is_locked(Error(SQLITE_BUSY, "database is locked")));
    // An extended code: its low byte is SQLITE_BUSY, so a comparison with the plain code alone
    // would miss it.
    EXPECT_TRUE(quelt_local::store::is_locked(Error(SQLITE_BUSY_SNAPSHOT, "database is locked")));
    EXPECT_TRUE(quelt_local::store::is_locked(Error(SQLITE_LOCKED, "database table is locked")));
    EXPECT_FALSE(quelt_local::store::is_locked(Error(SQLITE_ERROR, "table locked_rows has no column x")));
    EXPECT_FALSE(quelt_local::store::is_locked(Error(SQLITE_CONSTRAINT, "busy")));
    EXPECT_FALSE(quelt_local::store::is_locked(std::runtime_error("database is locked")));
}

}  // namespace
