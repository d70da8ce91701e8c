/*
 * Pins which platform names make folds_case answer true, and that a call without an argument
 * agrees with one given running_platform(); the actual answer is fixed only on Linux builds.
 */
#include "contracts/user_rules_case.h"

#include <gtest/gtest.h>

namespace {

using contracts::user_rules::folds_case;

TEST(FoldsCase, OnlyMacOsAndWindowsFold) {
    EXPECT_TRUE(folds_case("win32"));
    EXPECT_TRUE(folds_case("darwin"));
    EXPECT_FALSE(folds_case("linux"));
    EXPECT_FALSE(folds_case("cygwin"));
    EXPECT_FALSE(folds_case("Win32"));  // names are compared exactly
    EXPECT_FALSE(folds_case(""));
}

TEST(FoldsCase, AbsentPlatformIsTheRunningOne) {
    EXPECT_EQ(folds_case(), folds_case(contracts::user_rules::running_platform()));
#if defined(__linux__)
    EXPECT_FALSE(folds_case());
#endif
}

}  // namespace
