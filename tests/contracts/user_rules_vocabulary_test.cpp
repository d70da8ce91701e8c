/*
 * Checks the fixed words of the rule format and the small lookups over them: ranking effects,
 * making and recognising ids, and finding the row for a kind, verb or agent. Several tables are
 * parallel arrays, so part of the work is proving that they line up.
 */
#include "contracts/user_rules_vocabulary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace contracts::user_rules;

TEST(Strongest, RanksEffects) {
    using Effects = std::vector<std::string>;
    // Neither off nor an unknown word counts as an effect, so a list with nothing else gives no
    // result.
    EXPECT_EQ(strongest(Effects{}), std::nullopt);
    EXPECT_EQ(strongest(Effects{"off"}), std::nullopt);
    EXPECT_EQ(strongest(Effects{"off", "bogus"}), std::nullopt);
    EXPECT_EQ(strongest(Effects{"alert", "block", "ask"}), "block");
    EXPECT_EQ(strongest(Effects{"ask", "alert"}), "ask");
    EXPECT_EQ(strongest(Effects{"bogus", "alert", "alert"}), "alert");
}

TEST(RuleIds, NewIdsAreShortLowerHex) {
    std::set<std::string> seen;
    for (int round = 0; round < 50; ++round) {
        const std::string id = new_id();
        EXPECT_EQ(id.size(), 10u);
        EXPECT_TRUE(is_rule_id(id)) << id;
        seen.insert(id);
    }
    // Allows up to four repeats in 50 rounds, as ids are not checked against earlier ones here.
    EXPECT_GT(seen.size(), 45u);
    // From 8 to 32 hex digits are accepted; 7 and 33 are refused below.
    EXPECT_TRUE(is_rule_id("r-" + std::string(32, 'f')));
    EXPECT_TRUE(is_rule_id("r-0123456789"));
    for (const std::string& id : {"r-" + std::string(7, 'a'), "r-" + std::string(33, 'a'), std::string("r-1A2B3C4D"),
                                  std::string("x-1a2b3c4d"), std::string("r-1a2b3c4g"), std::string("")}) {
        EXPECT_FALSE(is_rule_id(id)) << id;
    }
}

TEST(Vocabulary, TablesHoldTheirRows) {
    EXPECT_EQ(kind_info("files")->noun, "files in");
    EXPECT_EQ(kind_info("cloud")->schemes->size(), 6u);
    // Absent, which differs from an empty list.
    EXPECT_FALSE(kind_info("commands")->schemes.has_value());
    EXPECT_EQ(kind_info("folders"), nullptr);
    EXPECT_EQ(verb_phrases("auth")->third_person, "signs in to");
    EXPECT_EQ(verb_phrases("nope"), nullptr);
    EXPECT_EQ(wire_agent_to_rule_agent("claude-code"), "claude");
    EXPECT_EQ(wire_agent_to_rule_agent("codex"), "codex");
    // Rows are matched by index, so a new entry must go at the same place in both arrays.
    for (std::size_t index = 0; index < ASK_FLAGS.size(); ++index) EXPECT_EQ(ASK_FLAGS[index], ASK_FLAG_WORDS[index].flag);
    for (std::size_t index = 0; index < VERBS.size(); ++index) EXPECT_EQ(VERBS[index], VERB_PHRASES[index].verb);
    for (std::size_t index = 0; index < KINDS.size(); ++index) EXPECT_EQ(KINDS[index], KIND_INFO[index].kind);
    EXPECT_TRUE(is_reading_verb("list"));
    EXPECT_FALSE(is_reading_verb("write"));
}

}  // namespace
