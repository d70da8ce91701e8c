#include "support/regex.h"

#include <gtest/gtest.h>

namespace {
TEST(RegexSmoke, Basic) {
    support::Regex rx("a(b)c");
    auto m = rx.search("xxabcxx");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "b");
}
}  // namespace
