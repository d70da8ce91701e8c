// Retirement of old history in bounded chunks and slices.

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

using store_test::StatementTrace;
using store_test::StoreFixture;
using support::Json;

constexpr double DAY = 86400;

// Retirement deletes what is older than a number of days and returns how many rows went. Where the
// number of statements matters, a StatementTrace is made before reopen(), so that it is in place
// when the connection used by retire() is opened.
class StoreRetireTest : public StoreFixture {
protected:
    // The rows share one ts, so they all fall on the same side of a cutoff.
    void old_actions(int count, double ts) {
        db().atomic([&] {
            for (int index = 0; index < count; ++index)
                db().db.execute(
                    "INSERT INTO actions(ts, agent, session_key, hook, decision) "
                    "VALUES (?, 'claude', 'k', 'h', 'allow')",
                    {ts});
        });
    }
};

TEST_F(StoreRetireTest, NoDaysRetiresNothing) {
    old_actions(3, 1);
    session("k", 1);
    // Absent, zero and negative all mean that history is kept without limit. Taken as a plain
    // number, 0 would put the cutoff at the present and remove these rows.
    for (std::optional<std::int64_t> days : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0),
                                             std::optional<std::int64_t>(-5)})
        EXPECT_EQ(db().retire(days), 0);
    EXPECT_EQ(count("actions"), 3);
    EXPECT_EQ(count("sessions"), 1);
}

TEST_F(StoreRetireTest, RowsAtTheCutoffStay) {
    double now = 1000 * DAY;
    double cutoff = now - 10 * DAY;
    action("k", cutoff - 0.5);
    action("k", cutoff);
    db().add_workflow("k", Json::object());  // stamped by the clock: far in the past of `now`
    db().add_pending_ask("k", "r", std::nullopt, "rule", "claude", std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt);
    // The two calls above take no time, so the rows are moved to either side of the cutoff
    // afterwards.
    db().db.execute("UPDATE workflow SET ts=?", {cutoff - 1});
    db().db.execute("UPDATE pending_asks SET ts=?", {cutoff});
    session("idle", cutoff - 1);
    session("edge", cutoff);
    // One action, the workflow row and the session "idle" are older than the cutoff. Rows exactly
    // at it stay, so the comparison has to be a strict "less than".
    EXPECT_EQ(db().retire(10, now), 3);
    EXPECT_EQ(count("actions"), 1);
    EXPECT_EQ(count("workflow"), 0);
    EXPECT_EQ(count("pending_asks"), 1);
    EXPECT_EQ(count("sessions"), 1);
    EXPECT_TRUE(db().session("edge"));
}

TEST_F(StoreRetireTest, CutoffComesFromTheClockWhenNoTimeIsGiven) {
    action("k", clock - 2 * DAY);
    action("k", clock - 0.5 * DAY);
    // With the clock as the present, the cutoff lies one day back, between the two actions.
    EXPECT_EQ(db().retire(1), 1);
    EXPECT_EQ(count("actions"), 1);
}

TEST_F(StoreRetireTest, OldRowsGoInChunks) {
    old_actions(12000, 1);
    StatementTrace trace;
    reopen();
    EXPECT_EQ(db().retire(1, 10 * DAY), 12000);
    // 12,000 rows go as 5,000 + 5,000 + 2,000, and the short third chunk ends the loop.
    EXPECT_EQ(trace.count("DELETE FROM actions WHERE id IN"), 3);
    // The checkpoint runs once after the whole retirement, not after each chunk.
    EXPECT_EQ(trace.count("PRAGMA wal_checkpoint"), 1);
    EXPECT_EQ(count("actions"), 0);
}

TEST_F(StoreRetireTest, AFullLastChunkTakesOneMoreStatement) {
    old_actions(5000, 1);
    action("k", 10 * DAY);
    StatementTrace trace;
    reopen();
    EXPECT_EQ(db().retire(1, 10 * DAY), 5000);
    // A full chunk cannot tell whether more rows are left, so a second statement runs and finds
    // none.
    EXPECT_EQ(trace.count("DELETE FROM actions WHERE id IN"), 2);
    EXPECT_EQ(count("actions"), 1);
}

TEST_F(StoreRetireTest, IdleSessionsGoInSlicesWithWhatTheyKeep) {
    db().atomic([&] {
        // At 500 keys to a slice, 1001 sessions make 500 + 500 + 1 and need a third statement.
        for (int index = 0; index < 1001; ++index) session("idle" + std::to_string(index), 1);
    });
    session("live", 10 * DAY);
    prompt("idle0", 1);
    prompt("idle0", 2);
    // This prompt is old but its session is not: prompts go with their session, not by their own
    // age.
    prompt("live", 3);
    db().add_agent("idle0.h", "idle0", "idle0", 1, "t", "exact", std::nullopt, std::nullopt);
    db().add_agent("live.h", "live", "live", 1, "t", "exact", std::nullopt, std::nullopt);
    db().add_secret_fps("idle0", {{8, "fp"}});
    db().enqueue("event", Json::object(), "idle0", std::nullopt, "");

    StatementTrace trace;
    reopen();
    // 1001 sessions, two prompts, one agent row, one fingerprint.
    EXPECT_EQ(db().retire(1, 10 * DAY), 1005);
    EXPECT_EQ(trace.count("DELETE FROM sessions WHERE session_key IN"), 3);
    EXPECT_EQ(count("sessions"), 1);
    EXPECT_EQ(count("prompts"), 1);
    EXPECT_EQ(count("agents"), 1);
    EXPECT_EQ(count("secret_fps"), 0);
    // A queued row stays although its session is gone, since it still waits for upload.
    EXPECT_EQ(db().queue_depth(), 1);
}

TEST_F(StoreRetireTest, NothingToRetireRunsNoCheckpoint) {
    action("k", 10 * DAY);
    StatementTrace trace;
    reopen();
    // The only action is as new as the present, so there is nothing to delete and no reason to
    // touch the log.
    EXPECT_EQ(db().retire(1, 10 * DAY), 0);
    EXPECT_EQ(trace.count("PRAGMA wal_checkpoint"), 0);
}

}  // namespace
