#include "support/deadline.h"

#include <gtest/gtest.h>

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

TEST(Deadline, OverrunPostedFromAnotherThreadReachesTheWorkingThread) {
    withdraw_overrun();
    std::thread timer([] { post_overrun(); });
    timer.join();
    EXPECT_THROW(checkpoint(), BudgetExceeded);
}

}  // namespace
}  // namespace support
