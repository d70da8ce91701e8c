/*
 * Checks the Verb type, which stands for one of eight words and can be used almost like the word
 * itself: it compares, hashes, sorts and prints as its text. Two ways of reading a word are set
 * against each other, an exact lookup and a forgiving parse that trims and lower-cases first. The
 * last test covers the reading and writing groups.
 */
#include "contracts/verb.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/errors.h"

namespace {

using contracts::Verb;

// The end of each refusal message, listing the words in declaration order; a new verb must be
// added here too.
const std::string EXPECTED_LIST = "; expected one of: read, write, delete, list, execute, auth, egress, grant";

TEST(Verb, MembersEnumerateInDeclarationOrderWithTheirWords) {
    const std::vector<std::pair<Verb, std::string>> table = {
        {Verb::READ, "read"},       {Verb::WRITE, "write"}, {Verb::DELETE, "delete"}, {Verb::LIST, "list"},
        {Verb::EXECUTE, "execute"}, {Verb::AUTH, "auth"},   {Verb::EGRESS, "egress"}, {Verb::GRANT, "grant"},
    };
    // Stops the test if the sizes differ, since the loop uses one index for both lists.
    ASSERT_EQ(contracts::ALL_VERBS.size(), table.size());
    for (std::size_t index = 0; index < table.size(); ++index) {
        const auto& [verb, word] = table[index];
        EXPECT_EQ(contracts::ALL_VERBS[index], verb);
        EXPECT_EQ(verb.word(), word);
        EXPECT_EQ(contracts::to_string(verb), word);
        std::ostringstream printed;
        printed << verb;
        EXPECT_EQ(printed.str(), word);
        EXPECT_EQ(contracts::parse_verb(word), verb);
        EXPECT_EQ(Verb::from_word(word), verb);
        EXPECT_EQ(Verb::from_value(word), verb);
    }
}

TEST(Verb, ComparesAndHashesLikeItsWord) {
    EXPECT_TRUE(Verb::EGRESS == "egress");
    EXPECT_TRUE("egress" == Verb::EGRESS);
    EXPECT_TRUE(Verb::EGRESS == std::string("egress"));
    EXPECT_TRUE(Verb::EGRESS != "EGRESS");
    EXPECT_TRUE(Verb::READ != Verb::LIST);
    // Keys that compare equal must have equal hashes, or a hash container would look in the wrong
    // bucket. As a verb equals its word, it needs the hash of that word.
    EXPECT_EQ(std::hash<Verb>{}(Verb::GRANT), std::hash<std::string_view>{}("grant"));
    EXPECT_EQ(std::hash<Verb>{}(Verb::GRANT), std::hash<std::string>{}("grant"));

    // Containers keyed by words find verbs, and the other way round.
    const std::unordered_set<std::string_view> words = {"read", "delete"};
    // The verb turns into a string_view to search a set of words.
    EXPECT_EQ(words.count(Verb::DELETE), 1u);
    EXPECT_EQ(words.count(Verb::WRITE), 0u);
    const std::unordered_map<Verb, int> by_verb = {{Verb::AUTH, 6}};
    EXPECT_EQ(by_verb.at(Verb::from_value("auth")), 6);
    // std::less<> lets the set be searched with a string_view, without building a std::string
    // first.
    const std::set<std::string, std::less<>> ordered = {"list"};
    EXPECT_TRUE(ordered.contains(std::string_view(Verb::LIST)));

    // Verbs order as their words do, so sorted verbs read alphabetically.
    const std::set<Verb> sorted(contracts::ALL_VERBS.begin(), contracts::ALL_VERBS.end());
    std::vector<std::string_view> sorted_words(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted_words, (std::vector<std::string_view>{"auth", "delete", "egress", "execute", "grant", "list",
                                                            "read", "write"}));
    EXPECT_TRUE(Verb::AUTH < "b");
    EXPECT_TRUE("b" < Verb::READ);
}

TEST(Verb, ExactLookupRefusesAnythingElse) {
    // No trimming or lower-casing here, unlike parse_verb. The same refusal comes in two forms:
    // from_word returns an empty optional, from_value throws.
    for (const char* word : {"READ", " read", "reads", ""}) {
        EXPECT_FALSE(Verb::from_word(word).has_value()) << word;
        EXPECT_THROW(Verb::from_value(word), support::ValueError) << word;
    }
}

TEST(Verb, ParseTrimsWhiteSpaceAndLowerCases) {
    // The escapes are UTF-8 bytes. A hex escape takes in each hex digit that follows, so the
    // literal before Egress has to be split, or its E would join the last byte.
    const std::vector<std::pair<std::string, Verb>> accepted = {
        {"  READ\n", Verb::READ},
        {"\xC2\xA0write\xC2\xA0", Verb::WRITE},     // no-break space
        {"\xE3\x80\x80" "Egress\xE3\x80\x80", Verb::EGRESS},  // ideographic space
        {"\t\x1F" "GrAnT\xC2\x85", Verb::GRANT},
        {"\xE2\x80\xA8list\xE2\x80\xA9", Verb::LIST},
    };
    for (const auto& [input, expected] : accepted) EXPECT_EQ(contracts::parse_verb(input), expected) << input;
}

TEST(Verb, ParseFailureShowsTheArgumentAsPassed) {
    // The argument is shown untrimmed and in quotes, so stray blanks can be seen. Single quotes
    // are used unless the text holds one, as in don't, which gets double quotes. Line breaks and
    // invisible characters are shown as escapes, while a printable letter outside ASCII stays as
    // it is.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "''"},
        {"   ", "'   '"},
        {"reads", "'reads'"},
        {"re ad", "'re ad'"},
        {" nope\n", "' nope\\n'"},
        {"don't", "\"don't\""},
        {"\xE2\x80\x8Bread", "'\\u200bread'"},   // zero-width space is not white space
        {"\xEF\xBB\xBFread", "'\\ufeffread'"},   // nor is the byte-order mark
        {"\xC4\xB0", "'\xC4\xB0'"},
    };
    for (const auto& [input, shown] : refused) {
        try {
            contracts::parse_verb(input);
            // Without this a wrongly accepted input would go unnoticed.
            ADD_FAILURE() << "accepted " << shown;
        } catch (const support::ValueError& error) {
            EXPECT_EQ(std::string(error.what()), "unknown verb " + shown + EXPECTED_LIST);
        }
    }
}

TEST(Verb, ReadingAndWritingGroups) {
    EXPECT_EQ(contracts::READING_VERBS.size(), 2u);
    EXPECT_EQ(contracts::WRITING_VERBS.size(), 2u);
    EXPECT_TRUE(contracts::READING_VERBS.contains(Verb::READ));
    EXPECT_TRUE(contracts::READING_VERBS.contains(Verb::LIST));
    EXPECT_TRUE(contracts::WRITING_VERBS.contains(Verb::WRITE));
    EXPECT_TRUE(contracts::WRITING_VERBS.contains(Verb::DELETE));
    // The groups can be asked about a plain word as well, and the match is exact.
    EXPECT_TRUE(contracts::READING_VERBS.contains(std::string_view("list")));
    EXPECT_FALSE(contracts::READING_VERBS.contains(std::string_view("LIST")));
    std::size_t in_either = 0;
    for (Verb verb : contracts::ALL_VERBS) {
        const bool reading = contracts::READING_VERBS.contains(verb);
        const bool writing = contracts::WRITING_VERBS.contains(verb);
        // No verb may be in both groups, so the count below adds up to 2 + 2.
        EXPECT_FALSE(reading && writing) << verb;
        in_either += (reading || writing) ? 1 : 0;
    }
    EXPECT_EQ(in_either, 4u);
    for (Verb verb : {Verb::EXECUTE, Verb::AUTH, Verb::EGRESS, Verb::GRANT}) {
        EXPECT_FALSE(contracts::READING_VERBS.contains(verb)) << verb;
        EXPECT_FALSE(contracts::WRITING_VERBS.contains(verb)) << verb;
    }
    std::vector<Verb> reading(contracts::READING_VERBS.begin(), contracts::READING_VERBS.end());
    // The group runs in declaration order. Sorted by word, list would come before read.
    EXPECT_EQ(reading, (std::vector<Verb>{Verb::READ, Verb::LIST}));
}

}  // namespace
