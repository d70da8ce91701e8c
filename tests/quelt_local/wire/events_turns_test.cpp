// Prompt turns, topics and turn artifacts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::events {
namespace {

using support::Json;
using test_support::value_error_message;

// Builds the stored turn that the cases start from: turn 3 on topic 4 with ts 1000. Its tags are
// out of order, hold "deploy" twice and include one name that next_turn drops, so a test that
// carries them over shows the cleaning as well. The parameters are Json values, so a case can
// store null or text where a number is expected.
Json previous_turn(Json topic = 4, Json ts = 1000.0, Json branch = "main", Json label = "Fix the login") {
    return Json{{"turn", 3},         {"ts", std::move(ts)}, {"tags", {"deploy", "bogus", "commit", "deploy"}},
                {"negated", Json::array()}, {"topic", std::move(topic)}, {"topic_label", std::move(label)},
                {"branch", std::move(branch)}};
}

TEST(EventsNextTurn, TheFirstPromptOpensTopicOne) {
    // No previous turn and a count of 0 give turn 1 on topic 1. "Don't push" puts git_push under
    // negated and keeps it out of tags, and the label stops at the line break.
    const Json turn = next_turn(nullptr, "Don't push, just commit\nsecond line", 0, 1234.5, "main");
    std::vector<std::string> keys;
    for (const auto& item : turn.items()) keys.push_back(item.key());
    // The sequence of the keys is checked too, so next_turn has to insert its members in this
    // order and Json has to keep insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"turn", "ts", "tags", "negated", "topic", "topic_label", "branch"}));
    EXPECT_EQ(turn["turn"], 1);
    EXPECT_EQ(turn["ts"], 1234.5);
    EXPECT_EQ(turn["tags"], Json({"commit"}));
    EXPECT_EQ(turn["negated"], Json({"git_push"}));
    EXPECT_EQ(turn["topic"], 1);
    EXPECT_EQ(turn["topic_label"], "Don't push, just commit");
    EXPECT_EQ(turn["branch"], "main");
    // A blank prompt has nothing to label the topic with, so the label is null and not an empty
    // string. A branch that is left out is stored as null as well, and the turn number is the
    // passed count plus one, so 6 gives 7.
    EXPECT_TRUE(next_turn(nullptr, "  ", 6, 1.0)["topic_label"].is_null());
    EXPECT_TRUE(next_turn(nullptr, "x", 6, 1.0)["branch"].is_null());
    EXPECT_EQ(next_turn(nullptr, "x", 6, 1.0)["turn"], 7);
}

TEST(EventsNextTurn, WhatOpensATopic) {
    struct Case {
        std::string name;
        Json previous;
        std::string prompt;
        double now;
        std::optional<std::string> branch;
        bool committed;
        std::int64_t topic;
    };
    // The previous topic is 4, so 4 means it goes on and 5 means a new one was opened. The pause
    // has to exceed 2700: from 1000 to 3700 stays on the topic, 3701 leaves it. A branch counts as
    // changed when both sides are known and differ; null, empty or absent on either side changes
    // nothing. One leading acknowledgement is skipped before a switch phrase, not two. Numbers
    // stored as text are read, so "1000" against 5000 is a pause of 4000.
    const Case cases[] = {
        {"same topic", previous_turn(), "fix the tests", 1100, "main", false, 4},
        {"pause of exactly the gap", previous_turn(), "fix the tests", 1000 + 2700, "main", false, 4},
        {"pause longer than the gap", previous_turn(), "fix the tests", 1000 + 2701, "main", false, 5},
        {"branch changed", previous_turn(), "fix the tests", 1100, "feature", false, 5},
        {"branch now unknown", previous_turn(), "fix the tests", 1100, std::nullopt, false, 4},
        {"branch new", previous_turn(4, 1000.0, nullptr), "fix the tests", 1100, "feature", false, 4},
        {"empty branch", previous_turn(4, 1000.0, ""), "fix the tests", 1100, "feature", false, 4},
        {"a commit", previous_turn(), "ok", 1100, "main", true, 5},
        {"switch phrase", previous_turn(), "ok, new task: add a page", 1100, "main", false, 5},
        {"two acknowledgements", previous_turn(), "ok, so new task", 1100, "main", false, 4},
        {"no topic before", previous_turn(nullptr), "fix the tests", 1100, "main", false, 1},
        {"topic as text", previous_turn("7"), "fix the tests", 1100, "main", false, 7},
        {"time as text", previous_turn(4, "1000"), "fix the tests", 5000, "main", false, 5},
        {"no time", previous_turn(4, nullptr), "fix the tests", 1e9, "main", false, 4},
    };
    for (const Case& test : cases) {
        // The committed flag is the last argument and opens a topic even for a plain "ok". The
        // count of 3 is the same for each case, so the turn must be 4 whether or not the topic
        // moves on.
        const Json turn = next_turn(&test.previous, test.prompt, 3, test.now, test.branch, test.committed);
        EXPECT_EQ(turn["topic"], test.topic) << test.name;
        EXPECT_EQ(turn["turn"], 4) << test.name;
    }
}

TEST(EventsNextTurn, TopicLabels) {
    const Json previous = previous_turn();
    // The label belongs to the topic: it stays "Fix the login" while the topic goes on, and is
    // taken from the prompt once a switch phrase opens a new one.
    EXPECT_EQ(next_turn(&previous, "and the other test", 3, 1100, "main")["topic_label"], "Fix the login");
    EXPECT_EQ(next_turn(&previous, "moving on: docs", 3, 1100, "main")["topic_label"], "moving on: docs");
    const Json unlabelled = previous_turn(4, 1000.0, "main", "");
    // An empty stored label counts as none, so the topic is labelled by the current prompt
    // although it did not just open.
    EXPECT_EQ(next_turn(&unlabelled, "and the other test", 3, 1100, "main")["topic_label"], "and the other test");
    // A continuation that opens a topic labels it.
    EXPECT_EQ(next_turn(&previous, "ok, go!", 3, 1100, "main", true)["topic_label"], "ok, go!");
}

TEST(EventsNextTurn, AContinuationKeepsThePreviousFlags) {
    const Json previous = previous_turn();
    // "ok, go!" names no flags and is a continuation, so the flags come from the previous turn.
    // They are filtered and sorted on the way: deploy, bogus, commit, deploy becomes commit,
    // deploy.
    const Json turn = next_turn(&previous, "ok, go!", 3, 1100, "main");
    EXPECT_EQ(turn["tags"], Json({"commit", "deploy"}));
    EXPECT_EQ(turn["negated"], Json::array());
    EXPECT_EQ(turn["topic"], 4);
    // A prompt that names flags, or one that is no continuation, keeps its own.
    EXPECT_EQ(next_turn(&previous, "ok, push", 3, 1100, "main")["tags"], Json({"git_push"}));
    // This prompt also starts with "ok", but it holds words that are not filler, so it stands on
    // its own and the old tags are not carried.
    EXPECT_EQ(next_turn(&previous, "ok, go on with the tests", 3, 1100, "main")["tags"], Json::array());
    // Without a previous turn nothing is carried.
    EXPECT_EQ(next_turn(nullptr, "ok, go!", 0, 1100)["tags"], Json::array());
    // Null tags in the previous turn are read as an empty list, and the new turn still gets an
    // array.
    const Json no_tags = {{"topic", 1}, {"tags", nullptr}};
    EXPECT_EQ(next_turn(&no_tags, "yes", 1, 1100)["tags"], Json::array());
}

TEST(EventsNextTurn, UnreadablePreviousNumbersRaise) {
    const Json bad_time = previous_turn(4, "soon");
    // The stored time is needed here because neither a commit nor the branch has settled the
    // question, so text that is no number surfaces as a value error with Python's wording.
    EXPECT_EQ(value_error_message([&] { next_turn(&bad_time, "fix", 3, 1100, "main"); }),
              "could not convert string to float: 'soon'");
    const Json bad_topic = previous_turn("four");
    EXPECT_EQ(value_error_message([&] { next_turn(&bad_topic, "fix", 3, 1100, "main"); }),
              "invalid literal for int() with base 10: 'four'");
    // A test that decides earlier spares the time.
    EXPECT_EQ(next_turn(&bad_time, "fix", 3, 1100, "main", true)["topic"], 5);
    // A fractional topic is cut towards zero, as Python's int() does: 2.9 continues as topic 2,
    // not 3.
    const Json float_topic = previous_turn(2.9);
    EXPECT_EQ(next_turn(&float_topic, "fix", 3, 1100, "main")["topic"], 2);
}

TEST(EventsTurnContinuation, OneToSixFillerWords) {
    struct Case {
        std::string prompt;
        bool continuation;
    };
    // Each word must be a filler word and there must be one to six of them: six times "yes"
    // passes, seven does not. Case and punctuation are ignored, and a prompt of punctuation alone
    // has no words, so it fails like the empty one.
    const Case cases[] = {
        {"ok, go!", true},       {"continue", true},        {"fix tests again", true},
        {"yes yes yes yes yes yes", true},                  {"yes yes yes yes yes yes yes", false},
        {"ok the tests", false}, {"?!...", false},          {"", false},
        {"Rerun it.", true},     {"next", true},
    };
    for (const Case& test : cases) EXPECT_EQ(is_turn_continuation(test.prompt), test.continuation) << test.prompt;
}

TEST(EventsOpensTopic, SwitchPhrasesAtTheStart) {
    struct Case {
        std::string prompt;
        bool opens;
    };
    // The phrase has to start the prompt, after blanks and at most one acknowledgement. Short
    // words need more proof than long phrases: "next" counts alone or before a colon, but not in
    // "next." or "nextjs", and "also" needs its comma.
    const Case cases[] = {
        {"next", true},
        {"next.", false},
        {"nextjs config", false},
        {"Next: the docs", true},
        {"also, the docs", true},
        {"also the docs", false},
        {"ok, new task", true},
        {"Thanks! Moving on", true},
        {"ok, so new task", false},
        {"  a different question", true},
        {"one other thing", true},
        {"switching gears", true},
        {"switch gears please", true},
        {"something else entirely", true},
        {"do something else", false},
        {"", false},
    };
    for (const Case& test : cases) EXPECT_EQ(opens_topic(test.prompt), test.opens) << test.prompt;
}

TEST(EventsTurnArtifacts, NumberFlagsAndTopic) {
    // The flags come out sorted and without the unknown name. An empty negated list still gives
    // its "tneg:v1:" entry, so a reader can tell no flags from no turn.
    const Json turn = {{"turn", 5}, {"tags", {"deploy", "commit", "bogus"}}, {"negated", Json::array()}, {"topic", 3}};
    EXPECT_EQ(turn_artifacts(&turn),
              (std::vector<std::string>{"turn:5", "tscope:v1:commit,deploy", "tneg:v1:", "topic:3"}));
    // The turn number may be stored as text. Missing tags give an empty scope entry, while topic 0
    // gives no topic entry at all.
    const Json no_topic = {{"turn", "2"}, {"negated", {"pr", "git_push"}}, {"topic", 0}};
    EXPECT_EQ(turn_artifacts(&no_topic), (std::vector<std::string>{"turn:2", "tscope:v1:", "tneg:v1:git_push,pr"}));
    EXPECT_TRUE(turn_artifacts(nullptr).empty());
    // Without a turn number above zero there are no artifacts, not even for a topic that is
    // present.
    const Json zero = {{"turn", 0}, {"topic", 3}};
    EXPECT_TRUE(turn_artifacts(&zero).empty());
    const Json missing = {{"topic", 3}};
    EXPECT_TRUE(turn_artifacts(&missing).empty());
    const Json bad = {{"turn", "five"}};
    EXPECT_EQ(value_error_message([&] { turn_artifacts(&bad); }), "invalid literal for int() with base 10: 'five'");
    // A readable turn number does not save the result: an unreadable topic raises instead of
    // returning the entries before it.
    const Json bad_topic = {{"turn", 1}, {"topic", "x"}};
    EXPECT_EQ(value_error_message([&] { turn_artifacts(&bad_topic); }), "invalid literal for int() with base 10: 'x'");
    // A turn made by next_turn gives its artifacts.
    const Json made = next_turn(nullptr, "Deploy to staging", 0, 10.0);
    // One prompt can set several flags: "Deploy to staging" yields four, which appear here in
    // alphabetical order.
    EXPECT_EQ(turn_artifacts(&made), (std::vector<std::string>{"turn:1", "tscope:v1:cloud_cli,deploy,git_push,infra_ci",
                                                               "tneg:v1:", "topic:1"}));
}

}  // namespace
}  // namespace quelt_local::events
