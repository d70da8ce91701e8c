// The linear finders against the regular expressions they stand for: on many
// short random texts built from the pieces that matter to each pattern, both
// must find the same matches with the same groups.

#include "quelt_local/base/redact_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quelt_local/base/redact.h"
#include "redact_pattern_forms.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::redact {
namespace {

using Finder = std::optional<Found> (*)(std::string_view, std::size_t);

std::string random_text(std::mt19937& random, const std::vector<std::string>& pieces, std::size_t most) {
    std::uniform_int_distribution<std::size_t> count(0, most);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string text;
    for (std::size_t index = count(random); index > 0; --index) text += pieces[pick(random)];
    return text;
}

// Every match of the finder, as "start-end" of the whole match and of each group.
std::vector<std::string> found_by_finder(Finder find, std::string_view text, std::size_t groups) {
    std::vector<std::string> found;
    for (std::optional<Found> match = find(text, 0); match; match = find(text, match->whole.end)) {
        std::string spans = std::to_string(match->whole.start) + "-" + std::to_string(match->whole.end);
        for (std::size_t group = 0; group < groups; ++group) {
            spans += " " + std::to_string(match->groups[group].start) + "-" + std::to_string(match->groups[group].end);
        }
        found.push_back(spans);
    }
    return found;
}

std::vector<std::string> found_by_pattern(const support::Regex& pattern, std::string_view text, std::size_t groups) {
    std::vector<std::string> found;
    for (const support::Match& match : pattern.finditer(text)) {
        std::string spans = std::to_string(match.start()) + "-" + std::to_string(match.end());
        for (std::size_t group = 1; group <= groups; ++group) {
            spans += " " + std::to_string(match.start(group)) + "-" + std::to_string(match.end(group));
        }
        found.push_back(spans);
    }
    return found;
}

void expect_same_matches(Finder find, const support::Regex& pattern, std::size_t groups,
                         const std::vector<std::string>& pieces, std::size_t most_pieces) {
    std::mt19937 random(20240611);
    int with_matches = 0;
    for (int round = 0; round < 40000; ++round) {
        const std::string text = random_text(random, pieces, most_pieces);
        const std::vector<std::string> expected = found_by_pattern(pattern, text, groups);
        ASSERT_EQ(found_by_finder(find, text, groups), expected) << support::quoted(text);
        with_matches += expected.empty() ? 0 : 1;
    }
    // The pieces must make matches often enough for the comparison to mean something.
    EXPECT_GT(with_matches, 2000) << with_matches;
}

// Letters that match ASCII letters without regard to case (long s, Kelvin
// sign, dotted capital I, dotless i), a non-ASCII letter and non-ASCII blanks.
const std::vector<std::string> SPECIAL_CHARACTERS = {"\u017f", "\u212a", "\u0130", "\u0131", "\u00e9", "\u00a0", "\u3000", "\u0663"};

std::vector<std::string> with_special_characters(std::vector<std::string> pieces) {
    pieces.insert(pieces.end(), SPECIAL_CHARACTERS.begin(), SPECIAL_CHARACTERS.end());
    return pieces;
}

TEST(RedactScan, UrlCredentialsAsThePattern) {
    expect_same_matches(find_url_credential, URL_CRED, 2,
                        with_special_characters({"a", "B", "1", "+", ".", "-", "_", ":", "/", "//", "://", "@", " ",
                                                 "\n", "x://", "http", "s", "k", "http://", "u:p@", "@h", "user"}),
                        14);
}

TEST(RedactScan, PairsAsThePattern) {
    expect_same_matches(find_pair, PAIR, 3,
                        with_special_characters({"pass", "PassWord", "pwd", "wd", "secret", "Token", "auth",
                                                 "credentials", "api", "key", "Key", "access", "client", "private",
                                                 "-", "_", "x", "9", "=", " ", "\n", "%3D", "%3d", "%3", ":", "&",
                                                 ";", "'", "\"", "<", ">", ",", ".", "/", "ab", "ſecret", "KEY", "=abc", ": xyz", "password", "api-key", "X-Api-Key"}),
                        10);
}

TEST(RedactScan, PrivateKeyBlocksAsThePattern) {
    expect_same_matches(find_private_key_block, SPECIFIC[7], 0,
                        {"-----BEGIN ", "-----END ", "RSA ", "PRIVATE KEY", "-----", "-", "\n", "x", "A", " ", "\u00e9",
                         "-----BEGIN OPENSSH PRIVATE KEY-----", "-----END OPENSSH PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----"},
                        9);
}

TEST(RedactScan, IssuerTokensAsTheirTable) {
    const support::Regex& pattern = pattern_forms::issuer_pattern();
    std::vector<std::string> pieces = {"x", "A", "0", "f", "_", "-", ".", " ", "/", "=", "+", "\u00e9"};
    for (const IssuerPrefix& row : ISSUER_PREFIXES) pieces.emplace_back(row.prefix);
    pieces.emplace_back("aB3dE5fG7hJ9kL2m");  // 16 body characters of most rows
    pieces.emplace_back("0123456789abcdef");
    pieces.emplace_back("ABCDEFGH01234567");
    expect_same_matches(find_issuer_token, pattern, 0, pieces, 12);
}

TEST(RedactScan, WordAndNameSegmentsAsThePatterns) {
    const std::vector<std::string> pieces = {"A", "B", "a", "b", "c", "0", "1", "-", "_", ".", "=", "\u0663", "\u00e9"};
    std::mt19937 random(7);
    for (int round = 0; round < 60000; ++round) {
        const std::string segment = random_text(random, pieces, 12);
        ASSERT_EQ(is_word(segment), pattern_forms::WORD.fullmatch(segment).has_value()) << support::quoted(segment);
        ASSERT_EQ(is_name(segment), pattern_forms::NAME.fullmatch(segment).has_value()) << support::quoted(segment);
    }
}

// A text that makes the regular expressions backtrack, for each finder: the
// finders answer at once, where the expressions take seconds or give up.
TEST(RedactScan, LongHostileTextsAreReadOnce) {
    std::string dotted;
    std::string secret_words;
    for (int index = 0; index < 200000; ++index) {
        dotted += "a.";
        secret_words += "pwd";
    }
    EXPECT_FALSE(find_url_credential(dotted + " ://x@"));
    EXPECT_FALSE(find_pair(secret_words + " "));
    const std::string long_block = "-----BEGIN RSA PRIVATE KEY-----\n" + std::string(2000000, 'x');
    const std::optional<Found> block = find_private_key_block(long_block);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->whole.end, long_block.size());
    EXPECT_FALSE(is_name(std::string(100000, 'a') + "="));
    EXPECT_TRUE(is_name(std::string(100000, 'a')));
    std::string dashed = "ab";
    for (int index = 0; index < 200000; ++index) dashed += "-a";
    EXPECT_FALSE(is_word(dashed + "="));
    EXPECT_TRUE(is_word(dashed));
}

}  // namespace
}  // namespace quelt_local::redact
