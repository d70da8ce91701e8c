// Request signing, the check of a signed reply, and the server's check.
#include "quelt_local/uplink/signing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "quelt_local/base/hk.h"
#include "support/errors.h"

namespace {

using namespace quelt_local::signing;

// Timestamp 0 is signed as "0"; it is not taken for a missing timestamp, which would bring in the
// clock. The headers are an ordered list, so the comparison also fixes their order, and later
// tests pick the signature by index 4.
TEST(Signing, VersionOneHeaders) {
    SignatureHeaders headers = sign("s3cret", "t-17", "c-0042", "hb-c-0042-1", "", 0);
    EXPECT_EQ(headers, (SignatureHeaders{
                           {"X-Quelt-Tenant", "t-17"},
                           {"X-Quelt-Collector", "c-0042"},
                           {"X-Quelt-Timestamp", "0"},
                           {"X-Quelt-Batch", "hb-c-0042-1"},
                           {"X-Quelt-Signature", "9a93970623126b37853f3eb0224c6099d391bf7d68d857814487144433a80f5b"},
                       }));
    // The body enters through its digest: another body, another signature; the same inputs, the same one.
    EXPECT_NE(sign("s3cret", "t-17", "c-0042", "b", "x", 5)[4], sign("s3cret", "t-17", "c-0042", "b", "y", 5)[4]);
    EXPECT_EQ(sign("s3cret", "t-17", "c-0042", "b", "x", 5), sign("s3cret", "t-17", "c-0042", "b", "x", 5));
    // Without a timestamp the clock's whole seconds are used.
    const std::string stamped = sign("s", "t", "c", "b", "")[2].second;
    // The value must be a whole number in text, since the server's check refuses "1000000.5" as a
    // bad timestamp.
    EXPECT_EQ(stamped.find('.'), std::string::npos);
    EXPECT_GT(std::stoll(stamped), 1'700'000'000);
}

// Giving a method and a path switches to the longer message and adds a sixth header that states
// the version. The lower-case "get" is signed as "GET".
TEST(Signing, VersionTwoSignsTheMethodAndPath) {
    const std::string path = "/v1/device/today?date=2026-12-17";
    SignatureHeaders headers = sign("s", "t", "c", "b", "", 9, "get", path);
    ASSERT_EQ(headers.size(), 6u);
    EXPECT_EQ(headers[5], (std::pair<std::string, std::string>{"X-Quelt-Signature-Version", "2"}));
    // One field per line: tag, method, path with its query, timestamp, tenant, collector, batch,
    // and last the digest of the body, which is empty here.
    const std::string expected =
        std::string(VERSION_2_TAG) + "\nGET\n" + path + "\n9\nt\nc\nb\n" +
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(message("9", "t", "c", "b", "", "get", path), expected);
    EXPECT_EQ(headers[4].second, quelt_local::hk::hmac_sha256_hex("s", expected));
    EXPECT_EQ(VERSION_2_TAG.size(), 8u);
    // An empty path is an empty line.
    EXPECT_EQ(message("9", "t", "c", "b", "", "GET", ""),
              std::string(VERSION_2_TAG) + "\nGET\n\n9\nt\nc\nb\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Each pair leaves out one of the two. That must throw rather than quietly fall back to the
    // version-one message.
    for (auto [method, path_given] : {std::pair<std::optional<std::string_view>, std::optional<std::string_view>>{"GET", std::nullopt},
                                      {std::nullopt, "/x"}}) {
        try {
            sign("s", "t", "c", "b", "", 1, method, path_given);
            FAIL();
        } catch (const support::ValueError& error) {
            EXPECT_STREQ(error.what(), "a v2 signature needs both the method and the path");
        }
    }
}

TEST(Signing, SignedReplies) {
    const std::string body = R"({"version":"7"})";
    const std::string right = "9907edc813a268350e98da633af43bfa483f978f00bd6748412f0a0ff975044d";
    EXPECT_TRUE(response_ok("s3cret", body, right));
    // Surrounding white space and upper-case digits are accepted in a reply's signature, unlike in
    // the server's check of a request.
    EXPECT_TRUE(response_ok("s3cret", body, " 9907EDC813A268350E98DA633AF43BFA483F978F00BD6748412F0A0FF975044D\n"));
    // A missing signature and an empty one both count as not signed.
    EXPECT_FALSE(response_ok("s3cret", body, std::nullopt));
    EXPECT_FALSE(response_ok("s3cret", body, std::string()));
    EXPECT_FALSE(response_ok("other", body, right));
    EXPECT_FALSE(response_ok("s3cret", body, quelt_local::hk::hmac_sha256_hex("s3cret", "digest")));
}

// The check returns nothing on success and otherwise the reason as text, so nullopt is the good
// result throughout.
TEST(Signing, TheServersCheck) {
    auto headers_at = [](std::int64_t ts) {
        std::map<std::string, std::string> headers;
        for (auto& [name, value] : sign("s", "t", "c", "b", "body", ts)) headers[name] = value;
        return headers;
    };
    const double now = 1'000'000;
    EXPECT_EQ(verify("s", headers_at(1'000'000), "body", now), std::nullopt);
    std::map<std::string, std::string> lower;
    // Header names are found whatever their case.
    for (auto& [name, value] : headers_at(1'000'000)) lower[name == "X-Quelt-Batch" ? "x-QUELT-batch" : name] = value;
    EXPECT_EQ(verify("s", lower, "body", now), std::nullopt);

    std::map<std::string, std::string> headers = headers_at(1'000'000);
    headers.erase("X-Quelt-Tenant");
    EXPECT_EQ(verify("s", headers, "body", now), "missing header x-quelt-tenant");
    // The window is 300 seconds to either side, with 300 itself inside it: 999,700 passes, while
    // 999,699 and 1,000,301 do not.
    EXPECT_EQ(verify("s", headers_at(1'000'000 - 300), "body", now), std::nullopt);
    EXPECT_EQ(verify("s", headers_at(1'000'000 - 301), "body", now), "timestamp too far from server time");
    EXPECT_EQ(verify("s", headers_at(1'000'000 + 301), "body", now), "timestamp too far from server time");
    headers = headers_at(1'000'000);
    headers["X-Quelt-Timestamp"] = "1000000.5";
    EXPECT_EQ(verify("s", headers, "body", now), "bad timestamp");
    headers = headers_at(1'000'000);
    // The padded text still parses as 1,000,000 and so passes the window. The signature is then
    // computed over the header's text as received, which is why it fails there and not as a bad
    // timestamp.
    headers["X-Quelt-Timestamp"] = " +1000000 ";
    EXPECT_EQ(verify("s", headers, "body", now), "bad signature") << "the text signed was \"1000000\"";
    headers = headers_at(1'000'000);
    // The digits are compared exactly, so the same signature in upper case is refused.
    for (char& c : headers["X-Quelt-Signature"]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(verify("s", headers, "body", now), "bad signature");
    EXPECT_EQ(verify("s", headers_at(1'000'000), "other body", now), "bad signature");
}

}  // namespace
