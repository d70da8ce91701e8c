// Topics and negated requests filled in for prompts logged without them.

#include "quelt_local/today/topics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"

namespace quelt_local::today {
namespace {

// Topic and label are present but null, which fill_topics() treats as not recorded. The prompt is
// Json so that a test can pass null as well as text.
Json entry(int turn, double ts, const Json& prompt) {
    return {{"turn", turn}, {"ts", ts}, {"prompt", prompt}, {"topic", nullptr}, {"topic_label", nullptr}};
}

Json shell(const std::string& command) { return {{"tool", "Bash"}, {"summary", command}}; }

std::vector<int> topics_of(const Json& turns) {
    std::vector<int> topics;
    // Reading an int needs a number in the field, so a turn whose topic was left null can't slip
    // through.
    for (const Json& turn : turns) topics.push_back(turn["topic"].get<int>());
    return topics;
}

const double TEN = 36000;  // 10:00:00

TEST(TodayTopics, PausesOpenTopicsPastFortyFiveMinutes) {
    // The gap before the second turn is exactly 2700 seconds and keeps the topic; the gap before
    // the third is 2701 and opens a new one.
    Json turns = {entry(1, TEN, "first"), entry(2, TEN + 2700, "same topic"), entry(3, TEN + 2700 + 2701, "later")};
    fill_topics(turns, {});
    EXPECT_EQ(topics_of(turns), (std::vector<int>{1, 1, 2}));
    // The label comes from the prompt that opened the topic, and later turns of that topic share
    // it.
    EXPECT_EQ(turns[1]["topic_label"], "first");
    EXPECT_EQ(turns[2]["topic_label"], "later");
}

TEST(TodayTopics, SwitchPhrasesOpenTopics) {
    struct Case {
        std::string prompt;
        bool opens;
    };
    // The phrase may follow fillers such as "ok thanks" or "hmm ok", and case does not matter.
    // "next" must be a word of its own, so "nextjs" opens nothing, and "OK, so next" is not enough
    // either.
    const Case cases[] = {
        {"ok thanks, next: the login page", true}, {"Okay. Also, add tests", true},
        {"thanks! switching to the API", true},    {"hmm ok new task", true},
        {"Different thing: the footer", true},     {"also add tests", false},
        {"nextjs config please", false},           {"OK, so next", false},
    };
    for (const Case& test : cases) {
        // Sixty seconds apart and without actions, the turns can be separated by neither a pause
        // nor a commit, so only the phrase is tested.
        Json turns = {entry(1, TEN, "start"), entry(2, TEN + 60, test.prompt)};
        fill_topics(turns, {});
        EXPECT_EQ(turns[1]["topic"], test.opens ? 2 : 1) << test.prompt;
    }
}

TEST(TodayTopics, CommitsCloseTopicsAndLabelThem) {
    Json turns = {entry(1, TEN, "fix the login"), entry(2, TEN + 60, "and the footer"), entry(3, TEN + 120, "amend it"),
                  entry(4, TEN + 180, "look around"), entry(5, TEN + 240, "more")};
    // The groups are keyed by turn number as Json, matching the "turn" field of the entries.
    TurnGroups actions;
    actions[Json(1)] = Json::array({shell("git status")});
    // The Read row holds commit text but is no shell call, so it must give neither a commit nor a
    // label. Of the two real commits the first message wins: "fix login", not "second".
    actions[Json(2)] = Json::array({{{"tool", "Read"}, {"summary", "git commit -m 'not a shell call'"}},
                                    shell("git add -A && git commit -m 'fix login'"), shell("git commit -m 'second'")});
    actions[Json(3)] = Json::array({shell("git commit --amend --no-edit")});
    actions[Json(4)] = Json::array({shell("git log; git status")});
    fill_topics(turns, actions);
    // A commit ends its topic after its own turn: turn 2 commits and stays in topic 1, turn 3
    // starts topic 2 and commits again, so turn 4 starts topic 3. The log and status commands of
    // turn 4 end nothing.
    EXPECT_EQ(topics_of(turns), (std::vector<int>{1, 1, 2, 3, 3}));
    EXPECT_EQ(turns[0]["topic_label"], "fix login");
    EXPECT_EQ(turns[1]["topic_label"], "fix login");
    EXPECT_EQ(turns[2]["topic_label"], "amend it");  // a commit without a message gives no label
    EXPECT_EQ(turns[3]["topic_label"], "look around");
}

TEST(TodayTopics, RecordedTopicsAndLabels) {
    // Both turns carry a topic, so nothing is recomputed, even though the pause of 9000 seconds
    // would otherwise split them.
    Json all_known = {entry(1, TEN, "a"), entry(2, TEN + 9000, "b")};
    all_known[0]["topic"] = 7;
    all_known[1]["topic"] = 7;
    Json before = all_known;
    fill_topics(all_known, {});
    EXPECT_EQ(all_known, before);  // labels stay missing too

    Json mixed = {entry(1, TEN, "  first\n  prompt "), entry(2, TEN + 9000, "second"), entry(3, TEN + 9060, "third")};
    // One recorded topic among missing ones is not kept: all turns are numbered afresh from 1, and
    // the 5 becomes 1.
    mixed[0]["topic"] = 5;
    mixed[1]["topic_label"] = "kept";
    mixed[2]["prompt"] = nullptr;
    fill_topics(mixed, {});
    EXPECT_EQ(topics_of(mixed), (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(mixed[0]["topic_label"], "first prompt");
    // A recorded label survives the new numbering, but it is not passed on: turn 3, whose prompt
    // is null, gets its label from the prompt that opened the topic.
    EXPECT_EQ(mixed[1]["topic_label"], "kept");
    EXPECT_EQ(mixed[2]["topic_label"], "second");

    Json long_prompt = {entry(1, TEN, std::string(100, 'a'))};
    fill_topics(long_prompt, {});
    // Topic labels are capped at 80 characters, the mark included.
    EXPECT_EQ(long_prompt[0]["topic_label"], std::string(79, 'a') + "\u2026");

    Json none = Json::array();
    fill_topics(none, {});
    EXPECT_EQ(none, Json::array());
}

TEST(TodayNegated, ForbiddenRequests) {
    struct Case {
        Json prompt;
        std::vector<std::string> flags;
    };
    // A negation reaches only the first request after it: "do not commit or push" flags the commit
    // alone, and a second flag needs its own "don't". A full stop or semicolon ends its reach, so
    // "Publish it" and "push when green" are not flagged. "no need to" and "cannot" do not count
    // as forbidding.
    const Case cases[] = {
        {"Don't push yet", {"git_push"}},
        {"never deploy or release", {"deploy"}},
        {"Do not merge. Publish it.", {"pr"}},
        {"Please don't commit and don't push", {"commit", "git_push"}},
        {"do not commit or push", {"commit"}},
        {"don't deploy; push when green", {"deploy"}},
        {"without pushing", {"git_push"}},
        {"dont commit", {"commit"}},
        {"no need to open a PR", {}},
        {"cannot push", {}},
        {nullptr, {}},
        {"", {}},
    };
    for (const Case& test : cases) {
        Json turns = {entry(1, TEN, test.prompt)};
        // The topic field is taken away to show that fill_negated() works on turns that
        // fill_topics() has not prepared.
        turns[0].erase("topic");
        fill_negated(turns);
        // A prompt without forbidden requests, or no prompt at all, gets an empty array rather
        // than null.
        Json expected = Json::array();
        for (const std::string& flag : test.flags) expected.push_back(flag);
        EXPECT_EQ(turns[0]["negated"], expected) << test.prompt.dump();
    }
    Json kept = {entry(1, TEN, "don't push")};
    // An array already there counts as recorded even when empty, so the "don't push" in the prompt
    // is not read again.
    kept[0]["negated"] = Json::array();
    fill_negated(kept);
    EXPECT_EQ(kept[0]["negated"], Json::array());
}

}  // namespace
}  // namespace quelt_local::today
