/*
 * Checks the built-in table of rule presets and the JSON rules made from it. PRESETS and
 * find_preset give the entries as written, and preset_rules turns one entry into new rules with
 * ids, with an optional effect and agents put over the entry's own. The tests compare the two
 * sides and pin counts, order and error texts, so adding or renaming a preset, or changing a
 * pinned target list, calls for a change here.
 */
#include "contracts/user_rules_presets.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "contracts/user_rules_validation.h"
#include "contracts/user_rules_vocabulary.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"

namespace {

using namespace contracts::user_rules;
using support::Json;

TEST(Presets, EveryPresetValidatesAndGroupsHoldTheirCounts) {
    // Ids are collected under their group in table order; presets without a group land under the
    // empty key.
    std::map<std::string, std::vector<std::string>> groups;
    std::size_t rules = 0;
    for (const Preset& preset : PRESETS) {
        groups[std::string(preset.group)].push_back(std::string(preset.id));
        // Recommended must be set for the starter group and for no other.
        EXPECT_EQ(preset.recommended, preset.group == "starter") << preset.id;
        EXPECT_EQ(preset.caught.empty(), preset.group.empty()) << preset.id;
        const std::vector<Json> made = preset_rules(preset.id);
        // ASSERT, because the loop below uses one index for both lists.
        ASSERT_EQ(made.size(), preset.rules.size()) << preset.id;
        for (std::size_t index = 0; index < made.size(); ++index) {
            const PresetRule& rule = preset.rules[index];
            EXPECT_TRUE(is_rule_id(made[index]["id"].get<std::string>()));
            EXPECT_EQ(made[index]["name"].get<std::string>(), rule.name);
            EXPECT_EQ(made[index]["agents"], Json::array({"*"}));
            // Cleaning leaves every preset target as written.
            EXPECT_EQ(made[index]["targets"].size(), rule.targets.size()) << rule.name;
            for (std::size_t target = 0; target < rule.targets.size(); ++target) {
                EXPECT_EQ(made[index]["targets"][target].get<std::string>(), rule.targets[target]);
            }
            ++rules;
        }
    }
    EXPECT_EQ(groups[""].size(), 12u);
    // The comparison is with a sequence, so the order of the starter presets in the table matters
    // too.
    EXPECT_EQ(groups["starter"], (std::vector<std::string>{"prod-deploys", "publishes", "public-uploads", "ci-edits",
                                                           "test-config"}));
    EXPECT_EQ(groups["stack"].size(), 6u);
    // Looking up a missing key with [] would add it, so a group that has vanished shows in the
    // size checks above, not in this count. The groups hold 12, 5 and 6 presets, which makes the
    // 23 ids listed in the next test.
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_EQ(rules, 29u);
    EXPECT_EQ(find_preset("paste-sites")->rules[0].targets.size(), 20u);
    EXPECT_EQ(find_preset("ci-edits")->rules[0].targets.size(), 20u);
}

TEST(Presets, UnknownIdsAreRefusedWithTheList) {
    // The message lists the ids alphabetically, not in table order.
    const std::string list =
        "aws, azure, ci-edits, cloud-deletes, database-drops, disk-wipes, eas, fly, gcp, git-force-push, huggingface, "
        "kubernetes-deletes, paste-sites, prisma, prod-deploys, public-uploads, publishes, push-to-main, secrets, "
        "shopify, terraform-destroy, test-config, vercel";
    // Ids are compared exactly: another case or a leading space is refused. The last one contains
    // a quote mark, so the quoting in the message is exercised.
    for (const char* id : {"nope", "PRISMA", " prisma", "it's"}) {
        try {
            preset_rules(id);
            ADD_FAILURE() << id;
        } catch (const support::ValueError& error) {
            EXPECT_EQ(std::string(error.what()), "no preset " + support::quoted(id) + "; choose from " + list);
        }
    }
    try {
        preset_rules("nope");
    } catch (const support::ValueError& error) {
        EXPECT_EQ(std::string(error.what()), "no preset 'nope'; choose from " + list);
    }
}

TEST(Presets, EffectAndAgentsOverrides) {
    // A given effect replaces that of each rule in the preset, here the "block" and "ask" seen
    // below.
    const std::vector<Json> alert = preset_rules("prisma", "alert");
    ASSERT_EQ(alert.size(), 2u);
    EXPECT_EQ(alert[0]["effect"], "alert");
    EXPECT_EQ(alert[1]["effect"], "alert");
    // An empty effect and an empty agent list count as not given, so the preset's own effects and
    // the "*" agent remain.
    const std::vector<Json> own = preset_rules("prisma", "", std::vector<std::string>{});
    EXPECT_EQ(own[0]["effect"], "block");
    EXPECT_EQ(own[1]["effect"], "ask");
    EXPECT_EQ(own[0]["agents"], Json::array({"*"}));
    const std::vector<Json> claude = preset_rules("secrets", std::nullopt, std::vector<std::string>{"claude"});
    EXPECT_EQ(claude[0]["agents"], Json::array({"claude"}));
    try {
        preset_rules("secrets", "never");
        ADD_FAILURE();
    } catch (const support::ValueError& error) {
        EXPECT_STREQ(error.what(), "effect must be one of block, ask, alert, off");
    }
}

TEST(Presets, FreshIdsAndNoSharedLists) {
    const std::vector<Json> first = preset_rules("prod-deploys");
    std::vector<Json> second = preset_rules("prod-deploys");
    // Ids are new for each call and differ within one call.
    EXPECT_NE(first[0]["id"], second[0]["id"]);
    EXPECT_NE(first[0]["id"], first[1]["id"]);
    // Changes the returned rule; the new call below must still give 19 targets, which shows that
    // the list is not shared with the table.
    second[0]["targets"].push_back("changed");
    EXPECT_EQ(preset_rules("prod-deploys")[0]["targets"].size(), 19u);
    EXPECT_EQ(first[0]["unless_asked"], "deploy");
    EXPECT_EQ(first[1]["unless_asked"], "deploy");
    EXPECT_EQ(first[1]["verbs"], Json::array({"delete", "write"}));

    const std::vector<Json> force = preset_rules("git-force-push");
    ASSERT_EQ(force.size(), 1u);
    EXPECT_EQ(force[0]["kind"], "git");
    EXPECT_EQ(force[0]["force"], true);
    EXPECT_EQ(force[0]["targets"], Json::array({"*"}));
    EXPECT_EQ(force[0]["verbs"], Json::array());
    for (const char* id : {"public-uploads", "test-config"}) {
        // The key is left out altogether, not written with an empty value.
        for (const Json& rule : preset_rules(id)) EXPECT_FALSE(rule.contains("unless_asked")) << id;
    }
    const Json record = preset_rule_record(find_preset("git-force-push")->rules[0]);
    // The record has no id, and comparing the text also pins the order of the keys. The empty
    // verbs list is still written.
    EXPECT_EQ(support::dump_json_compact(record),
              R"({"name":"No force pushes","effect":"block","agents":["*"],"kind":"git","verbs":[],"targets":["*"],"force":true})");
}

TEST(Presets, ServiceHostsInTheirForms) {
    struct Expected {
        const char* id;
        std::size_t rule;
        std::vector<bool> wildcard;  // per host: a leading "*." wildcard
    };
    const std::vector<Expected> cases = {
        {"azure", 1, {true, true, true, true}},
        {"gcp", 1, {true, false}},
        {"aws", 1, {true, true}},
        {"huggingface", 1, {false, true, true}},
        {"paste-sites", 0, {false, false, false, false, false, false, false, false, false, false, false, false, false,
                            true, true, true, true, true, false, true}},
    };
    for (const Expected& expected : cases) {
        const PresetRule& rule = find_preset(expected.id)->rules[expected.rule];
        EXPECT_EQ(rule.kind, "web");
        // The lengths must agree before both lists are read with the same index.
        ASSERT_EQ(rule.targets.size(), expected.wildcard.size()) << expected.id;
        for (std::size_t index = 0; index < rule.targets.size(); ++index) {
            EXPECT_EQ(rule.targets[index].starts_with("*."), expected.wildcard[index]) << rule.targets[index];
            // The search starts at the second character, so a leading star is allowed and one
            // further on is not.
            EXPECT_EQ(rule.targets[index].find('*', 1), std::string_view::npos) << rule.targets[index];
        }
    }
    EXPECT_TRUE(find_preset("fly")->label.starts_with("fly.io: "));
    EXPECT_EQ(find_preset("fly")->rules[0].name, "fly.io changes");
}

}  // namespace
