// The time budget: once it has run out the next safe point raises the overrun,
// once; ending the budget withdraws an overrun not yet observed.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <thread>
#include <type_traits>

#include "quelt_local/hook/hook.h"
#include "support/deadline.h"

namespace quelt_local::hook {
namespace {

using namespace std::chrono_literals;

static_assert(!std::is_base_of_v<std::exception, BudgetExceeded>,
              "an overrun must pass the handlers of ordinary failures");

// Whether a safe point raises the overrun now.
bool safe_point_raises() {
    try {
        support::checkpoint();
    } catch (const BudgetExceeded&) {
        return true;
    }
    return false;
}

// Waits (at most two seconds) until an overrun is posted.
bool overrun_arrives() {
    for (int round = 0; round < 200; ++round) {
        if (support::overrun_posted()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class HookBudget : public ::testing::Test {
protected:
    void SetUp() override { support::withdraw_overrun(); }
    void TearDown() override { disarm(); }
};

TEST_F(HookBudget, AnExpiryIsRaisedOnceAtTheNextSafePoint) {
    ASSERT_TRUE(arm(5));
    ASSERT_TRUE(overrun_arrives());
    EXPECT_TRUE(safe_point_raises());
    EXPECT_FALSE(safe_point_raises());
}

TEST_F(HookBudget, EndingTheBudgetWithdrawsAnOverrunNotYetObserved) {
    ASSERT_TRUE(arm(1));
    ASSERT_TRUE(overrun_arrives());
    disarm();
    EXPECT_FALSE(safe_point_raises());
}

TEST_F(HookBudget, AnEndedBudgetNeverExpires) {
    ASSERT_TRUE(arm(20));
    disarm();
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(safe_point_raises());
    // Ending again, or with nothing armed, changes nothing.
    disarm();
    disarm();
    EXPECT_FALSE(safe_point_raises());
}

TEST_F(HookBudget, ArmingAnewDropsAStaleOverrun) {
    support::post_overrun();
    ASSERT_TRUE(arm(10000));
    EXPECT_FALSE(safe_point_raises());
}

TEST_F(HookBudget, NoBudgetWithoutAPositiveLength) {
    EXPECT_FALSE(arm(0));
    EXPECT_FALSE(arm(-5));
}

}  // namespace
}  // namespace quelt_local::hook
