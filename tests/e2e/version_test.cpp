#include <gtest/gtest.h>

#include "test_support/helpers.h"

using test_support::run_quelt;

TEST(Version, PrintsProgramVersion) {
    auto result = run_quelt({"--version"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "quelt 0.1.19\n");
    EXPECT_EQ(result.err, "");
}

TEST(Version, UnknownCommandIsAUsageError) {
    auto result = run_quelt({"frobnicate"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
}
