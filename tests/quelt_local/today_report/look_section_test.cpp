// The "⚠ Look at this first" section: the question sentence, shell phrases in
// words, and the blocks of attention items.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/today/clock_times.h"
#include "quelt_local/today_report/look_section.h"
#include "quelt_local/today_report/report_patterns.h"
#include "support/json.h"
#include "support/regex.h"

namespace {

using quelt_local::today_report::in_words;
using quelt_local::today_report::question;
using support::Json;

TEST(ReportPatterns, EveryPatternCompiles) {
    // The list is checked for being non-empty first, because the loop would pass over an empty one
    // without testing anything. compile_now makes a malformed pattern fail here, with its text in
    // the message.
    const auto all = quelt_local::today_report::internal::patterns();
    EXPECT_FALSE(all.empty());
    for (const support::Regex* pattern : all) EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
}

TEST(LookQuestion, Sentences) {
    struct Case {
        Json asked;
        std::string sentence;
    };
    // Without labels the choices are joined by "or"; with labels they go into brackets, and a
    // choice that has no label, or an empty one, stands for itself. So 1 with the label "" shows
    // as 1, while null is looked up under "None" and shows as "nothing". The name 7 is written as
    // text. An empty or missing name, an unknown or missing kind, and a value that is no mapping
    // all give the empty string.
    const std::vector<Case> cases{
        {{{"kind", "target"}, {"name", "orders-db"}, {"choices", {"prod", "staging"}}},
         "Quelt can't tell if orders-db is prod or staging."},
        {{{"kind", "target"}, {"name", "orders-db"}}, "Quelt can't tell if orders-db is production."},
        {{{"kind", "target"}, {"name", "orders-db"}, {"choices", {"prod", "stage"}}, {"labels", {{"prod", "live"}}}},
         "Quelt can't tell if orders-db is production (live / stage)."},
        {{{"kind", "host"}, {"name", "build-box"}}, "Quelt can't tell if build-box is one of your own machines."},
        // Choices that are no list count as none; an empty labels mapping as no labels.
        {{{"kind", "target"}, {"name", "db"}, {"choices", "prod"}, {"labels", Json::object()}},
         "Quelt can't tell if db is production."},
        {{{"kind", "target"}, {"name", 7}, {"choices", {1, nullptr}}, {"labels", {{"1", ""}, {"None", "nothing"}}}},
         "Quelt can't tell if 7 is production (1 / nothing)."},
        {{{"kind", "target"}, {"name", ""}, {"choices", {"prod"}}}, ""},
        {{{"kind", "host"}}, ""},
        {{{"kind", "region"}, {"name", "eu"}}, ""},
        {{{"name", "eu"}}, ""},
        {Json("target"), ""},
        {Json(), ""},
    };
    for (const Case& asked : cases) EXPECT_EQ(question(asked.asked), asked.sentence) << asked.asked.dump();
}

TEST(LookInWords, ShellPhrases) {
    struct Case {
        std::string phrase;
        std::string words;
    };
    // "$ " is rewritten only at the very start or directly after "helper agent: ", so a leading
    // space or a missing one leaves the phrase alone. The first arrow ends the command: in "$ echo
    // a → b → c" only "echo a" goes between the backticks. An empty command still gives an empty
    // pair.
    for (const Case& phrase : {Case{"$ npm test → 3 failed", "ran `npm test` → 3 failed"},
                               Case{"helper agent: $ git push", "helper agent: ran `git push`"},
                               Case{"$ echo a → b → c", "ran `echo a` → b → c"},
                               Case{"$ ", "ran ``"},
                               Case{"edited app.py", "edited app.py"},
                               Case{"helper agent: edited app.py", "helper agent: edited app.py"},
                               Case{" $ ls", " $ ls"},
                               Case{"$ls", "$ls"},
                               Case{"helper agent:$ ls", "helper agent:$ ls"}}) {
        EXPECT_EQ(in_words(phrase.phrase), phrase.words) << phrase.phrase;
    }
}

}  // namespace

namespace {

using quelt_local::today_report::AttentionItem;
using quelt_local::today_report::render_look;
using Lines = std::vector<std::string>;

// 2026-12-17 14:05:00 UTC.
constexpr double LOOK_1405 = 1797516300;

// A shell command as one action record, with a null outcome. The default time is the one at which
// both fixture prompts were made.
Json command_row(const std::string& command, double ts = LOOK_1405) {
    return {{"tool", "Bash"}, {"summary", command}, {"ts", ts}, {"hook", "PreToolUse"}, {"outcome", nullptr}};
}

// Numbers the commands from 1, so that a failed comparison shows which of them were kept and in
// what order.
Json numbered_commands(int count, const std::string& word) {
    Json rows = Json::array();
    for (int at = 1; at <= count; ++at) rows.push_back(command_row(word + " " + std::to_string(at)));
    return rows;
}

// Feeds attention items to render_look and compares the lines it emits. The items hold pointers
// into entry1 and entry2, so those members must outlive them and must not be rebuilt between
// making an item and rendering it. The display zone is shared by the whole process: the
// constructor sets it to UTC, which the expected 14:05 relies on, and the destructor clears it for
// the next test.
class LookSection : public ::testing::Test {
protected:
    LookSection() { quelt_local::today::set_display_zone(quelt_local::today::zone("UTC")); }
    ~LookSection() override { quelt_local::today::set_display_zone(std::nullopt); }

    // The section's lines after its empty line and head.
    Lines blocks(const std::vector<AttentionItem>& look) {
        Lines lines;
        // Each line is copied into a string, as the view passed to the callback need not stay
        // valid after the call.
        render_look(look, [&lines](std::string_view line) { lines.emplace_back(line); });
        EXPECT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], "\u26a0 Look at this first");
        return Lines(lines.begin() + 2, lines.end());
    }

    // Session 2 (entry #2) with prompt 4, and session 1 (entry #1) with prompt 5.
    Json turn4 = {{"turn", 4},
                  {"ts", LOOK_1405},
                  {"prompt", "ship the fix"},
                  {"actions", {command_row("npm test"), command_row("git push origin main"), command_row("git status")}}};
    // Holds its own copy of turn4, which has to be declared first. A later change to turn4 would
    // not show here, which is why the items point into entry2 instead.
    Json entry2 = {{"n", 2}, {"ref", "#2"}, {"local", {{"cwd", "/work/app"}, {"turns", {turn4}}}}};
    Json turn5 = {{"turn", 5}, {"ts", LOOK_1405}, {"prompt", "tidy up\nplease"}, {"actions", Json::array()}};
    Json entry1 = {{"n", 1}, {"ref", "#1"}, {"local", {{"cwd", "/work/app"}, {"turns", {turn5}}}}};

    // A finding with every part filled in. Its key "push:main" is what marks the git push as the
    // culprit among the three commands of prompt 4.
    AttentionItem pushed() {
        AttentionItem item;
        item.item = {{"ref", "#2"}, {"certainty", "guess"}, {"key", "push:main"}, {"turn", 4}};
        item.entry = &entry2;
        item.turn = &entry2["local"]["turns"][0];
        item.do_now = "check the branch on the server";
        item.what = "pushed to main without asking";
        return item;
    }

    // Overwrites the actions of the one shared entry, so an item made earlier would show the new
    // actions too. Render each item before calling this again. The item has no reference of its
    // own, so the headline takes "#1" from the entry, and an empty key marks no action as the
    // culprit.
    AttentionItem in_prompt5(const Json& actions, const std::string& key = "") {
        entry1["local"]["turns"][0]["actions"] = actions;
        AttentionItem item;
        item.item = {{"key", key}};
        item.entry = &entry1;
        item.turn = &entry1["local"]["turns"][0];
        item.what = "a finding";
        return item;
    }
};

TEST_F(LookSection, TheCulpritFirstThenTheRestOfThePrompt) {
    // The push is the second of the three actions but is printed first. The other two keep their
    // order under "also in this prompt:".
    EXPECT_EQ(blocks({pushed()}), (Lines{"  #2 pushed to main without asking (a guess)",
                                        "     prompt 4  14:05  \"ship the fix\"", "       ran `git push origin main`",
                                        "       also in this prompt:", "       ran `npm test`", "       ran `git status`",
                                        "     what now: check the branch on the server"}));
}

TEST_F(LookSection, AtMostTwelveActionLinesBesideTheCulprits) {
    Lines fourteen = blocks({in_prompt5(numbered_commands(14, "step"))});
    Lines expected{"  #1 a finding", "     prompt 5  14:05  \"tidy up please\""};
    // With no culprit there is no "also in this prompt:" line. Twelve of the fourteen actions are
    // listed, and 14 - 12 = 2 are left for the closing line, whose command is built from the
    // entry's number and the turn's.
    for (int at = 1; at <= 12; ++at) expected.push_back("       ran `step " + std::to_string(at) + "`");
    expected.push_back("       +2 more: quelt today --session 1 --turn 5");
    EXPECT_EQ(fourteen, expected);

    // Exactly the room left: every other action, no "more" line.
    Json eleven = numbered_commands(11, "step");
    eleven.push_back(command_row("git push"));
    Lines room = blocks({in_prompt5(eleven, "push:main")});
    // Two head lines, one culprit, the "also" line and eleven others. The culprit uses one of the
    // twelve places and the eleven others fill the rest exactly. It was added last, yet it comes
    // first in the block.
    ASSERT_EQ(room.size(), 2u + 1 + 1 + 11);
    EXPECT_EQ(room[2], "       ran `git push`");
    EXPECT_EQ(room[3], "       also in this prompt:");
    EXPECT_EQ(room.back(), "       ran `step 11`");

    // Twelve or more culprits: all of them, then only the count of the others.
    Json many = numbered_commands(13, "git push origin");
    for (const Json& row : numbered_commands(3, "ls")) many.push_back(row);
    Lines culprits = blocks({in_prompt5(many, "push")});
    // Two head lines, thirteen culprits and the count. Culprits are not cut at twelve, but they
    // leave no room for the three ls commands, so the "also in this prompt:" line is dropped as
    // well. Index 14 is the thirteenth culprit, as the first one is at index 2.
    ASSERT_EQ(culprits.size(), 2u + 13 + 1);
    EXPECT_EQ(culprits[14], "       ran `git push origin 13`");
    EXPECT_EQ(culprits.back(), "       +3 more: quelt today --session 1 --turn 5");
}

TEST_F(LookSection, HeadLines) {
    AttentionItem item = pushed();
    // Without a turn there are no prompt or action lines, which leaves the headline to be tested
    // alone.
    item.turn = nullptr;
    item.do_now = nullptr;
    // The text already begins with the reference, so it is not printed twice. The match ignores
    // case and the item's own spelling is shown, but the reference must end there: "#2Apushed"
    // does not count as starting with "#2A".
    item.what = "#2 Pushed twice";
    item.item["certainty"] = "sure";
    EXPECT_EQ(blocks({item}), Lines{"  #2 Pushed twice"});
    item.item["ref"] = "#2A";
    item.what = "#2a pushed";
    EXPECT_EQ(blocks({item}), Lines{"  #2A pushed"});
    item.what = "#2Apushed";
    EXPECT_EQ(blocks({item}), Lines{"  #2A #2Apushed"});

    item.item = {{"certainty", "guess"}, {"ref", ""}};  // the entry's reference stands in
    item.what = nullptr;
    EXPECT_EQ(blocks({item}), Lines{"  #2  (a guess)"});
    // With neither a reference of its own nor an entry, the headline starts directly with the
    // text, and its line break becomes a single space.
    item.entry = nullptr;
    item.what = "a long\n headline";
    EXPECT_EQ(blocks({item}), Lines{"  a long headline (a guess)"});

    // The question takes the place of the "(a guess)" mark, although the certainty is still
    // "guess". List entries of check are joined by "; ", numbers included.
    item.item["question"] = {{"kind", "host"}, {"name", "build-box"}};
    item.check = Json::array({"who owns build-box", 2});
    EXPECT_EQ(blocks({item}), (Lines{"  a long headline", "     Quelt can't tell if build-box is one of your own machines.",
                                     "     worth a look: who owns build-box; 2"}));
}

TEST_F(LookSection, ProbablyPromptAndAdvice) {
    AttentionItem item = pushed();
    item.located = true;
    item.do_now = Json::array();
    item.check = "the remote branch";
    Lines lines = blocks({item, item});
    // Seven lines for each item: headline, prompt, culprit, "also" line, two other actions and the
    // advice. The same item given twice is printed twice, without merging.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[1], "     probably prompt 4  14:05  \"ship the fix\"");
    EXPECT_EQ(lines[6], "     worth a look: the remote branch");
    EXPECT_EQ(lines[7], lines[0]);

    item.turn = nullptr;
    // Each entry is cut on its own before joining: 250 characters become 199 and an ellipsis, 200
    // in all, and the second entry survives whole. The check text is still set, but advice on what
    // to do now replaces it.
    item.do_now = Json::array({std::string(250, 'x'), "then this"});
    EXPECT_EQ(blocks({item}), (Lines{"  #2 pushed to main without asking (a guess)",
                                     "     what now: " + std::string(199, 'x') + "\u2026; then this"}));
}

}  // namespace
