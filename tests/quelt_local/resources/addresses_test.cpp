/*
 * Pins how names and paths become resource address text. seg encodes one segment, scope cleans a
 * host name, join appends encoded parts to a prefix, and file_resource builds a whole file address
 * from a host and a path. Results are also given to contracts::parse_resource, so a change in
 * encoding must still satisfy that parser.
 */
#include "quelt_local/resources/addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/resource.h"

namespace quelt_local::resources {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// An empty segment becomes a bare %, which cannot be confused with a literal percent sign because
// that turns into %25. White space beyond ASCII is encoded byte by byte in UTF-8, so U+3000 gives
// %E3%80%80. A slash is left alone, so splitting has to happen before this step.
TEST(Seg, EncodesReservedCharactersAndWhiteSpace) {
    const Pairs cases = {
        {"", "%"},
        {"a\\b", "a%5Cb"},
        {"100%", "100%25"},
        {"why?", "why%3F"},
        {"#1", "%231"},
        {"My Notes", "My%20Notes"},
        {"a\tb", "a%09b"},
        {"\u00a0", "%C2%A0"},
        {"\u3000", "%E3%80%80"},
        {"\u2028x\u0085", "%E2%80%A8x%C2%85"},
        {"\x1c\x1f", "%1C%1F"},
        {"   ", "%20%20%20"},
        {"a/b", "a/b"},
        {"B\u00fcro:1", "B\u00fcro:1"},
        {"\x01@+", "\x01@+"},
        {"\xff", "\xff"},
    };
    for (const auto& [segment, encoded] : cases) EXPECT_EQ(seg(segment), encoded) << segment;
}

// Each replaced character gives its own dash, so "a::b" becomes "a--b". U+0130 lowercases to i
// plus a combining dot, and the dot turns into the dash in "i-x". Text that is empty after
// trimming becomes unknown.
TEST(Scope, CleansHostNames) {
    const Pairs cases = {
        {"", "unknown"},
        {"   ", "unknown"},
        {"My Host", "my-host"},
        {"a::b", "a--b"},
        {"!!", "--"},
        {"A@B_1", "a@b_1"},
        {"B\u00fcro.local", "b\u00fcro.local"},
        {"\u0130X", "i-x"},
        {"\tDevBox\n", "devbox"},
        {"h\u00b2\u0663", "h\u00b2\u0663"},
    };
    for (const auto& [text, scoped] : cases) EXPECT_EQ(scope(text), scoped) << text;
}

TEST(Join, DropsEmptyPartsAndEncodesTheRest) {
    EXPECT_EQ(join("aws:s3:eu:1", {"bucket", "", "a b/c"}), "aws:s3:eu:1/bucket/a%20b/c");
    EXPECT_EQ(join("env:devbox", {"", ""}), "env:devbox");
    const std::vector<std::string> parts = {"x#", "y"};
    EXPECT_EQ(join("h", parts), "h/x%23/y");
}

// A part that is wholly empty is dropped by join, but an empty segment within a part is kept as %,
// so "/a" and "a" get different addresses.
TEST(Join, EmptySegmentsInsideAPartReadBack) {
    // A name such as "https://x" holds slashes with nothing between them.
    const struct {
        std::string_view part;
        std::string_view address;
    } cases[] = {
        {"https://'", "k8s:current/shop/https:/%/'"},
        {"/a", "k8s:current/shop/%/a"},
        {"a/", "k8s:current/shop/a/%"},
        {"a b//c", "k8s:current/shop/a%20b/%/c"},
    };
    for (const auto& [part, address] : cases) {
        const std::string joined = join("k8s:current", {"shop", part});
        EXPECT_EQ(joined, address) << part;
        EXPECT_NO_THROW(contracts::parse_resource(joined)) << joined;
    }
}

// Unlike join, empty segments are dropped here, so doubled and trailing slashes vanish, while a
// "." segment stays because paths are not resolved. Only the host is lowercased; /Users/Me and
// /users/me remain distinct. A backslash is data and not a separator, so C:\proj is one segment.
TEST(FileResource, BuildsTheAddressOfALocalFile) {
    struct Case {
        std::string host;
        std::string path;
        std::string address;
    };
    const std::vector<Case> cases = {
        {"DevBox", "/home/user/My Notes/a#1.txt", "file:devbox/home/user/My%20Notes/a%231.txt"},
        {"devbox", "/", "file:devbox"},
        {"devbox", "", "file:devbox"},
        {"devbox", "C:/Users/user/x.txt", "file:devbox/C:/Users/user/x.txt"},
        {"", "/etc/hosts", "file:unknown/etc/hosts"},
        {"build.local", "//server/share/f", "file:build.local/server/share/f"},
        {"devbox", "/tmp//a/./b", "file:devbox/tmp/a/./b"},
        {"devbox", "/srv/data/", "file:devbox/srv/data"},
        {"devbox", "C:\\proj", "file:devbox/C:%5Cproj"},
        {"devbox", "/Users/Me", "file:devbox/Users/Me"},
        {"devbox", "/users/me", "file:devbox/users/me"},
    };
    for (const auto& test : cases) EXPECT_EQ(file_resource(test.host, test.path), test.address) << test.path;
}

// Every file address is a valid resource address of the shared contracts and
// reads back to the same text.
TEST(FileResource, AddressesPassTheContractChecks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DevBox", "/home/user/My Notes/a#1.txt"},
        {"devbox", "/"},
        {"", "C:/Users/x?/100%/\u00a0y"},
        {"My Host:1", "C:\\proj"},
        {"h", "/tmp/\u3000/\twhy?/#/\\\\"},
        {"h", "/a/./../b"},
    };
    // Comparing to_string with the input shows that the address is already in the form the parser
    // writes back. A failed check does not stop the loop, so the remaining cases still run.
    for (const auto& [host, path] : cases) {
        const std::string address = file_resource(host, path);
        EXPECT_NO_THROW({
            const contracts::ResourceURI parsed = contracts::parse_resource(address);
            EXPECT_EQ(parsed.to_string(), address);
            EXPECT_EQ(parsed.scheme(), "file");
        }) << address;
    }
}

}  // namespace
}  // namespace quelt_local::resources
