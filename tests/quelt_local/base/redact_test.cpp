#include "quelt_local/base/redact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quelt_local::redact {
namespace {

bool specific(std::string_view text) {
    for (const support::Regex& pattern : SPECIFIC) {
        if (pattern.search(text)) return true;
    }
    return false;
}

TEST(Redact, TokenShapes) {
    const std::string filler30(30, 'a');
    for (const std::string& text : std::vector<std::string>{std::string("key AKIAABCDEFGHIJKLMNOP end"), std::string("ASIA0123456789ABCDEF"),
                                   "ghp_" + filler30, "x ghs_" + filler30, "github_pat_" + std::string(22, 'A'),
                                   "glpat-" + std::string(20, 'x'), std::string("xoxb-1234567890"), "sk-" + std::string(20, 'z'),
                                   "sk-ant-" + std::string(20, 'z'), "sk-proj-" + std::string(20, 'z'),
                                   std::string("eyJhbGciOi.eyJzdWIiOi.signature"),
                                   std::string("-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END RSA PRIVATE KEY-----"),
                                   std::string("-----BEGIN PRIVATE KEY-----\nabc")}) {
        EXPECT_TRUE(specific(text)) << text;
    }
    for (const std::string& text : std::vector<std::string>{std::string("XAKIAABCDEFGHIJKLMNOP"), std::string("AKIAABCDEFGHIJKLMNOPQ"),
                                   std::string("AKIAabcdefghijklmnop"), "xghp_" + filler30, "ghp_" + std::string(29, 'a'),
                                   std::string("xoxz-1234567890"), "ask-" + std::string(20, 'z'),
                                   std::string("eyJhbG.eyJzdWIiOi.sig"), std::string("-----BEGIN PUBLIC KEY-----")}) {
        EXPECT_FALSE(specific(text)) << text;
    }
    const std::string pem = "-----BEGIN EC PRIVATE KEY-----\nabc\n";
    const std::optional<support::Match> block = SPECIFIC[7].search(pem);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->group(), "-----BEGIN EC PRIVATE KEY-----\nabc");
}

TEST(Redact, CredentialPatterns) {
    EXPECT_TRUE(AUTH.search("Authorization: Bearer abcdefgh12"));
    EXPECT_FALSE(AUTH.search("Bearer short"));
    EXPECT_TRUE(PAIR.search("password=hunter2"));
    EXPECT_TRUE(PAIR.search("api_key%3dabc"));
    EXPECT_TRUE(PAIR.search("auth: value"));
    EXPECT_FALSE(PAIR.search("auth:value"));
    EXPECT_FALSE(PAIR.search("token=ab"));
    EXPECT_TRUE(PAIR.search("bypass=abc"));

    std::optional<support::Match> url = URL_CRED.search("https://user:p@ss@example.com/path@x");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->group(1), "https://");
    EXPECT_EQ(url->group(2), "user:p@ss");
    url = URL_CRED.search("postgres://admin@db.local/app");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->group(2), "admin");
    EXPECT_FALSE(URL_CRED.search("git@github.com:org/repo.git"));
    EXPECT_FALSE(URL_CRED.search("https://example.com/a@b"));

    EXPECT_TRUE(has_credential("curl -H 'Authorization: token abcdefgh12345'"));
    EXPECT_FALSE(has_credential("ls -la /tmp"));
    EXPECT_FALSE(has_credential(""));
}

TEST(Redact, Entropy) {
    EXPECT_EQ(entropy(""), 0.0);
    EXPECT_EQ(entropy("aaaa"), 0.0);
    EXPECT_NEAR(entropy("abc"), std::log2(3.0), 1e-12);
}

TEST(Redact, HighEntropy) {
    const std::string random = "aB3dE5fG7hJ9kL2mN4pQ6rS8tV";  // 26 mixed characters with digits
    EXPECT_TRUE(high_entropy(random));
    EXPECT_TRUE(high_entropy("//" + random + "=="));
    EXPECT_FALSE(high_entropy(random.substr(0, 23)));
    EXPECT_FALSE(high_entropy("==" + random.substr(0, 23) + "//"));
    // Hexadecimal runs: 32+ with a digit and entropy of at least 3.5.
    EXPECT_TRUE(high_entropy("3f2a9c1e7b5d4086af31c2e9d8b7a605e4f3c2d1"));
    EXPECT_FALSE(high_entropy("3f2a9c1e7b5d4086af31c2e9d8b7a6"));  // 30 characters
    EXPECT_FALSE(high_entropy("abcdefghijklmnopqrstuvwxyz0123456789"));  // one case, not hexadecimal
    // The digit share: 3 digits in 50 characters passes, 2 do not.
    const std::string letters = "aBcDeFgHiJkLmNoPqRsTuVwXyZAbCdEfGhIjKlMnOpQrStUvW";  // 49 characters
    EXPECT_TRUE(high_entropy(letters.substr(0, 47) + "123"));
    EXPECT_FALSE(high_entropy(letters.substr(0, 48) + "12"));
    // With "/": one part must be a 16+ character mixed-case run.
    EXPECT_FALSE(high_entropy("aB3dE5fG7h/J9kL2mN4pQ6/rS8tV1"));
    EXPECT_TRUE(high_entropy("ab/aB3dE5fG7hJ9kL2mN4pQ6rS8"));
}

TEST(Redact, IssuerPrefixes) {
    constexpr std::string_view SLACK[] = {"slack_bot_token", "slack_configuration_token"};
    EXPECT_TRUE(begins_with_issuer_prefix("xoxb-123", SLACK));
    EXPECT_TRUE(begins_with_issuer_prefix("xoxe.xoxp-1-abc", SLACK));
    EXPECT_FALSE(begins_with_issuer_prefix("xoxp-123", SLACK));  // a kind not asked for
    EXPECT_FALSE(begins_with_issuer_prefix("XOXB-123", SLACK));  // case-sensitive
    EXPECT_FALSE(begins_with_issuer_prefix("a xoxb-123", SLACK));  // only at the start
    for (const IssuerPrefix& row : ISSUER_PREFIXES) {
        EXPECT_FALSE(row.kind.empty());
        EXPECT_FALSE(row.prefix.empty());
        EXPECT_GE(row.least_body, 10u) << row.prefix;
        EXPECT_TRUE(row.body.contains('0')) << row.prefix;  // every body holds digits
        EXPECT_FALSE(row.body.contains(' ')) << row.prefix;
    }
    // Body sets: ranges, single characters, and a "-" first or last.
    constexpr AsciiSet BODY("A-Fa-f0-9_.-");
    for (char c : std::string_view("AFaf09_.-")) EXPECT_TRUE(BODY.contains(c)) << c;
    for (char c : std::string_view("Gg/+ \x80")) EXPECT_FALSE(BODY.contains(c)) << c;
}

}  // namespace
}  // namespace quelt_local::redact
