// Ctrl-C as a request to stop the running step.
#include "quelt_local/base/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace quelt_local;

TEST(Interrupt, CtrlCUnderAScopeBecomesInterruptedOnce) {
    EXPECT_NO_THROW(interrupt::check());
    {
        interrupt::Scope scope;
        std::raise(SIGINT);
        EXPECT_TRUE(interrupt::pressed());
        EXPECT_THROW(interrupt::check(), interrupt::Interrupted);
        EXPECT_FALSE(interrupt::pressed());
        EXPECT_NO_THROW(interrupt::check());
        std::raise(SIGINT);  // pressed again, never looked at
    }
    // Leaving the scope clears the flag and puts back the default handling.
    EXPECT_FALSE(interrupt::pressed());
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
