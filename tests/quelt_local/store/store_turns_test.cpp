// Turns with topic labels, the per-call fold of turn actions, session info.

#include <gtest/gtest.h>

#include "store_fixture.h"
#include "support/errors.h"

namespace {

using quelt_local::store::CallEntry;
using quelt_local::store::Turn;
using store_test::StoreFixture;
using support::Json;

using Texts = std::vector<std::string>;

// Writes prompt and action rows at chosen times and checks what the store works out from them when
// it reads: turns with topic labels, one entry per tool call, and whether a session is running.
// Helper sessions are tied to their root with set_parent, and several results then come from the
// root's rows rather than the helper's. Direct SQL puts in broken or unusual values to show how
// reading copes with them. Rows are written with explicit times, so the windows and orders
// expected can be worked out by hand.
class StoreTurnsTest : public StoreFixture {
protected:
    // Without a label the key is left out of the turn altogether.
    std::int64_t topic_prompt(const std::string& key, double ts, const std::string& text, std::int64_t topic,
                              const char* label = nullptr) {
        Json turn = Json::object({{"topic", topic}});
        if (label) turn["topic_label"] = label;
        return prompt(key, ts, text, turn);
    }
    // A commit is just an action whose summary holds the git command; the label is later read out
    // of that text.
    void commit(const std::string& key, double ts, const std::string& command, const char* decision = "allow") {
        action(key, ts, Json::object({{"summary", command}, {"decision", decision}}));
    }
    std::vector<std::optional<std::string>> labels(const std::vector<Turn>& turns) {
        std::vector<std::optional<std::string>> result;
        for (const auto& turn : turns) result.push_back(turn.topic_label);
        return result;
    }
};

TEST_F(StoreTurnsTest, NoPromptsNoTurns) {
    session("k", 1);
    EXPECT_TRUE(db().turns("k").empty());
    EXPECT_FALSE(db().current_turn("k"));
    EXPECT_TRUE(db().turns("unknown").empty());
    EXPECT_FALSE(db().current_turn("unknown"));
}

TEST_F(StoreTurnsTest, TurnRecordsFromPromptRows) {
    session("k", 1);
    prompt("k", 1, "first");
    // A stored turn number wins over the position. The next prompt is still numbered 3 by its
    // place, not 8.
    prompt("k", 2, "second", Json::object({{"turn", 7}}));
    prompt("k", 3, "third");
    // The ids 1 to 3 rely on a fresh database. Entries that aren't strings are dropped from the
    // list, leaving a and b.
    db().db.execute("UPDATE prompts SET tags_json=? WHERE id=1", {R"(["a", 1, null, "b", {"c": 2}])"});
    // Valid JSON of the wrong shape, an object and a bare string, is read as an empty list.
    db().db.execute("UPDATE prompts SET tags_json='{\"a\": 1}', neg_json='\"a\"' WHERE id=2");
    // Unreadable JSON also gives an empty list without spoiling the other column, and an empty
    // label counts as none.
    db().db.execute("UPDATE prompts SET tags_json='[broken', neg_json='[\"no_push\"]', topic_label='' WHERE id=3");
    auto turns = db().turns("k");
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns[0].turn, 1);
    EXPECT_EQ(turns[1].turn, 7);
    EXPECT_EQ(turns[2].turn, 3);
    EXPECT_EQ(turns[0].tags, (Texts{"a", "b"}));
    EXPECT_TRUE(turns[1].tags.empty());
    EXPECT_TRUE(turns[1].negated.empty());
    EXPECT_TRUE(turns[2].tags.empty());
    EXPECT_EQ(turns[2].negated, (Texts{"no_push"}));
    EXPECT_FALSE(turns[2].topic);
    EXPECT_FALSE(turns[2].topic_label);
    EXPECT_EQ(turns[2].prompt, "third");
    EXPECT_EQ(turns[2].ts, 3.0);

    auto json = quelt_local::store::to_json(turns[0]);
    // Compared as text, so the order of the keys and the form of the numbers are fixed too.
    EXPECT_EQ(support::dump_json(json),
              R"({"turn": 1, "ts": 1.0, "prompt": "first", "tags": ["a", "b"], "negated": [], "topic": null, )"
              R"("topic_label": null})");
}

TEST_F(StoreTurnsTest, WindowIsInclusiveAtStartAndExclusiveAtEnd) {
    session("k", 1);
    for (int ts : {10, 20, 30}) prompt("k", ts);
    // The prompt at 20 is in and the one at 30 is out.
    auto turns = db().turns("k", 20, 30);
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].ts, 20.0);
    // A number given as text is accepted, and an empty end leaves the window open. Text that isn't
    // a number is an error rather than an empty result.
    EXPECT_EQ(db().turns("k", "10", {}).size(), 3u);
    EXPECT_THROW(db().turns("k", "soon"), support::ValueError);
}

TEST_F(StoreTurnsTest, TopicsAreLabelledByTheirFirstCommit) {
    session("root", 1);
    session("child", 1);
    db().set_parent("child", "root");
    topic_prompt("root", 10, "fix the parser", 1, "Parser work");
    topic_prompt("root", 20, "now the docs", 2, "Docs");
    // Topic 1 returns after topic 2 has begun. Its window was closed at 20 by the first prompt of
    // topic 2 and doesn't open again.
    topic_prompt("root", 30, "back to the parser", 1, "Other label");
    topic_prompt("root", 40, "release", 3);

    // Topic 1's window is [10, 20): a denied commit and an unreadable message
    // are passed over, the helper agent's commit names it.
    commit("root", 11, "git commit -m 'denied'", "deny");
    commit("root", 12, "git commit -F msg.txt");
    // The first line of the message becomes the label; the rest is dropped.
    commit("child", 13, "git commit -m \"Fix the parser\nmore text\"");
    // A commit after topic 2 began names topic 2, even while topic 1 comes back.
    commit("root", 35, "git commit -m docs-done");
    // The last topic's window has no end.
    commit("root", 1000, "git commit -m 'Ship it'");

    auto turns = db().turns("root");
    // A commit's message beats the stored labels, and both turns of topic 1 share one label.
    EXPECT_EQ(labels(turns), (std::vector<std::optional<std::string>>{"Fix the parser", "docs-done", "Fix the parser",
                                                                       "Ship it"}));
    // A window that starts inside the topic still carries the whole topic's label.
    auto late = db().turns("root", 25, {});
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].topic_label, "Fix the parser");
}

TEST_F(StoreTurnsTest, TopicsWithoutCommitsUseTheStoredLabelOrTheFirstLine) {
    session("k", 1);
    // Without a commit, the label stored with the topic's first prompt is preferred to the
    // prompt's text.
    topic_prompt("k", 10, "ignored", 1, "Stored label");
    // Blank lines at the top are skipped and runs of spaces shrink to one, which gives "Second
    // topic here".
    topic_prompt("k", 20, "\n  Second   topic  here\nmore", 2);
    // Too long for a label: 79 characters are kept and an ellipsis makes it 80.
    topic_prompt("k", 30, std::string(100, 'x'), 3);
    // The first prompt of topic 4 has neither a label nor any text. The label on its later prompt
    // isn't used, so both turns stay without one.
    topic_prompt("k", 40, "  \n ", 4);
    topic_prompt("k", 50, "later", 4, "Late label");
    auto turns = db().turns("k");
    EXPECT_EQ(labels(turns), (std::vector<std::optional<std::string>>{
                                 "Stored label", "Second topic here", std::string(79, 'x') + "\u2026", std::nullopt,
                                 std::nullopt}));
}

TEST_F(StoreTurnsTest, CurrentTurnOfAHelperIsItsRootsLatest) {
    session("local:claude-code:h:root", 1);
    session("local:claude-code:h:root.sub", 2);
    db().set_parent("local:claude-code:h:root.sub", "local:claude-code:h:root");
    prompt("local:claude-code:h:root", 10, "one", Json::object({{"tags", Json::array({"push"})}}));
    prompt("local:claude-code:h:root", 20, "two", Json::object({{"tags", Json::array({"deploy"})}}));
    // The latest prompt of the three, but it belongs to the helper, so it must not become the
    // current turn.
    prompt("local:claude-code:h:root.sub", 30, "helper prompt");
    auto current = db().current_turn("local:claude-code:h:root.sub");
    ASSERT_TRUE(current);
    EXPECT_EQ(current->prompt, "two");
    EXPECT_EQ(current->tags, (Texts{"deploy"}));
    EXPECT_EQ(current->turn, 2);
    // Unlike current_turn, turns() stays with the session asked for and doesn't go up to the root.
    auto own = db().turns("local:claude-code:h:root.sub");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].prompt, "helper prompt");
    // A bare session id finds the newest session ending in it.
    EXPECT_EQ(db().current_turn("root")->prompt, "two");
}

TEST_F(StoreTurnsTest, NonNumericStoredTurnFailsTheReport) {
    session("k", 1);
    prompt("k", 1);
    // SQLite keeps text in an integer column if it can't be converted, so such a value can reach
    // the reader, which must refuse it rather than guess.
    db().db.execute("UPDATE prompts SET turn='x'");
    EXPECT_THROW(db().turns("k"), support::ValueError);
}

// ---- Turn actions ----

class StoreTurnActionsTest : public StoreFixture {
protected:
    // Adds an action to session k. A null request leaves the request id out, while an empty string
    // stores an empty one.
    std::int64_t row(double ts, const char* request, Json extra = Json::object()) {
        Json columns = Json::object({{"tool", "Bash"}, {"summary", "ls"}});
        if (request) columns["request_id"] = request;
        // Applied last, so that a test can override the default tool and summary.
        for (const auto& item : extra.items()) columns[item.key()] = item.value();
        return action("k", ts, columns);
    }
    // The phase marks a row as written after the call. Such rows add an outcome and a result, but
    // their decision doesn't count.
    static Json post(Json event) {
        return Json::object({{"detail_json", Json::object({{"phase", "post"}})}, {"event_json", event}});
    }
};

TEST_F(StoreTurnActionsTest, OneEntryPerCallWithResourcesAndTheAfterEvent) {
    session("k", 1);
    // The earliest row of a call supplies the entry's id, time, summary and the base of its
    // detail.
    auto first = row(10, "r1", Json::object({{"resource", "file:/a"}, {"detail_json", Json::object({{"x", 1}})}}));
    row(10.1, "r1", Json::object({{"resource", "file:/b"}, {"summary", "other"}}));
    // A resource seen before isn't listed twice, and the empty one below is skipped. The rest keep
    // the order in which they first appeared.
    row(10.2, "r1", Json::object({{"resource", "file:/a"}}));
    row(10.3, "r1", Json::object({{"resource", ""}}));
    row(10.4, "r1", Json::object({{"resource", "file:/c"}}));
    row(11, "r1", post(Json::object({{"outcome", "exit 0"}, {"result", "3 files"}})));
    auto entries = db().turn_actions("k");
    ASSERT_EQ(entries.size(), 1u);
    const CallEntry& entry = entries[0];
    EXPECT_EQ(entry.id, first);
    EXPECT_EQ(entry.ts, 10.0);
    EXPECT_EQ(entry.tool, "Bash");
    EXPECT_EQ(entry.hook, "PreToolUse");
    EXPECT_EQ(entry.summary, "ls");
    EXPECT_FALSE(entry.turn);
    // The first row's own detail stays in front, and the fields gathered from the whole call
    // follow it.
    EXPECT_EQ(support::dump_json(*entry.detail),
              R"({"x": 1, "decision": "allow", "reason": null, "resources": ["file:/a", "file:/b", "file:/c"], )"
              R"("outcome": "exit 0", "result": "3 files"})");
}

TEST_F(StoreTurnActionsTest, StrictestDecisionBeforeTheCallRanWins) {
    session("k", 1);
    row(1, "r", Json::object({{"decision", "allow"}, {"reason", "fine"}}));
    row(2, "r", Json::object({{"decision", "deny"}, {"reason", "second"}}));
    // An ask after a deny is weaker and changes nothing. The second deny is equally strict, so the
    // reason of the first one, "second", stays.
    row(3, "r", Json::object({{"decision", "ask"}, {"reason", "third"}}));
    row(4, "r", Json::object({{"decision", "deny"}, {"reason", "later deny"}}));
    row(5, "q", Json::object({{"decision", "allow"}, {"reason", "ok"}}));
    Json denied_post = post(Json::object());
    denied_post["decision"] = "deny";
    // This denial was recorded after the call, so the earlier allow and its reason stand.
    row(6, "q", denied_post);
    auto entries = db().turn_actions("k");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ((*entries[0].detail)["decision"], "deny");
    EXPECT_EQ((*entries[0].detail)["reason"], "second");
    EXPECT_EQ((*entries[1].detail)["decision"], "allow");
    EXPECT_EQ((*entries[1].detail)["reason"], "ok");
}

TEST_F(StoreTurnActionsTest, FirstOutcomeStaysAndLastResultWins) {
    session("k", 1);
    row(1, "r");
    row(2, "r", post(Json::object({{"result", "first result"}})));
    // No outcome here, so the field remains open for the next row, whose result then replaces this
    // one.
    row(3, "r", post(Json::object({{"outcome", "first outcome"}, {"result", "second result"}})));
    row(4, "r", post(Json::object({{"outcome", "second outcome"}})));
    // A second outcome is ignored, and as this event has no result, the earlier one is kept.
    row(5, "r", post(Json::object()));
    Json broken = post(Json::object());
    // An unreadable event is passed over, but the resource on the same row is still collected.
    broken["event_json"] = "{broken";
    broken["resource"] = "file:/late";
    row(6, "r", broken);
    auto detail = *db().turn_actions("k")[0].detail;
    EXPECT_EQ(detail["outcome"], "first outcome");
    EXPECT_EQ(detail["result"], "second result");
    EXPECT_EQ(detail["resources"], Json::array({"file:/late"}));
}

TEST_F(StoreTurnActionsTest, RuleOutcomeComesFromTheFirstNonPostRowThatHasOne) {
    session("k", 1);
    Json outcome = Json::object({{"answer", "allowed"}, {"rule", "ask before push"}});
    row(1, "r");
    Json later_post = post(Json::object());
    later_post["detail_json"]["rule_outcome"] = Json::object({{"answer", "from post"}});
    // This row comes earlier than the one expected to win, but it was written after the call and
    // is passed over.
    row(2, "r", later_post);
    row(3, "r", Json::object({{"detail_json", Json::object({{"rule_outcome", outcome}})}}));
    // A later answer doesn't replace the first.
    row(4, "r", Json::object({{"detail_json", Json::object({{"rule_outcome", {{"answer", "second"}}}})}}));
    EXPECT_EQ((*db().turn_actions("k")[0].detail)["rule_outcome"], outcome);
}

TEST_F(StoreTurnActionsTest, RowsWithoutRequestIdGroupByHookTimeAndSummary) {
    session("k", 1);
    // All rows here share one hook, so time and summary decide: (1, ls) joins the first, second
    // and last row, while (2, ls) and (1, other) stand alone.
    row(1, nullptr);
    row(1, nullptr, Json::object({{"resource", "x"}}));
    row(2, nullptr);
    row(1, nullptr, Json::object({{"summary", "other"}}));
    row(1, "", Json::object({{"resource", "y"}}));  // an empty request id counts as none
    auto entries = db().turn_actions("k");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ((*entries[0].detail)["resources"], Json::array({"x", "y"}));
}

TEST_F(StoreTurnActionsTest, TurnsCountedFromTheRootsPromptsAndTheWindow) {
    session("root", 1);
    session("root.sub", 1);
    db().set_parent("root.sub", "root");
    prompt("root", 10);
    prompt("root", 20);
    // Before the root's first prompt at 10, so the action belongs to no turn.
    action("root.sub", 5, Json::object({{"request_id", "a"}}));
    // A prompt at the same time as the action already counts, which makes this turn 2.
    action("root.sub", 20, Json::object({{"request_id", "b"}}));
    // The stored number 9 is taken instead of the counted 2.
    action("root.sub", 25, Json::object({{"request_id", "c"}, {"turn", 9}}));
    // Rows of this hook are session state, not calls, and are left out.
    action("root.sub", 26, Json::object({{"request_id", "d"}, {"hook", "quelt-state"}}));
    action("root.sub", 30, Json::object({{"request_id", "e"}}));
    // The root supplies the prompts for counting, but its own actions aren't listed with the
    // helper's.
    action("root", 21, Json::object({{"request_id", "f"}}));
    auto entries = db().turn_actions("root.sub");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_FALSE(entries[0].turn);
    EXPECT_EQ(entries[1].turn, 2);
    EXPECT_EQ(entries[2].turn, 9);
    EXPECT_EQ(entries[3].turn, 2);

    // Start inclusive and end exclusive, as for turns: b and c remain and e at 30 is out.
    auto window = db().turn_actions("root.sub", 20, 30);
    ASSERT_EQ(window.size(), 2u);
    EXPECT_EQ(window[0].ts, 20.0);
    EXPECT_EQ(window[1].ts, 25.0);
    EXPECT_TRUE(db().turn_actions("unknown").empty());
}

// ---- Session info ----

class StoreSessionInfoTest : public StoreFixture {};

TEST_F(StoreSessionInfoTest, RunningForTheLastTenMinutesUnlessStopped) {
    session("local:claude-code:h:abc", clock - 599, "claude", "abc");
    auto info = db().session_info("local:claude-code:h:abc");
    ASSERT_TRUE(info);
    // The session was stored with the agent name claude; the report gives the longer form.
    EXPECT_EQ(info->agent, "claude-code");
    EXPECT_EQ(info->session_id, "abc");
    EXPECT_TRUE(info->running);
    EXPECT_EQ(info->last, clock - 599);
    EXPECT_EQ(info->started, clock - 599);
    EXPECT_FALSE(info->parent);
    EXPECT_FALSE(info->cwd);

    // The last activity is now exactly 600 seconds old, which is no longer running. The bare id
    // abc finds the same session.
    clock += 1;
    EXPECT_FALSE(db().session_info("abc")->running);
    EXPECT_FALSE(db().session_info("nothing"));
}

TEST_F(StoreSessionInfoTest, StopEndsTheSessionUntilNewActivity) {
    session("k", clock - 100, "codex", "s");
    prompt("k", clock - 50);
    action("k", clock - 40);
    // The stop has the same time as the last action, so nothing has happened since. The later
    // update time is reported as last but isn't activity and doesn't revive the session.
    db().db.execute("UPDATE sessions SET stopped=?, updated=? WHERE session_key='k'", {clock - 40, clock - 1});
    auto info = db().session_info("k");
    EXPECT_EQ(info->agent, "codex");
    EXPECT_FALSE(info->running);
    EXPECT_EQ(info->last, clock - 1);
    // A session-state row after the stop is no activity.
    action("k", clock - 10, Json::object({{"hook", "quelt-state"}}));
    EXPECT_FALSE(db().session_info("k")->running);
    // A prompt 35 seconds after the stop is real activity, so the session runs again.
    prompt("k", clock - 5);
    EXPECT_TRUE(db().session_info("k")->running);
}

TEST_F(StoreSessionInfoTest, WithoutActivityTheStartCounts) {
    session("k", clock - 100);
    // With no prompts or actions, the start is the last activity. It equals the stop, so the
    // session has ended, although its update time is later.
    db().db.execute("UPDATE sessions SET stopped=?, updated=? WHERE session_key='k'", {clock - 100, clock - 20});
    auto info = db().session_info("k");
    EXPECT_FALSE(info->running);
    EXPECT_EQ(info->last, clock - 20);
}

TEST_F(StoreSessionInfoTest, HelperReportsItsParentsSessionIdAndTheLaterStop) {
    session("root", clock - 100, "claude", "root-id");
    session("root.sub", clock - 50, "claude", "root-id.sub");
    db().set_parent("root.sub", "root");
    db().add_agent("root.sub", "root", "root", 1, "t", "exact", std::nullopt, std::nullopt);
    action("root.sub", clock - 30);
    auto info = db().session_info("root.sub");
    // The id comes from the parent's row, not from the helper's own root-id.sub.
    EXPECT_EQ(info->session_id, "root-id");
    EXPECT_EQ(info->parent, "root");
    EXPECT_TRUE(info->running);

    // The session row has no stop, but the agent row has one, 10 seconds after the helper's last
    // action, and that is enough.
    db().db.execute("UPDATE agents SET stopped=? WHERE agent_key='root.sub'", {clock - 20});
    EXPECT_FALSE(db().session_info("root.sub")->running);

    db().db.execute("UPDATE sessions SET session='' WHERE session_key='root'");
    // The parent's id is empty now, so the helper's own is used up to its dot: root-id.sub gives
    // root-id.
    EXPECT_EQ(db().session_info("root.sub")->session_id, "root-id");
    db().db.execute("DELETE FROM sessions WHERE session_key='root'");
    // With the parent's row gone the same fallback applies. The cut is at the first dot, so
    // own.part.two gives own and not own.part.
    db().db.execute("UPDATE sessions SET session='own.part.two' WHERE session_key='root.sub'");
    EXPECT_EQ(db().session_info("root.sub")->session_id, "own");
}

}  // namespace
