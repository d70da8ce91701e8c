#include "support/url.h"

#include <gtest/gtest.h>

#include "support/errors.h"

namespace {

using support::SplitResult;
using support::urlsplit;

struct SplitCase {
    const char* url;
    SplitResult expected;
};

TEST(UrlSplit, SplitsLikePythonUrlsplit) {
    const SplitCase cases[] = {
        {"https://example.com/a/b?x=1#top", {"https", "example.com", "/a/b", "x=1", "top"}},
        {"HTTPS://Example.COM", {"https", "Example.COM", "", "", ""}},
        {"  \x01https://host/p", {"https", "host", "/p", "", ""}},
        {"ht\ttps://ho\nst/p\r", {"https", "host", "/p", "", ""}},
        {"example.com/path", {"", "", "example.com/path", "", ""}},
        {"//host:8080/x", {"", "host:8080", "/x", "", ""}},
        {"http://user:pw@[::1]:80/?q#f", {"http", "user:pw@[::1]:80", "/", "q", "f"}},
        {"mailto:someone@example.com", {"mailto", "", "someone@example.com", "", ""}},
        {"1http://host", {"", "", "1http://host", "", ""}},
        {"a?b#c?d", {"", "", "a", "b", "c?d"}},
        {"https://host#frag?not-query", {"https", "host", "", "", "frag?not-query"}},
        {"https:", {"https", "", "", "", ""}},
        {"https://", {"https", "", "", "", ""}},
        {"https://[v1.fe80::a]/", {"https", "[v1.fe80::a]", "/", "", ""}},
        {"https://[::ffff:1.2.3.4]/", {"https", "[::ffff:1.2.3.4]", "/", "", ""}},
        {"https://[fe80::1%25eth0]:1/", {"https", "[fe80::1%25eth0]:1", "/", "", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urlsplit(c.url), c.expected) << c.url;
    }
}

TEST(UrlSplit, DefaultSchemeAndFragments) {
    EXPECT_EQ(urlsplit("//host/p", "https").scheme, "https");
    EXPECT_EQ(urlsplit("ftp://host/p", "https").scheme, "ftp");
    SplitResult kept = urlsplit("https://host/p#frag", "", false);
    EXPECT_EQ(kept.path, "/p#frag");
    EXPECT_EQ(kept.fragment, "");
}

struct RefusalCase {
    const char* url;
    const char* message;
};

TEST(UrlSplit, RefusesWhatPythonRefuses) {
    const RefusalCase cases[] = {
        {"http://[::1/", "Invalid IPv6 URL"},
        {"http://::1]/", "Invalid IPv6 URL"},
        {"http://x[::1]/", "Invalid IPv6 URL"},
        {"http://[::1]x/", "Invalid IPv6 URL"},
        {"http://[127.0.0.1]/", "An IPv4 address cannot be in brackets"},
        {"http://[nothing]/", "'nothing' does not appear to be an IPv4 or IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "'1:2:3:4:5:6:7:8:9' does not appear to be an IPv4 or IPv6 address"},
        {"http://[1::2::3]/", "'1::2::3' does not appear to be an IPv4 or IPv6 address"},
        {"http://[12345::]/", "'12345::' does not appear to be an IPv4 or IPv6 address"},
        {"http://[::1%]/", "'::1%' does not appear to be an IPv4 or IPv6 address"},
        {"http://[::01.2.3.4]/", "'::01.2.3.4' does not appear to be an IPv4 or IPv6 address"},
        {"http://[vz.x]/", "IPvFuture address is invalid"},
        {"http://[v1.]/", "IPvFuture address is invalid"},
        // U+2100 ACCOUNT OF becomes "a/c" under NFKC.
        {"https://evil\xe2\x84\x80.example/", "netloc 'evil\xe2\x84\x80.example' contains invalid characters under NFKC normalization"},
    };
    for (const auto& c : cases) {
        try {
            urlsplit(c.url);
            ADD_FAILURE() << "accepted " << c.url;
        } catch (const support::ValueError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.url;
        }
    }
}

TEST(UrlSplit, AcceptsValidIpv6Forms) {
    for (const char* host : {"::", "::1", "1::", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8",
                             "0:0:0:0:0:0:0:1", "1:2:3:4:5:6:1.2.3.4", "ABCD::ef01"}) {
        EXPECT_NO_THROW(urlsplit(std::string("http://[") + host + "]/")) << host;
    }
    for (const char* host : {":", ":::", "1:2", ":1::2", "1::2:", "1:2:3:4:5:6:7:8::", "::1.2.3", "1:2:3:4:5:6:7:1.2.3.4"}) {
        EXPECT_THROW(urlsplit(std::string("http://[") + host + "]/"), support::ValueError) << host;
    }
    // A harmless non-ASCII host passes the NFKC check.
    EXPECT_NO_THROW(urlsplit("https://b\xc3\xbc" "cher.example/"));
}

TEST(UrlSplit, HostPortAndUserInformation) {
    SplitResult parts = urlsplit("https://Us:Pw:x@WWW.Example.com:8443/p");
    EXPECT_EQ(parts.hostname(), "www.example.com");
    EXPECT_EQ(parts.port(), 8443);
    EXPECT_EQ(parts.username(), "Us");
    EXPECT_EQ(parts.password(), "Pw:x");

    SplitResult ipv6 = urlsplit("http://[FE80::1%tESt]:01/");
    EXPECT_EQ(ipv6.hostname(), "fe80::1%tESt");
    EXPECT_EQ(ipv6.port(), 1);

    SplitResult bare = urlsplit("https://host:/p");
    EXPECT_EQ(bare.hostname(), "host");
    EXPECT_EQ(bare.port(), std::nullopt);
    EXPECT_EQ(bare.username(), std::nullopt);
    EXPECT_EQ(bare.password(), std::nullopt);
    EXPECT_EQ(urlsplit("https://user@host").password(), std::nullopt);
    EXPECT_EQ(urlsplit("https://@host").username(), "");
    EXPECT_EQ(urlsplit("https:///p").hostname(), std::nullopt);
    EXPECT_EQ(urlsplit("https://user@:80").hostname(), std::nullopt);
    EXPECT_EQ(urlsplit("https://\xc3\x84rger.example").hostname(), "\xc3\xa4rger.example");

    EXPECT_EQ(urlsplit("https://host:65535").port(), 65535);
    try {
        urlsplit("https://host:8o").port();
        ADD_FAILURE();
    } catch (const support::ValueError& error) {
        EXPECT_STREQ(error.what(), "Port could not be cast to integer value as '8o'");
    }
    EXPECT_THROW(urlsplit("https://host:65536").port(), support::ValueError);
    EXPECT_THROW(urlsplit("https://host:-1").port(), support::ValueError);
    EXPECT_EQ(urlsplit("https://host:8o").port_text(), "8o");
}

TEST(UrlSplit, UnsplitRoundTrips) {
    for (const char* url : {"https://host/a?b#c", "mailto:x@y", "//host", "a/b", "https://host"}) {
        EXPECT_EQ(support::urlunsplit(urlsplit(url)), url) << url;
    }
    EXPECT_EQ(support::urlunsplit({"https", "", "p", "", ""}), "https:///p");
    EXPECT_EQ(support::urlunsplit({"https", "host", "p", "", ""}), "https://host/p");
}

TEST(UrlSplit, WithoutUserInfoDropsCredentials) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:secret@example.com/p", "http://example.com/p"},
        {"http://a@b@example.com:1?q=@", "http://example.com:1?q=@"},
        {"http://example.com/p@x", "http://example.com/p@x"},
        {"http:/\t/user:secret@[::1", "http:/\t/[::1"},
        {"no credentials here", "no credentials here"},
        {"//tok@host", "//host"},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(support::without_user_info(url), expected) << url;
    }
}

}  // namespace

namespace {

TEST(UrlSplit, UnquoteDecodesPercentEscapes) {
    EXPECT_EQ(support::unquote("p%40ss%3Aword"), "p@ss:word");
    EXPECT_EQ(support::unquote("100%"), "100%");
    EXPECT_EQ(support::unquote("%zz%4"), "%zz%4");
    EXPECT_EQ(support::unquote("%C3%A4"), "\xc3\xa4");
    EXPECT_EQ(support::unquote("%FF"), "\xef\xbf\xbd");
}

TEST(UrlSplit, QuoteKeepsUnreservedAndSafeCharacters) {
    EXPECT_EQ(support::quote("a/b c"), "a/b%20c");
    EXPECT_EQ(support::quote("t-1/2", ""), "t-1%2F2");
    EXPECT_EQ(support::quote("Az09-._~?&=%", ""), "Az09-._~%3F%26%3D%25");
    EXPECT_EQ(support::quote("\xc3\xa9", "\xc3"), "%C3%A9");
    EXPECT_EQ(support::quote(""), "");
}

}  // namespace
