/*
 * Checks which texts count as IPv4 or IPv6 addresses and which bytes they stand for. The first
 * test covers the accepted and refused spellings, the second the parsed bytes in network order.
 */
#include "support/ip_address.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using support::Ipv6Bytes;

TEST(IpAddress, TextFormsPythonAccepts) {
    for (const char* text : {"0.0.0.0", "255.255.255.255", "10.0.0.1"}) {
        EXPECT_TRUE(support::is_ipv4_address(text)) << text;
        EXPECT_TRUE(support::is_ip_address(text)) << text;
    }
    for (const char* text : {"::", "::1", "1::", "1:2:3:4:5:6:7:8", "FE80::1%eth0", "fe80::1%1", "::ffff:10.0.0.1",
                             "::1.2.3.4", "1:2:3:4:5:6:1.2.3.4", "1:2::7:8", "abcd:EF01::"}) {
        EXPECT_TRUE(support::is_ipv6_address(text)) << text;
        EXPECT_FALSE(support::is_ipv4_address(text)) << text;
    }
    // Among the refused forms are leading zeros as in "04", digits outside ASCII, blanks at the
    // end, a "::" beside eight full groups, a second "::", and a zone that is empty or holds
    // another percent sign.
    for (const char* text : {"", "1.2.3", "1.2.3.4.5", "1.2.3.04", "256.1.1.1", "1.2.3.4 ", "1..2.3", "+1.2.3.4",
                             "\xd9\xa1.2.3.4", "::ffff:10.0.0.01", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "12345::1",
                             "1::2::3", ":1:2:3:4:5:6:7", "1:2:3:4:5:6:7:", "1:2:3:4:5:6:7::8", "::1 ", "%eth0",
                             "::1%", "::1%a%b", "1.2.3.4%x", "::g", "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3"}) {
        EXPECT_FALSE(support::is_ip_address(text)) << text;
    }
}

TEST(IpAddress, Bytes) {
    EXPECT_EQ(support::parse_ipv4("192.168.0.255"), (support::Ipv4Bytes{192, 168, 0, 255}));
    // A refused text turns into all zeros, which none of the expectations below equals, so it
    // still fails the test.
    const auto v6 = [](std::string_view text) { return support::parse_ipv6(text).value_or(Ipv6Bytes{}); };
    EXPECT_EQ(v6("::1"), (Ipv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // The zone after the percent sign leaves no trace in the bytes. Group "a" fills two bytes, 0
    // and 0x0a.
    EXPECT_EQ(v6("fe80::a:1%eth0"), (Ipv6Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 1}));
    EXPECT_EQ(v6("::ffff:10.1.2.3"), (Ipv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}));
    EXPECT_EQ(v6("1:2:3:4:5:6:7:8"), (Ipv6Bytes{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}));
    EXPECT_EQ(v6("abcd:1::"), (Ipv6Bytes{0xab, 0xcd, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
