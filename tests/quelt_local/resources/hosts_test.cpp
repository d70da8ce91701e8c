/*
 * Checks how a URL or bare host becomes the host, port and resource name of a network action.
 * host_of and port_of each read one part of the text, http_resource joins a host and port into an
 * "http:" name, and url_action gives the finished action. A text without a usable host yields no
 * action, whereas a bad port merely loses the port.
 */
#include "quelt_local/resources/hosts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quelt_local::resources {
namespace {

TEST(HostOf, ReadsTheHostOfUrlsAndBareHosts) {
    struct Case {
        std::string url;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"example.com", "example.com"},
        {"example.com/path/x", "example.com"},
        {"https://user:pw@EXAMPLE.Com..:8443/x", "example.com"},
        {"x@y", "y"},
        {"http://[::1]:8080/", "::1"},
        {"h:3000", "h"},
        {"https://h:abc/", "h"},
        {"https://h:65536/", "h"},
        {"", std::nullopt},
        {"1http://h/", std::nullopt},
        {"a?b://h/", std::nullopt},
        {"http://[::1/", std::nullopt},
        {"http://[10.0.0.1]/", std::nullopt},
        {"http:///path", std::nullopt},
        {"   \thttps://Host.Example/", "host.example"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(host_of(test.url), test.host) << test.url;
    }
}

TEST(PortOf, KeepsOnlyNonDefaultValidPorts) {
    struct Case {
        std::string url;
        std::optional<int> port;
    };
    // What counts as default depends on the scheme: 80 is dropped for http and ws but kept for
    // https and wss. Without a scheme both 80 and 443 are dropped. Port 0 is a valid value and
    // must not be confused with no port.
    const Case cases[] = {
        {"h:3000", 3000},       {"h:443", std::nullopt},          {"h:80", std::nullopt},
        {"h:8443", 8443},       {"http://h:80/", std::nullopt},   {"https://h:443/", std::nullopt},
        {"https://h:80/", 80},  {"ftp://h:21/", 21},              {"HTTPS://h:443/", std::nullopt},
        {"ws://h:80", std::nullopt}, {"wss://h:80", 80},          {"https://h:abc/", std::nullopt},
        {"https://h:65536/", std::nullopt}, {"https://h/", std::nullopt}, {"http://[::1/", std::nullopt},
        {"https://h:0/", 0},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(port_of(test.url), test.port) << test.url;
    }
}

TEST(HttpResource, ScopesTheHostAndAddsAnyGivenPort) {
    EXPECT_EQ(http_resource("Example.COM"), "http:example.com");
    // A port passed in is written out as it is, even 0; leaving out defaults is port_of's part.
    EXPECT_EQ(http_resource("example.com", 0), "http:example.com:0");
    // Colons separate the fields of the name, so those in the IPv6 address turn into dashes.
    EXPECT_EQ(http_resource("::1", 8080), "http:--1:8080");
    EXPECT_EQ(http_resource(""), "http:unknown");
}

TEST(UrlAction, BuildsOneEgressAction) {
    const std::optional<Action> fetch = url_action("http://[::1]:8080/x", "curl");
    // Stops the test here on failure, since reading through an empty optional is undefined.
    ASSERT_TRUE(fetch.has_value());
    EXPECT_EQ(fetch->kind, "egress");
    EXPECT_EQ(fetch->resource, "http:--1:8080");
    EXPECT_EQ(fetch->verb, "read");
    EXPECT_EQ(fetch->native, "curl");
    // The host field keeps the real address, unlike the resource, where it reads --1.
    EXPECT_EQ(fetch->host, std::optional<std::string>("::1"));
    EXPECT_FALSE(fetch->path.has_value());
    EXPECT_EQ(fetch->detail, (Detail{{"upload", false}}));

    // The upload flag changes the verb from read to egress; port 443 is the https default and
    // vanishes from the resource.
    const std::optional<Action> upload = url_action("https://api.example.com:443/v1", "WebFetch", true);
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->resource, "http:api.example.com");
    EXPECT_EQ(upload->verb, "egress");
    EXPECT_EQ(upload->detail, (Detail{{"upload", true}}));

    // A bad port still gives the host, without a port.
    const std::optional<Action> bad_port = url_action("https://h:99999/", "x");
    ASSERT_TRUE(bad_port.has_value());
    EXPECT_EQ(bad_port->resource, "http:h");

    EXPECT_FALSE(url_action("", "x").has_value());
    EXPECT_FALSE(url_action("http://[::1/", "x").has_value());
}

}  // namespace
}  // namespace quelt_local::resources
