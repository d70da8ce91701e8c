// The word-list scanner finds exactly what the whole-word pattern of the same
// words finds: on chosen texts at the edges, and on many texts made of the
// characters that decide a boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/regex.h"
#include "support/text.h"
#include "support/word_list.h"

namespace {

using support::WordList;

constexpr std::string_view LISTED_WORDS[] = {"ci", "cd", "ci/cd", "github actions", "actions", ".env", "~/",
                                      "/etc",  "api key", "api",   "pre-commit", "über", "s3", "rm"};

// The pattern the scanner stands for: the words escaped, longest first.
support::Regex whole_word_pattern(std::vector<std::string_view> words) {
    std::stable_sort(words.begin(), words.end(), [](std::string_view left, std::string_view right) {
        return support::code_point_length(left) > support::code_point_length(right);
    });
    std::string alternation;
    for (std::string_view word : words) alternation += (alternation.empty() ? "" : "|") + support::regex_escape(word);
    return support::Regex(R"((?<![\w.-])(?:)" + alternation + R"()(?![\w-]))");
}

std::vector<std::string_view> pattern_hits(const support::Regex& pattern, std::string_view text) {
    std::vector<std::string_view> found;
    for (const support::Match& match : pattern.finditer(text)) found.push_back(match.group());
    return found;
}

TEST(WordList, FindsWholeWordsOnly) {
    const WordList list(LISTED_WORDS);
    struct Case {
        std::string_view text;
        std::vector<std::string_view> found;
    };
    const Case cases[] = {
        {"", {}},
        {"set up ci/cd with github actions", {"ci/cd", "github actions"}},
        {"cin and cdr", {}},
        {"pre-ci, ci-cd, ci.", {"ci"}},             // "-" before or after is no boundary, "." after is
        {"foo.env and .env", {".env"}},
        {"clean ~/ but not ~/notes", {"~/"}},       // "/" followed by a letter is inside a word
        {"/etc/hosts", {"/etc"}},
        {"add the api key, the api  key", {"api key", "api"}},
        {"s3_bucket s3", {"s3"}},                   // "_" is a word character
        {"éci ci über", {"ci", "über"}},            // letters outside ASCII are word characters
        {"rm\u00a0-rf", {"rm"}},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(list.found_in(entry.text), entry.found) << entry.text;
        EXPECT_EQ(list.appears_in(entry.text), !entry.found.empty()) << entry.text;
    }
}

TEST(WordList, SameAsTheWholeWordPattern) {
    const WordList list(LISTED_WORDS);
    const support::Regex pattern = whole_word_pattern({std::begin(LISTED_WORDS), std::end(LISTED_WORDS)});
    const std::vector<std::string_view> pieces = {"ci", "cd", "/", "-", ".", "_", " ", "api", " key", "~",
                                                  "etc", "é", "über", "x", "s3", "rm", "github", " actions",
                                                  ".env", "pre-commit", "\t", "9"};
    std::mt19937 random(105);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 12);
        for (int index = 0; index < count; ++index) text += pieces[random() % pieces.size()];
        ASSERT_EQ(list.found_in(text), pattern_hits(pattern, text)) << text;
    }
}

}  // namespace

namespace {

// Other edges, a text that may not follow a word, and replacing what is found.
TEST(WordList, EdgesExceptionsAndReplacing) {
    constexpr std::string_view words[] = {"plan", "dry run"};
    const WordList apostrophe_edges(words, support::WordEdges{"'", "-"});
    EXPECT_EQ(apostrophe_edges.found_in("a.plan 'plan -plan plan- plan's dry run."),
              (std::vector<std::string_view>{"plan", "plan", "plan", "dry run"}));  // after ".", "-", before "'"
    constexpr support::ListedWord listed[] = {{"release", " notes"}, {"releases", " notes"}, {"ship"}};
    const WordList releases(listed);
    EXPECT_EQ(releases.found_in("release notes, releases notes, release note, releases, ship notes"),
              (std::vector<std::string_view>{"release", "releases", "ship"}));
    EXPECT_FALSE(releases.appears_in("release notesy"));  // the text need not end a word
    EXPECT_EQ(releases.replaced_in("ship it, release notes; release", "_"), "_ it, release notes; _");
    EXPECT_EQ(releases.replaced_in("", "_"), "");
}

}  // namespace
