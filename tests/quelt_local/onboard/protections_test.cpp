// The starter protections and the mode line, against a rules file and a
// settings file in a data folder of their own.
#include <gtest/gtest.h>

#include <filesystem>

#include "contracts/user_rules.h"
#include "quelt_local/onboard/protections.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/user_rules/rules_file.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using quelt_local::onboard::mode_line;
using quelt_local::onboard::protections;
using quelt_local::onboard::RuleTools;
using support::Json;
using Lines = std::vector<std::string>;

const std::string OFFER_HEAD = "     Quelt can pause your agents and ask you first before risky actions:";
const std::string QUESTION = "     Turn these on? You can change them any time with `quelt rules`.";
const std::string NOT_LOGGED_IN =
    "     (Not synced yet: not logged in: your rules work here and will sync after `quelt login`.)";

// Each test prepares rules.json with store_presets(), runs the step through offer(), then compares
// the returned preset ids, the lines written and the questions asked. Both lists keep growing over
// the calls of one test.
class StarterProtections : public ::testing::Test {
protected:
    // The rules file holding the rules of these presets (each changed by `edit`).
    void store_presets(const std::vector<std::string>& ids, const std::function<void(Json&)>& edit = {}) {
        Json rules = Json::array();
        for (const std::string& id : ids) {
            for (Json& rule : contracts::user_rules::preset_rules(id)) {
                // An empty function tests as false, so without an edit the preset's rules are
                // stored as they come.
                if (edit) edit(rule);
                rules.push_back(rule);
            }
        }
        test_support::write_file(home_.folder.path() / "rules.json",
                                 support::dump_json(Json{{"format", 1}, {"rules", rules}}));
    }

    // Runs protections() with `answer` to its question (none: no question may be asked).
    std::vector<std::string> offer(std::optional<std::optional<bool>> answer) {
        // The two optionals mean different things. An empty outer one leaves `ask` empty, which is
        // how protections() learns that there is no terminal. An empty inner one is a question
        // that was asked and met end of input.
        quelt_local::onboard::Ask ask;
        if (answer) {
            ask = [this, answer](const std::string& question, bool default_answer) {
                asked_.push_back(question);
                // The default has to be no, so that pressing Enter at this question adds no rules.
                EXPECT_FALSE(default_answer);
                return *answer;
            };
        }
        RuleTools tools;
        // The stamp marks the rules that protections() adds, which lets a test tell them from the
        // stored ones, as those never get "cli:test".
        tools.stamp = [](Json& rule) { rule["updated_via"] = "cli:test"; };
        return protections([this](const std::string& line) { lines_.push_back(line); }, ask, tools);
    }

    test_support::HookHome home_;
    Lines lines_;
    Lines asked_;
};

TEST_F(StarterProtections, WithoutATerminalNamesThePresetsToAdd) {
    // Three of the five starters are stored, so the hint must name just the two left over,
    // publishes and test-config.
    store_presets({"prod-deploys", "public-uploads", "ci-edits"});
    EXPECT_TRUE(offer(std::nullopt).empty());
    EXPECT_EQ(lines_, Lines{"     None turned on (no terminal to ask). To turn them on later: quelt rules add --preset "
                            "publishes --preset test-config"});
}

TEST_F(StarterProtections, OffersEveryStarterWhenThereIsNoRulesFile) {
    EXPECT_TRUE(offer(false).empty());
    Lines expected{OFFER_HEAD};
    // The expected lines are built from the STARTER table, so the offer must list each entry in
    // the table's order, and a change of wording there needs no change here.
    for (const auto& starter : quelt_local::onboard::STARTER) expected.push_back("       - " + std::string(starter.offer));
    expected.push_back("     None turned on. `quelt rules presets` lists them whenever you want them.");
    EXPECT_EQ(lines_, expected);
    EXPECT_EQ(asked_, Lines{QUESTION});
    // Saying no must not leave even an empty rules file behind.
    EXPECT_FALSE(std::filesystem::exists(home_.folder.path() / "rules.json"));
}

TEST_F(StarterProtections, AllOnAsksNothingAndSwitchedOffRulesCount) {
    // A rule with the effect "off" is still in the file, so its preset counts as present. Someone
    // who switched a rule off is not offered it again.
    store_presets({"prod-deploys", "publishes", "public-uploads", "ci-edits", "test-config"},
                  [](Json& rule) { rule["effect"] = "off"; });
    EXPECT_TRUE(offer(std::nullopt).empty());
    // Even with a yes at hand the question is not put, because there is nothing left to offer.
    // Each of the two calls writes the one line expected below.
    EXPECT_TRUE(offer(true).empty());
    const std::string already =
        "     Already on: Quelt asks before production deploys, publishes, public uploads and CI edits.";
    EXPECT_EQ(lines_, (Lines{already, already}));
    EXPECT_TRUE(asked_.empty());
}

TEST_F(StarterProtections, EndOfInputTurnsNothingOn) {
    // The value passed is an empty inner optional inside a filled outer one: the question is asked
    // and gets no answer, which must have the same result as a no.
    EXPECT_TRUE(offer(std::optional<bool>()).empty());
    EXPECT_EQ(lines_.back(), "     None turned on. `quelt rules presets` lists them whenever you want them.");
}

TEST_F(StarterProtections, AnUnreadableRulesFileIsLeftAlone) {
    test_support::write_file(home_.folder.path() / "rules.json", "{not json");
    EXPECT_TRUE(offer(true).empty());
    // The size is asserted because the next checks index lines_[0]. The middle of that line is the
    // parser's own message, so only its start and end are compared.
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(lines_[0].starts_with("     Skipped: your rules file can't be read (")) << lines_[0];
    EXPECT_TRUE(lines_[0].ends_with("). `quelt rules` shows it.")) << lines_[0];
    EXPECT_TRUE(asked_.empty());
    // The broken file must keep its exact text, since it may hold rules the user can still repair
    // by hand.
    EXPECT_EQ(test_support::read_file(home_.folder.path() / "rules.json"), "{not json");
}

TEST_F(StarterProtections, YesAppendsTheRulesOfEveryPresetOffered) {
    // ci-edits has a deleted rule kept for the sync, so it is offered again;
    // the others of its kind are on.
    store_presets({"prod-deploys", "publishes", "public-uploads", "ci-edits", "test-config"});
    Json document = support::parse_json(test_support::read_file(home_.folder.path() / "rules.json"));
    // The count before the run marks the border: entries below this index are the old rules,
    // entries from it on are the ones just appended.
    const std::size_t stored = document["rules"].size();
    const std::string ci_name = std::string(contracts::user_rules::find_preset("ci-edits")->rules[0].name);
    // Only the rule with the name of the preset's first rule is marked, which is enough for the
    // whole preset to be offered again.
    for (Json& rule : document["rules"]) {
        if (rule["name"] == ci_name) rule["deleted"] = true;
    }
    test_support::write_file(home_.folder.path() / "rules.json", support::dump_json(document));

    EXPECT_EQ(offer(true), (Lines{"ci-edits"}));
    // STARTER[3] has to be the ci-edits entry, so moving entries in that table means changing the
    // index here.
    EXPECT_EQ(lines_, (Lines{OFFER_HEAD, "       - " + std::string(quelt_local::onboard::STARTER[3].offer),
                             "     Turned on. `quelt rules` lists them; `quelt rules off <id>` turns one off.",
                             NOT_LOGGED_IN}));
    const quelt_local::user_rules::StoredRules after = quelt_local::user_rules::read();
    // The whole preset is appended, not only a replacement for the deleted rule, so the file grows
    // by the preset's full number of rules.
    const std::size_t added = contracts::user_rules::find_preset("ci-edits")->rules.size();
    ASSERT_EQ(after.rules.size(), stored + added);
    for (std::size_t at = stored; at < after.rules.size(); ++at) {
        EXPECT_EQ(after.rules[at]["updated_via"], "cli:test");
        EXPECT_TRUE(quelt_local::user_rules::is_live(after.rules[at]));
    }
    // The stored rules stay in their places, the deletion kept for the sync among them.
    for (std::size_t at = 0; at < stored; ++at) EXPECT_EQ(after.rules[at]["id"], document["rules"][at]["id"]);
    // The number of rules waiting for the sync equals the number appended, so the entry marked as
    // deleted by hand above does not raise it.
    EXPECT_EQ(quelt_local::user_rules::pending().size(), added);
}

TEST(ModeLine, WordedAfterTheSettingsFile) {
    test_support::HookHome home;
    // No settings file exists yet, so the line announces observe mode as a fresh start rather than
    // as a setting that is kept.
    EXPECT_EQ(mode_line(), "start in observe mode: it records what your agents do and blocks only changes to Quelt itself and "
        "the use of its decoy files");
    struct Case {
        const char* yaml;
        const char* phrase;
    };
    const std::string keep = "keep your existing settings (";
    const std::string tail = "), not observe mode; `quelt mode observe` switches";
    // Categories set to observe under an observe default add nothing to the line. Under another
    // default they are listed even when equal to it, as with "credential: ask", and credential
    // comes before egress although the file has them the other way round. The last row is YAML
    // with an unclosed bracket.
    const Case cases[] = {
        {"default_mode: observe\n", "keep your existing settings: observe mode (it records what your agents do, blocks only tampering)"},
        {"default_mode: observe\nmodes:\n  egress: observe\n  credential: observe\n",
         "keep your existing settings: observe mode (it records what your agents do, blocks only tampering)"},
        {"default_mode: observe\nmodes:\n  destructive: ask\n", "default observe; destructive: ask"},
        {"default_mode: ask\nmodes:\n  egress: block\n  credential: ask\n", "default ask; credential: ask, egress: block"},
        {"default_mode: block\n", "default block"},
        {"default_mode: [\n", "keep your existing settings file, which can't be read (until it is fixed every category "
                              "runs in observe mode)"},
    };
    for (const Case& c : cases) {
        home.settings(c.yaml);
        const std::string phrase = c.phrase;
        // A phrase starting with "keep" is the full line, the others are only the part in
        // brackets. "default block" becomes "keep your existing settings (default block), not
        // observe mode; `quelt mode observe` switches".
        const std::string expected = phrase.starts_with("keep") ? phrase : keep + phrase + tail;
        EXPECT_EQ(mode_line(), expected) << c.yaml;
    }
}

}  // namespace
