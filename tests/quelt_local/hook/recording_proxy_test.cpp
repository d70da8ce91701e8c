// The write proxy, its batches, the holder and the recording frame: a
// database error costs records, never the answer, and a batch lands whole or
// not at all.
#include <gtest/gtest.h>

#include <stdexcept>

#include "quelt_local/config/config.h"
#include "support/deadline.h"
#include "tests/quelt_local/hook/recording_fixture.h"

namespace quelt_local::hook {
namespace {

using recording_test::broken_statement;
using recording_test::RecordingFixture;
using recording_test::Statements;
using store::Store;

// Runs the write proxy, its batches, the held batch of the recording frame and guarded calls
// against a real SQLite file. Most tests get a proxy from open(), send store operations through
// it, and then check its ok() flag and depth() and count rows through a second handle, which sees
// committed data alone. Where the exact BEGIN, COMMIT and ROLLBACK traffic matters, a Statements
// trace is created before open(), because it collects from connections opened during its life. The
// frame tests hand the store to frame and write through the proxy it passes to their lambda.
class RecordingProxy : public RecordingFixture {
protected:
    // The proxy's result is dropped, so a skipped or failed touch goes unnoticed here; callers
    // check it with sessions() or proxy.ok().
    void touch(Writer& proxy, const std::string& key) {
        proxy(&Store::touch_session, key, std::optional<std::string>("claude"), std::optional<std::string>("s"),
              std::optional<std::string>("/w"));
    }
    // Goes through rows(), which opens a fresh handle, so rows of a batch still open are not
    // counted.
    std::int64_t sessions() { return rows("SELECT COUNT(*) FROM sessions"); }
};

TEST_F(RecordingProxy, AWriteAfterAFailedOneNeverReachesTheStore) {
    Writer& proxy = open();
    EXPECT_FALSE(proxy(broken_statement));
    EXPECT_FALSE(proxy.ok());
    int calls = 0;
    // The counter proves that the operation itself is not run: a failed proxy returns an empty
    // optional without calling the lambda, so calls stays 0.
    const std::optional<int> answer = proxy([&calls](Store&) { return ++calls; });
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(proxy(&Store::next_rev, std::string("k")).has_value());
}

TEST_F(RecordingProxy, WritesGiveTheOperationsResult) {
    Writer& proxy = open();
    touch(proxy, "k");
    // The first revision drawn for a key is 1. It comes wrapped in an optional, since empty is
    // kept for a failed or skipped write.
    EXPECT_EQ(proxy(&Store::next_rev, std::string("k")), std::optional<std::int64_t>(1));
    EXPECT_TRUE(proxy.ok());
    EXPECT_EQ(sessions(), 1);  // outside a batch a write commits by itself
}

// Only database errors are swallowed and turn ok() false. Other exceptions reach the caller, and
// if they are caught before the batch ends, the batch still commits: the row for k is there at the
// end.
TEST_F(RecordingProxy, AnErrorOtherThanTheDatabasesPassesAndKeepsTheFlag) {
    Writer& proxy = open();
    EXPECT_THROW(proxy([](Store&) -> int { throw std::logic_error("not a database error"); }), std::logic_error);
    EXPECT_TRUE(proxy.ok());
    {
        const Batch batch(proxy);
        touch(proxy, "k");
        EXPECT_THROW(proxy([](Store&) { throw std::out_of_range("x"); }), std::out_of_range);
        EXPECT_TRUE(proxy.ok());  // caught inside the batch: the batch itself ends normally
    }
    EXPECT_EQ(sessions(), 1);
}

TEST_F(RecordingProxy, AFailedWriteRollsBackItsWholeBatch) {
    Statements statements;
    Writer& proxy = open();
    {
        const Batch batch(proxy);
        touch(proxy, "a");
        EXPECT_TRUE(proxy(&Store::set_meta, std::string("m"), std::optional<std::string>("1")));
        EXPECT_FALSE(proxy(broken_statement));
        touch(proxy, "b");  // skipped
    }
    EXPECT_FALSE(proxy.ok());
    EXPECT_EQ(proxy.depth(), 0);
    EXPECT_EQ(sessions(), 0);
    // The meta write had succeeded before the broken statement, yet it goes with the session row,
    // since both were in the same transaction.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM meta WHERE k='m'"), 0);
    // Later batches begin nothing.
    const int begun = statements.count("BEGIN");
    {
        // A batch over a failed proxy can still be built and left, but it sends no BEGIN. The
        // count is compared with the one taken just before, so it must stay at 1.
        const Batch batch(proxy);
        touch(proxy, "c");
    }
    EXPECT_EQ(statements.count("BEGIN"), begun);
    EXPECT_EQ(begun, 1);
}

TEST_F(RecordingProxy, NestedBatchesJoinTheOutermost) {
    Statements statements;
    Writer& proxy = open();
    {
        const Batch outer(proxy);
        {
            // The inner batch only raises the depth from 1 to 2 and lowers it again at its end.
            // BEGIN and COMMIT belong to the outermost batch, so a and b land in a single
            // transaction.
            const Batch inner(proxy);
            EXPECT_EQ(proxy.depth(), 2);
            touch(proxy, "a");
        }
        EXPECT_EQ(proxy.depth(), 1);
        EXPECT_EQ(statements.count("COMMIT"), 0);
        touch(proxy, "b");
    }
    EXPECT_EQ(statements.count("BEGIN IMMEDIATE"), 1);
    EXPECT_EQ(statements.count("COMMIT"), 1);
    EXPECT_EQ(sessions(), 2);

    // An error raised in an inner batch and caught before the outer one ends
    // still rolls the outer one back.
    {
        const Batch outer(proxy);
        touch(proxy, "c");
        try {
            // Unwinding destroys this batch before the catch runs, and that marks the proxy as
            // failed. The outer batch then ends normally but rolls back, because part of its work
            // was cut short.
            const Batch inner(proxy);
            touch(proxy, "d");
            throw std::runtime_error("inside");
        } catch (const std::runtime_error&) {
        }
        EXPECT_FALSE(proxy.ok());
    }
    EXPECT_EQ(proxy.depth(), 0);
    // Still the two rows a and b of the first transaction; c and d are both gone.
    EXPECT_EQ(sessions(), 2);
    EXPECT_EQ(statements.count("ROLLBACK"), 1);
}

TEST_F(RecordingProxy, AnOverrunInsideABatchRollsItBack) {
    Writer& proxy = open();
    // The try block encloses both batches, so both destructors have run by the time the flag, the
    // depth and the rows are checked.
    try {
        const Batch outer(proxy);
        const Batch inner(proxy);
        touch(proxy, "a");
        throw support::BudgetExceeded{};
    } catch (const support::BudgetExceeded&) {
    }
    EXPECT_FALSE(proxy.ok());
    EXPECT_EQ(proxy.depth(), 0);
    EXPECT_EQ(sessions(), 0);
}

TEST_F(RecordingProxy, ABatchThatCannotTakeTheLockRunsItsBodyAndSendsNothing) {
    sqlite::Connection holder(file(), 0);
    // Takes the write lock before the trace starts, so this BEGIN IMMEDIATE is not counted and the
    // one found below is the proxy's own attempt.
    holder.execute("BEGIN IMMEDIATE");
    Statements statements;
    Writer& proxy = open();
    bool ran = false;
    {
        const Batch batch(proxy);
        ran = true;
        EXPECT_FALSE(proxy(&Store::next_rev, std::string("k")).has_value());
    }
    EXPECT_TRUE(ran);
    EXPECT_FALSE(proxy.ok());
    EXPECT_EQ(statements.count("BEGIN IMMEDIATE"), 1);
    EXPECT_EQ(statements.count("COMMIT"), 0);
    // No transaction was ever begun, so there is nothing to roll back and neither closing
    // statement may be sent.
    EXPECT_EQ(statements.count("ROLLBACK"), 0);
    // The time-out the batch sets stays on the handle even when its BEGIN fails.
    EXPECT_DOUBLE_EQ(store->timeout(), store::WRITE_TIMEOUT);
    holder.execute("ROLLBACK");
}

TEST_F(RecordingProxy, ALockedCommitFailsTheProxyAndIsRolledBack) {
    Statements statements;
    Writer& proxy = open();
    // Without the write-ahead log a commit needs every reader gone.
    store->db.execute("PRAGMA journal_mode=DELETE");
    sqlite::Connection reader(file(), 0);
    // A plain BEGIN takes no lock; the SELECT after it takes the shared one. The batch can still
    // begin and write beside that lock, so the failure falls on COMMIT alone.
    reader.execute("BEGIN");
    reader.query("SELECT COUNT(*) FROM sessions");
    {
        const Batch batch(proxy);
        touch(proxy, "a");
    }
    EXPECT_FALSE(proxy.ok());
    EXPECT_EQ(statements.count("COMMIT"), 1);
    // SQLite leaves the transaction open after a busy COMMIT, so without this ROLLBACK the handle
    // would stay inside it.
    EXPECT_EQ(statements.count("ROLLBACK"), 1);
    EXPECT_FALSE(store->db.in_transaction());
    reader.execute("COMMIT");
    EXPECT_EQ(sessions(), 0);
}

TEST_F(RecordingProxy, ThePromptsLongerWaitOutlivesTheWriteTimeOut) {
    Writer& proxy = open();
    EXPECT_DOUBLE_EQ(store->timeout(), 0.02);
    // Set before any batch begins. The batch that follows must leave this value alone instead of
    // putting the usual write time-out in its place.
    proxy(&Store::writes, PROMPT_WRITE_TIMEOUT);
    {
        const Batch batch(proxy);
        touch(proxy, "k");
    }
    EXPECT_DOUBLE_EQ(store->timeout(), PROMPT_WRITE_TIMEOUT);
    EXPECT_TRUE(proxy.ok());
}

// ---- The frame --------------------------------------------------------------------------

class RecordingFrame : public RecordingProxy {
protected:
    HookCall call{"claude", "PreToolUse", std::string(PRE), "s", "/w"};
    config::Config cfg;
};

TEST_F(RecordingFrame, AHeldBatchCommitsAfterTheAnswerAndTheAnswerComesBackUnchanged) {
    // Called for the store it fills. frame receives only that store and supplies the proxy the
    // lambda writes through.
    Writer& unused = open();
    (void)unused;
    Outcome expected{"ask", "why", 7, false, true};
    Outcome answer = frame(call, cfg, *store, 0, [&](HookCall&, const config::Config&, Writer& proxy, double, Held& held) {
        // Begins a batch that outlives the lambda. Both rows are therefore still invisible to
        // sessions() inside it and appear once frame has returned.
        held.enter(proxy);
        touch(proxy, "held");
        {
            const Batch joined(proxy);  // the recording batch only joins the held one
            touch(proxy, "joined");
        }
        EXPECT_EQ(sessions(), 0);  // nothing committed before the answer
        return expected;
    });
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(sessions(), 2);
}

TEST_F(RecordingFrame, APipelineFailureRollsTheHeldBatchBackAndPassesOn) {
    open();
    EXPECT_THROW(frame(call, cfg, *store, 0,
                       [&](HookCall&, const config::Config&, Writer& proxy, double, Held& held) -> Outcome {
                           held.enter(proxy);
                           touch(proxy, "held");
                           throw support::BudgetExceeded{};
                       }),
                 support::BudgetExceeded);
    EXPECT_EQ(sessions(), 0);
    // The rollback is done before the exception leaves frame, so the handle can be used again at
    // once.
    EXPECT_FALSE(store->db.in_transaction());
}

TEST_F(RecordingFrame, ACommitThatFailsAtTheEndStillGivesTheAnswer) {
    open();
    store->db.execute("PRAGMA journal_mode=DELETE");
    // The same reader lock as in the locked commit test. Here the COMMIT comes after the lambda
    // has returned, so its failure can cost the row but not the decision.
    sqlite::Connection reader(file(), 0);
    reader.execute("BEGIN");
    reader.query("SELECT COUNT(*) FROM sessions");
    Outcome answer = frame(call, cfg, *store, 0, [&](HookCall&, const config::Config&, Writer& proxy, double, Held& held) {
        held.enter(proxy);
        touch(proxy, "held");
        return Outcome{"deny", "no", std::nullopt, false, false};
    });
    EXPECT_EQ(answer.decision, "deny");
    reader.execute("COMMIT");
    EXPECT_EQ(sessions(), 0);
}

// ---- Guarded calls ----------------------------------------------------------------------

TEST_F(RecordingProxy, AGuardedCallCostsOnlyItsOwnStatement) {
    Writer& proxy = open();
    {
        const Batch batch(proxy);
        touch(proxy, "a");
        // A Getter over the proxy turns a database error into an empty result without failing the
        // proxy, so the touch before it and the set_meta after it both commit.
        Getter get(proxy);
        EXPECT_FALSE(get(broken_statement));
        EXPECT_TRUE(proxy.ok());
        EXPECT_TRUE(get(&Store::set_meta, std::string("m"), std::optional<std::string>("1")));
    }
    EXPECT_EQ(sessions(), 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM meta WHERE k='m'"), 1);
    // Once the proxy has failed, guarded calls are skipped too.
    proxy(broken_statement);
    Getter get(proxy);
    EXPECT_FALSE(get(&Store::scope_json, std::string("a")).has_value());
    // Built over the store itself, a Getter has no failed proxy to heed: it goes on running calls,
    // even after one of its own has failed.
    Getter plain(*store);
    EXPECT_FALSE(plain(broken_statement));
    EXPECT_TRUE(plain(&Store::scope_json, std::string("a")).has_value());
}

}  // namespace
}  // namespace quelt_local::hook
