/*
 * Checks how a time overrun reaches working code: it is posted, or a deadline passes, and the next
 * checkpoint throws it once and forgets it. The pending overrun and the deadline outlive a single
 * test, so tests clear what could be left over before or after they run.
 */
#include "support/deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace support {
namespace {

TEST(Deadline, CheckpointPassesWhileNothingIsPosted) {
    withdraw_overrun();
    EXPECT_NO_THROW(checkpoint());
    EXPECT_FALSE(overrun_posted());
}

TEST(Deadline, PostedOverrunIsThrownOnceAtTheNextCheckpoint) {
    post_overrun();
    EXPECT_TRUE(overrun_posted());
    EXPECT_THROW(checkpoint(), BudgetExceeded);
    EXPECT_NO_THROW(checkpoint());
}

TEST(Deadline, WithdrawnOverrunIsNeverObserved) {
    post_overrun();
    withdraw_overrun();
    EXPECT_NO_THROW(checkpoint());
}

TEST(Deadline, OverrunPassesThroughHandlersOfOrdinaryFailures) {
    post_overrun();
    bool absorbed = false;
    // BudgetExceeded must not derive from std::exception. Otherwise the handler here would swallow
    // it and the work would run on past its budget.
    auto work = [&] {
        try {
            checkpoint();
        } catch (const std::exception&) {
            absorbed = true;
        }
    };
    EXPECT_THROW(work(), BudgetExceeded);
    EXPECT_FALSE(absorbed);
}

TEST(Deadline, PassedDeadlineIsThrownOnceAndEndsTheDeadline) {
    clear_deadline();
    // A deadline one millisecond in the past is overdue at once, so no test has to wait for the
    // clock.
    set_deadline(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
    EXPECT_TRUE(overrun_posted());
    EXPECT_THROW(checkpoint(), BudgetExceeded);
    EXPECT_FALSE(deadline_set());
    EXPECT_NO_THROW(checkpoint());
}

TEST(Deadline, FutureDeadlineLetsSafePointsPass) {
    set_deadline(std::chrono::steady_clock::now() + std::chrono::hours(1));
    EXPECT_NO_THROW(checkpoint());
    EXPECT_TRUE(deadline_set());
    // Without this the deadline of one hour would stay set for the tests that follow.
    clear_deadline();
}

TEST(Deadline, ClearedDeadlineNeverThrows) {
    set_deadline(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
    post_overrun();
    clear_deadline();
    EXPECT_FALSE(overrun_posted());
    EXPECT_NO_THROW(checkpoint());
}

TEST(Deadline, OverrunPostedFromAnotherThreadReachesTheWorkingThread) {
    withdraw_overrun();
    std::thread timer([] { post_overrun(); });
    // Joining first guarantees that the post has happened before the checkpoint looks, so the
    // result does not depend on timing.
    timer.join();
    EXPECT_THROW(checkpoint(), BudgetExceeded);
}

}  // namespace
}  // namespace support
