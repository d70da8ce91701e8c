/*
 * Drives the SQLite wrapper against real database files: binding values, reading rows, error
 * codes, scripts, locks and hand-stepped statements. The fixture supplies one file path inside a
 * temporary folder, and tests about locking open two connections on that same path so that they
 * compete for the write lock. SQL goes in through execute or query, values are bound to the
 * question marks in order, and failures come back as Error with a result code. The error-kind and
 * value-conversion tests need no database.
 */
#include "quelt_local/base/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "test_support/helpers.h"

namespace {

using quelt_local::sqlite::Connection;
using quelt_local::sqlite::Error;
using quelt_local::sqlite::Statement;
using quelt_local::sqlite::Value;

// GoogleTest builds a new fixture for each test, so no test sees another's tables. Connections are
// locals of the test body and are therefore closed before the folder member is destroyed.
class SqliteTest : public ::testing::Test {
protected:
    std::string file() const { return (folder.path() / "test.db").string(); }
    test_support::TemporaryFolder folder;
};

TEST_F(SqliteTest, RowsAreReadByNameAndPositionWithTheirTypes) {
    Connection db(file(), 100);
    db.execute("CREATE TABLE t(a INTEGER, b REAL, c TEXT, d BLOB, e)");
    // The blob is a zero byte followed by x, so its length of 2 has to be given. Built from the
    // bare literal, the string would end at the zero byte and hold nothing.
    db.execute("INSERT INTO t VALUES (?,?,?,?,?)",
               {42, 1.5, "text", Value(Value::Blob{std::string("\0x", 2)}), nullptr});
    // The columns are selected in the reverse of their table order, so a lookup by name cannot
    // pass by using the table position: a is declared first but sits at position 4 of the row.
    auto row = db.query_one("SELECT e, d, c, b, a FROM t");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->size(), 5u);
    EXPECT_EQ((*row)["a"], Value(42));
    EXPECT_TRUE((*row)["a"].is_integer());
    EXPECT_TRUE((*row)["b"].is_real());
    EXPECT_DOUBLE_EQ(row->real("b").value(), 1.5);
    EXPECT_EQ(row->text("c"), "text");
    EXPECT_EQ((*row)["d"].as_text(), std::string("\0x", 2));
    EXPECT_TRUE((*row)["e"].is_null());
    // A NULL column reads as an absent optional, which keeps it apart from an empty text.
    EXPECT_EQ(row->text("e"), std::nullopt);
    EXPECT_EQ(row->at(std::size_t{4}), Value(42));
    EXPECT_TRUE(row->has("c"));
    EXPECT_FALSE(row->has("z"));
    // An unknown name and a position one past the last both throw, so has() is the way to probe
    // for a column.
    EXPECT_THROW((*row)["z"], std::out_of_range);
    EXPECT_THROW(row->at(std::size_t{5}), std::out_of_range);
}

TEST_F(SqliteTest, EscapedLikePatternMatchesOnlyItsText) {
    using quelt_local::sqlite::escape_like;
    // The backslash is the escape character and must itself be doubled, or it would change the
    // meaning of whatever follows it in the pattern.
    EXPECT_EQ(escape_like("50%_off\\x"), "50\\%\\_off\\\\x");
    Connection db(file(), 100);
    db.execute("CREATE TABLE k(v TEXT)");
    // These values differ just in the character between a and b. Unescaped, the pattern a%b.%
    // would match all four rows, and so would a_b.%, so a count of 1 shows that the escaping
    // works.
    for (const char* value : {"a%b.1", "axb.2", "a_b.3", "a\\b.4"}) db.execute("INSERT INTO k VALUES (?)", {value});
    const auto count = [&](const std::string& prefix) {
        // The closing .% is added after escaping, so its percent sign stays a wildcard and matches
        // the digit. An aggregate without GROUP BY yields one row even when nothing matches, which
        // is why the result is used without a check.
        return db.query_one("SELECT count(*) FROM k WHERE v LIKE ? ESCAPE '\\'", {escape_like(prefix) + ".%"})
            ->at(std::size_t{0})
            .as_integer();
    };
    EXPECT_EQ(count("a%b"), 1);
    EXPECT_EQ(count("a_b"), 1);
    EXPECT_EQ(count("a\\b"), 1);
    EXPECT_EQ(count("axb"), 1);
}

TEST_F(SqliteTest, OptionalAndIntegralValuesBindAsExpected) {
    Connection db(file(), 100);
    db.execute("CREATE TABLE t(a, b, c)");
    std::optional<std::string> none;
    std::optional<std::string> some = "x";
    db.execute("INSERT INTO t VALUES (?,?,?)", {none, some, true});
    // typeof is asked inside the engine, so it shows that the empty optional was stored as a real
    // NULL and not as some text.
    auto row = db.query_one("SELECT typeof(a) AS ta, b, c FROM t");
    EXPECT_EQ(row->text("ta"), "null");
    EXPECT_EQ(row->text("b"), "x");
    EXPECT_EQ(row->integer("c"), 1);
}

TEST_F(SqliteTest, QueryGivesEveryRowAndQueryOneAbsentWhenNone) {
    Connection db(file(), 100);
    db.execute("CREATE TABLE t(a)");
    EXPECT_FALSE(db.query_one("SELECT a FROM t").has_value());
    EXPECT_TRUE(db.query("SELECT a FROM t").empty());
    for (int index = 0; index < 3; ++index) db.execute("INSERT INTO t VALUES (?)", {index});
    auto rows = db.query("SELECT a FROM t ORDER BY a DESC");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].integer("a"), 2);
    EXPECT_EQ(rows[2].integer("a"), 0);
    // The table holds 0, 1 and 2 here. The condition a>0 picks two of them, and execute returns
    // that number of changed rows.
    EXPECT_EQ(db.execute("UPDATE t SET a=a+1 WHERE a>0"), 2);
    db.execute("INSERT INTO t VALUES (9)");
    // This is the fourth insert, and SQLite gives a new row the highest rowid plus one, so the
    // value is 4.
    EXPECT_GT(db.last_insert_rowid(), 3);
}

TEST_F(SqliteTest, FailuresCarryResultCodes) {
    Connection db(file(), 100);
    db.execute("CREATE TABLE t(a TEXT NOT NULL)");
    try {
        db.execute("INSERT INTO t VALUES (NULL)");
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below does not swallow it.
        FAIL() << "expected a constraint failure";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is_constraint());
        EXPECT_FALSE(error.is_locked());
        // The comparison is with the primary code 19. The extended code for this failure,
        // SQLITE_CONSTRAINT_NOTNULL, is 1299 and would not be equal.
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
        EXPECT_NE(std::string(error.what()).find("NOT NULL"), std::string::npos);
    }
    try {
        db.execute("INSERT INTO t(nope) VALUES (1)");
        FAIL() << "expected an unknown column";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), SQLITE_ERROR);
        EXPECT_NE(std::string(error.what()).find("no column named nope"), std::string::npos);
    }
    EXPECT_THROW(db.execute("INSERT INTO t VALUES (?)", {}), Error);
    EXPECT_THROW(db.execute("INSERT INTO t VALUES ('a'); INSERT INTO t VALUES ('b')"), Error);
    // The empty table shows that neither refused call left a row behind. With two statements in
    // one execute, the first is not carried out before the error.
    EXPECT_EQ(db.query("SELECT * FROM t").size(), 0u);
}

TEST(SqliteError, KindNamesFollowPythonsModule) {
    // SQLITE_IOERR_READ and SQLITE_CONSTRAINT_NOTNULL are extended codes whose low byte holds the
    // primary one: 266 is 256 + 10, and 10 is SQLITE_IOERR. The names must come out right for both
    // forms.
    const std::pair<int, const char*> kinds[] = {
        {SQLITE_BUSY, "OperationalError"},          {SQLITE_LOCKED, "OperationalError"},
        {SQLITE_CANTOPEN, "OperationalError"},      {SQLITE_IOERR_READ, "OperationalError"},
        {SQLITE_CORRUPT, "DatabaseError"},          {SQLITE_NOTADB, "DatabaseError"},
        {SQLITE_CONSTRAINT_NOTNULL, "IntegrityError"},
    };
    for (const auto& [code, name] : kinds) EXPECT_EQ(Error(code, "x").kind_name(), name) << code;
}

TEST_F(SqliteTest, ScriptsRunEveryStatement) {
    Connection db(file(), 100);
    db.execute_script("CREATE TABLE a(x); CREATE TABLE b(y); INSERT INTO a VALUES (1);");
    EXPECT_EQ(db.query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name").size(), 2u);
    // Table a exists already, so an error inside a script reaches the caller too.
    EXPECT_THROW(db.execute_script("CREATE TABLE a(x);"), Error);
}

TEST_F(SqliteTest, AnotherConnectionsWriteLockIsReportedAsLocked) {
    Connection first(file(), 100);
    first.execute("CREATE TABLE t(a)");
    // A short time-out keeps the expected lock failure below quick.
    Connection second(file(), 10);
    // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would wait until the first
    // write, and the other connection's insert would succeed.
    first.execute("BEGIN IMMEDIATE");
    EXPECT_TRUE(first.in_transaction());
    try {
        second.execute("INSERT INTO t VALUES (1)");
        FAIL() << "expected a lock failure";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is_locked());
        EXPECT_EQ(error.code(), SQLITE_BUSY);
    }
    first.execute("COMMIT");
    // The same connection can write once the lock is gone, so a busy failure leaves it usable.
    EXPECT_EQ(second.execute("INSERT INTO t VALUES (1)"), 1);
}

// A lock released while another connection waits is taken within its
// time-out, also after a busy_timeout pragma; without waiting the write fails.
TEST_F(SqliteTest, ALockReleasedWithinTheTimeOutIsWaitedOut) {
    Connection first(file(), 100);
    first.execute("PRAGMA journal_mode=WAL");
    first.execute("CREATE TABLE t(a)");
    Connection second(file(), 10);
    second.execute("PRAGMA busy_timeout=5000");
    second.set_busy_timeout(5000);
    EXPECT_EQ(second.busy_timeout(), 5000);
    // The second round shows that the waiting behaviour survives a full cycle of switching it off
    // and on.
    for (int round = 0; round < 2; ++round) {
        first.execute("BEGIN IMMEDIATE");
        {
            // The guard lives just for this block. While it exists the write fails at once; if it
            // outlived the block, the insert further down would fail as well instead of waiting.
            const quelt_local::sqlite::NoBusyWait at_once(second.handle(), second.busy_wait());
            EXPECT_THROW(second.execute("INSERT INTO t VALUES (0)"), Error);
        }
        // The thread uses first while the test thread works on second, and the join comes before
        // first is touched again. The 30 ms hold is far below the 5000 ms time-out.
        std::thread holder([&first] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            first.execute("COMMIT");
        });
        EXPECT_EQ(second.execute("INSERT INTO t VALUES (1)"), 1);
        holder.join();
    }
    // Each round adds one row, since the insert of 0 was refused both times.
    EXPECT_EQ(first.query_one("SELECT count(*) FROM t")->at(std::size_t{0}).as_integer(), 2);
}

TEST_F(SqliteTest, ClosedConnectionRefusesWork) {
    Connection db(file(), 100);
    db.close();
    EXPECT_FALSE(db.is_open());
    EXPECT_THROW(db.execute("SELECT 1"), Error);
    // Closing a second time must do no harm.
    db.close();
}

TEST(SqliteValue, ConversionsFollowTheEngine) {
    struct Case {
        Value value;
        std::int64_t integer;
        double real;
        std::string text;
        bool truthy;
    };
    // Text counts as the number it starts with, after leading blanks: "7 words" gives 7 and "
    // -12x" gives -12. The word inf is no number here, though the C library's strtod would read it
    // as infinity. A real is cut towards zero as an integer, 2.5 to 2, and keeps its decimal point
    // as text, 3.0.
    const Case cases[] = {
        {Value(), 0, 0.0, "", false},
        {Value(41), 41, 41.0, "41", true},
        {Value(2.5), 2, 2.5, "2.5", true},
        {Value(3.0), 3, 3.0, "3.0", true},
        {Value("7 words"), 7, 7.0, "7 words", true},
        {Value("  -12x"), -12, -12.0, "  -12x", true},
        {Value("words"), 0, 0.0, "words", false},
        {Value("inf"), 0, 0.0, "inf", false},
        {Value("0.0"), 0, 0.0, "0.0", false},
        {Value(""), 0, 0.0, "", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(test.value.as_integer(), test.integer) << test.text;
        EXPECT_DOUBLE_EQ(test.value.as_real(), test.real) << test.text;
        EXPECT_EQ(test.value.as_text(), test.text);
        // Truth follows the numeric value, so the non-empty texts "words" and "0.0" are both
        // false.
        EXPECT_EQ(test.value.truthy(), test.truthy) << test.text;
    }
}

TEST_F(SqliteTest, StatementsCanBeSteppedByHand) {
    Connection db(file(), 100);
    db.execute("CREATE TABLE t(a)");
    Statement insert(db, "INSERT INTO t VALUES (?)");
    for (int index = 0; index < 3; ++index) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // comes before the bind. On the first pass it changes nothing.
        insert.reset();
        insert.bind({index});
        // A false result means that no row is waiting, which for an INSERT means it has finished.
        EXPECT_FALSE(insert.step());
    }
    Statement select(db, "SELECT a FROM t ORDER BY a");
    EXPECT_EQ(select.column_count(), 1);
    EXPECT_EQ(select.rows().size(), 3u);
}

}  // namespace
