/*
 * Checks the search for known secrets by keyed hash: a text is cut into candidate tokens, each is
 * hashed under the key, and the hash is looked up in a wanted set, so the set need not hold the
 * secrets themselves. A scan gives the hash it found, if any, and whether the answer is
 * conclusive; a budget limits how many candidates are hashed.
 */
#include "quelt_local/base/hk.h"

#include <gtest/gtest.h>

namespace {

namespace hk = quelt_local::hk;
using Set = std::set<std::string>;

TEST(KeyedHash, IsTheTaggedHexHmacSha256) {
    EXPECT_EQ(hk::hk1("k", ""), "hk1:8bb990c40a7d61cb97597a942125025be50ac8beb74436e3735b98893a7f6620");
    EXPECT_EQ(hk::hk1("", "value"), "hk1:60171bc5120682242e965d963059fa40f43ae90ad05668dfc686e089f95b89aa");
    // Text is hashed as its UTF-8 bytes.
    EXPECT_EQ(hk::hk1("secret-key", "sk-live-Gr\xc3\xbc\xc3\x9f" "e"),
              "hk1:a41eb804610ac7a366595c60c4b5205bc77ddeb59b0d07361afec7209343e3d4");
    // The length is given because the key starts with a zero byte, where a plain C string would
    // end.
    std::string key("\x00\xff\x01", 3);
    // Four characters of tag and 64 hex digits for the 32 bytes of SHA-256.
    EXPECT_EQ(hk::hk1(key, "x").size(), 68u);
    // The two keys differ only after the zero byte, so a key cut short there would give equal
    // hashes.
    EXPECT_NE(hk::hk1(key, "x"), hk::hk1(std::string("\x00\xff", 2), "x"));
}

struct CandidateCase {
    const char* text;
    Set expected;
};

TEST(KeyedHash, CandidatesAreRunsHostsAndParts) {
    // A run of seven characters is too short and one of eight is enough, but a host counts at any
    // length, as db.io does. In the first URL the user and password are dropped from the host, and
    // the path part x is too short to count.
    const CandidateCase cases[] = {
        {"", {}},
        {"short tiny 1234567", {}},
        {"API_KEY=abcdefgh12345678", {"API_KEY=abcdefgh12345678", "abcdefgh12345678"}},
        {"KEY=abcdefgh12345678", {"KEY=abcdefgh12345678", "abcdefgh12345678"}},
        {"see https://user:pw@db.io/x and git+ssh://u@/abcdefghij",
         {"https://user:pw@db.io/x", "db.io", "git+ssh://u@/abcdefghij", "u@", "abcdefghij"}},
        {"NAME=https://short.io/path/segment-long-one",
         {"NAME=https://short.io/path/segment-long-one", "short.io", "segment-long-one"}},
        {"token: \"ghp_0123456789abcdef\", x", {"ghp_0123456789abcdef"}},
        {"(abcdefgh12)[ijklmnop34]'qrstuvwx'", {"abcdefgh12", "ijklmnop34", "qrstuvwx"}},
        {"\xc3\xa9" "abcdefghij\xc3\xa9", {"abcdefghij"}},
        {"dup12345678 dup12345678", {"dup12345678"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hk::candidates(c.text), c.expected) << c.text;
    }
}

TEST(KeyedHash, CandidateLimitIsTestedAfterEachRun) {
    // The first run alone gives three candidates, so the result can be larger than the limit; the
    // later runs are not read.
    EXPECT_EQ(hk::candidates("https://a.io/long-path-part first12345 second12345", 1),
              (Set{"https://a.io/long-path-part", "a.io", "long-path-part"}));
    EXPECT_EQ(hk::candidates("first12345 second12345 third123456", 2).size(), 2u);
}

class KeyedHashScan : public ::testing::Test {
protected:
    const std::string key = "bait-key";
    const std::string bait = "AKIAQUELTBAIT0000001";
    // Built from key and bait, so it must be declared after them.
    std::unordered_set<std::string> wanted{hk::hk1(key, bait)};
};

TEST_F(KeyedHashScan, FindsAWantedToken) {
    std::vector<std::string> texts = {"nothing here", "aws_access_key_id=" + bait + " more"};
    // The whole run with its name in front hashes differently; the part after the equals sign is
    // what matches.
    EXPECT_EQ(hk::scan(key, wanted, texts), (hk::ScanResult{hk::hk1(key, bait), true}));
    EXPECT_EQ(hk::match(key, wanted, texts), hk::hk1(key, bait));
    EXPECT_EQ(hk::match(key, wanted, {"no bait in this text at all"}), std::nullopt);
}

TEST_F(KeyedHashScan, EmptyKeyOrNothingWantedIsConclusiveAtOnce) {
    std::vector<std::string> texts = {bait};
    EXPECT_EQ(hk::scan("", wanted, texts), (hk::ScanResult{std::nullopt, true}));
    EXPECT_EQ(hk::scan(key, {}, texts), (hk::ScanResult{std::nullopt, true}));
}

TEST_F(KeyedHashScan, OnlyTheExactTextOfAHashMatches) {
    std::string hash = hk::hk1(key, bait);
    std::string upper = hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the hex digits are in capitals here, since the tag is put back in small letters.
    EXPECT_EQ(hk::match(key, {"hk1:" + upper.substr(4)}, {bait}), std::nullopt);
    EXPECT_EQ(hk::match(key, {hash.substr(4)}, {bait}), std::nullopt);
}

TEST_F(KeyedHashScan, BudgetDecidesConclusiveness) {
    // Budget 0: inconclusive as soon as a text holds a token; conclusive when none does.
    EXPECT_EQ(hk::scan(key, wanted, {"tiny", bait}, 0), (hk::ScanResult{std::nullopt, false}));
    EXPECT_EQ(hk::scan(key, wanted, {"tiny", "words"}, 0), (hk::ScanResult{std::nullopt, true}));
    // More distinct candidates than the budget: inconclusive unless a hit comes first.
    std::vector<std::string> many = {"aaaaaaaa1 aaaaaaaa2 aaaaaaaa3 aaaaaaaa4"};
    // Four candidates against a budget of 3 leave one unhashed, so a match cannot be ruled out; a
    // budget of 4 covers them all.
    EXPECT_EQ(hk::scan(key, wanted, many, 3), (hk::ScanResult{std::nullopt, false}));
    EXPECT_EQ(hk::scan(key, wanted, many, 4), (hk::ScanResult{std::nullopt, true}));
    // A hit is conclusive even with candidates left unhashed (sets hash in order).
    std::vector<std::string> with_hit = {bait + " zzzzzzzz1 zzzzzzzz2 zzzzzzzz3"};
    // The bait begins with a capital A and sorts before the z tokens, so the single hash allowed
    // is spent on it.
    EXPECT_EQ(hk::scan(key, wanted, with_hit, 1), (hk::ScanResult{hk::hk1(key, bait), true}));
    // The budget carries across texts: once spent, a later token makes it inconclusive.
    EXPECT_EQ(hk::scan(key, wanted, {"aaaaaaaa1 aaaaaaaa2", "bbbbbbbb1"}, 2), (hk::ScanResult{std::nullopt, false}));
    // The budget is spent here as well, but "--" holds no candidate, so nothing is left unhashed.
    EXPECT_EQ(hk::scan(key, wanted, {"aaaaaaaa1 aaaaaaaa2", "--"}, 2), (hk::ScanResult{std::nullopt, true}));
}

}  // namespace
