/*
 * Checks which ports count as a scheme's default: ws takes 80, https and wss take 443, an absent
 * scheme accepts 80, an empty one 443, and an absent port is not a default.
 */
#include "contracts/user_rules_ports.h"

#include <gtest/gtest.h>

#include <optional>

namespace contracts::user_rules {
namespace {

TEST(DefaultPorts, SchemesAndPorts) {
    EXPECT_EQ(DEFAULT_PORTS.size(), 6U);
    EXPECT_TRUE(is_default_port("HTTPS", 443));
    EXPECT_TRUE(is_default_port(std::nullopt, 80));
    EXPECT_TRUE(is_default_port("", 443));
    EXPECT_TRUE(is_default_port("ws", 80));
    EXPECT_TRUE(is_default_port("wss", 443));
    EXPECT_FALSE(is_default_port("http", 443));
    EXPECT_FALSE(is_default_port("ssh", 22));
    EXPECT_FALSE(is_default_port("http", std::nullopt));
    EXPECT_FALSE(is_default_port(std::nullopt, std::nullopt));
    EXPECT_FALSE(is_default_port("", 8080));
}

}  // namespace
}  // namespace contracts::user_rules
