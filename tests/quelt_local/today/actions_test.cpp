// Actions of a session: the rows of each tool call folded into one entry, the
// session-state snapshot, turns from the store or the log, and commit messages.

#include "quelt_local/today/actions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "log_fixture.h"
#include "support/json.h"

namespace quelt_local::today {
namespace {

// HELPER extends ROOT with ".abc", and that suffix is what an entry shows as `sub`. OTHER does not
// begin with ROOT, so its entries are marked with the plain word "subagent".
const std::string ROOT = "local:claude-code:laptop:R";
const std::string HELPER = ROOT + ".abc";
const std::string OTHER = "local:claude-code:laptop:spawned";

Json event(const char* outcome) { return Json{{"outcome", outcome}}; }

class TodayActions : public today_test::LogFixture {
protected:
    // ROOT is passed as the root session whichever keys are read, so `sub` is null only for ROOT's
    // own rows.
    ActionRows read(const std::vector<std::string>& keys = {ROOT}) { return action_rows(*store, keys, ROOT); }

    // Collects one field from each entry in entry order, so comparing the array also checks how
    // many entries there are.
    static Json column(const ActionRows& rows, const char* name) {
        Json values = Json::array();
        for (const Json& entry : rows.entries) values.push_back(entry[name]);
        return values;
    }
};

TEST_F(TodayActions, PairByRequestId) {
    const auto first = action(ROOT, 10, {{"tool", "Bash"}, {"summary", "make"}, {"request_id", "r1"},
                                         {"detail_json", Json{{"path", "/w/Makefile"}}}});
    // Shares request id r1 with the row before it, so it adds its outcome to that entry instead of
    // starting a second one.
    action(ROOT, 11, {{"tool", "Bash"}, {"hook", "PostToolUse"}, {"summary", "make"}, {"request_id", "r1"},
                      {"event_json", event("exit 0")}});
    const ActionRows rows = read();
    ASSERT_EQ(rows.entries.size(), 1u);
    // Compares the whole entry, so a field added to or dropped from action_rows shows up here. The
    // id, time and hook come from the before-call row, the outcome and `ran` from the after-call
    // row, and `path` is repeated from the detail.
    EXPECT_EQ(rows.entries[0], (Json{{"id", first},
                                     {"ts", 10.0},
                                     {"turn", nullptr},
                                     {"tool", "Bash"},
                                     {"hook", "PreToolUse"},
                                     {"summary", "make"},
                                     {"detail", Json{{"path", "/w/Makefile"}}},
                                     {"outcome", "exit 0"},
                                     {"sub", nullptr},
                                     {"path", "/w/Makefile"},
                                     {"decision", "allow"},
                                     {"judged_by", nullptr},
                                     {"category", nullptr},
                                     {"answer", nullptr},
                                     {"told", nullptr},
                                     {"ran", true}}));
    EXPECT_EQ(rows.session_state, nullptr);
}

// A call's decision is the strictest of its before-call rows; an after-call
// row or an allowing answer shows that it ran.
TEST_F(TodayActions, DecisionsAndWhetherTheCallRan) {
    const Json allowed_ask = Json{{"rule_outcome", {{"rule", "r"}, {"effect", "ask"}, {"answer", "allowed"}}}};
    const Json denied_ask = Json{{"rule_outcome", {{"rule", "r"}, {"effect", "ask"}, {"answer", "denied"}}}};
    // Call "a" has allow, deny and ask rows in that order. Deny wins although an ask follows it,
    // and the category comes from the deny row.
    action(ROOT, 1, {{"tool", "Bash"}, {"request_id", "a"}, {"decision", "allow"}, {"judged_by", "rules"}});
    action(ROOT, 2, {{"tool", "Bash"}, {"request_id", "a"}, {"decision", "deny"}, {"judged_by", "rules"},
                     {"category", "destructive"}});
    action(ROOT, 3, {{"tool", "Bash"}, {"request_id", "a"}, {"decision", "ask"}});
    action(ROOT, 4, {{"tool", "Bash"}, {"request_id", "b"}, {"decision", "ask"}});
    action(ROOT, 5, {{"tool", "Bash"}, {"request_id", "c"}, {"decision", "ask"}});
    // This deny sits on an after-call row, so it does not touch the decision of "c", which stays
    // "ask"; the row only shows that the call ran.
    action(ROOT, 6, {{"tool", "Bash"}, {"request_id", "c"}, {"hook", "PostToolUse"}, {"decision", "deny"}});
    action(ROOT, 7, {{"tool", "Bash"}, {"request_id", "d"}, {"decision", "ask"}, {"detail_json", allowed_ask}});
    action(ROOT, 8, {{"tool", "Bash"}, {"request_id", "e"}, {"decision", "ask"}, {"detail_json", denied_ask}});
    const ActionRows rows = read();
    EXPECT_EQ(column(rows, "decision"), Json::parse(R"(["deny", "ask", "ask", "ask", "ask"])"));
    EXPECT_EQ(column(rows, "category"), Json::parse(R"(["destructive", null, null, null, null])"));
    EXPECT_EQ(column(rows, "answer"), Json::parse(R"([null, null, null, "allowed", "denied"])"));
    // Call "d" was allowed but has no after-call row, so `ran` stays false. Only "c" has such a
    // row.
    EXPECT_EQ(column(rows, "ran"), Json::parse("[false, false, true, false, false]"));
    std::vector<bool> stops;
    for (const Json& entry : rows.entries) stops.push_back(stopped(entry));
    // "a" was denied, "b" is an ask with neither answer nor after-call row, and "e" was answered
    // with a denial, so these three stopped. "c" ran and "d" was allowed, so they did not.
    EXPECT_EQ(stops, (std::vector<bool>{true, true, false, false, true}));
    // An entry lacking the other fields, or all of them, must be accepted and counts as not
    // stopped.
    EXPECT_FALSE(stopped(Json{{"decision", "allow"}}));
    EXPECT_FALSE(stopped(Json::object()));
}

TEST_F(TodayActions, ACallOfSeveralRowsIsOneEntryToldByItsDecidingRowAndItsAnswer) {
    // Cursor's calls carry no request id: the later rows name the call's first row.
    const Json told = {{"rule_outcome", {{"rule", "keys"}, {"effect", "alert"}, {"answer", "notified"}}}};
    const std::int64_t first =
        action(ROOT, 1, {{"tool", "beforeShellExecution"}, {"hook", "beforeShellExecution"}, {"decision", "deny"},
                         {"judged_by", "rules"}, {"category", "repo_file"}, {"detail_json", told}});
    // Both rows deny, so strictness cannot choose between them. `call` ties this row to the first
    // one and `deciding` makes its judged_by and category replace "rules" and "repo_file".
    action(ROOT, 2, {{"tool", "beforeShellExecution"}, {"hook", "beforeShellExecution"}, {"decision", "deny"},
                     {"judged_by", "protected"}, {"category", "protected"},
                     {"detail_json", Json{{"call", first}, {"deciding", true}}}});
    // An ask the agent could not put, refused; and one it let run: the call's own answer.
    action(ROOT, 3, {{"tool", "Bash"}, {"request_id", "r"}, {"decision", "deny"},
                     {"detail_json", Json{{"answer", "refused"}}}});
    action(ROOT, 4, {{"tool", "Bash"}, {"request_id", "l"}, {"decision", "allow"},
                     {"detail_json", Json{{"answer", "let_run"}}}});
    const ActionRows rows = read();
    ASSERT_EQ(rows.entries.size(), 3u);
    EXPECT_EQ(column(rows, "judged_by"), Json::parse(R"(["protected", null, null])"));
    EXPECT_EQ(column(rows, "category"), Json::parse(R"(["protected", null, null])"));
    // An alert's "notified" is no answer to an ask: it names the rule that told the person.
    EXPECT_EQ(column(rows, "answer"), Json::parse(R"([null, "refused", "let_run"])"));
    EXPECT_EQ(column(rows, "told"), Json::parse(R"(["keys", null, null])"));
    // A refused answer stops a call just as a plain denial does, while "let_run" on an allowed
    // call does not.
    EXPECT_TRUE(stopped(rows.entries[0]));
    EXPECT_TRUE(stopped(rows.entries[1]));
    EXPECT_FALSE(stopped(rows.entries[2]));
}

TEST_F(TodayActions, PairWithoutIdsOnlyWhenAdjacent) {
    action(ROOT, 1, {{"tool", "Bash"}, {"summary", "ls"}});
    action(ROOT, 2, {{"tool", "Bash"}, {"summary", "ls"}, {"hook", "PostToolUse"}, {"event_json", event("exit 1")}});
    // Without request ids, the same tool and summary on neighbouring rows make one entry, which
    // takes the outcome of the after-call row.
    EXPECT_EQ(column(read(), "outcome"), Json::array({"exit 1"}));

    // A call recorded between breaks the pairing.
    db().execute("DELETE FROM actions");
    action(ROOT, 1, {{"tool", "Bash"}, {"summary", "ls"}});
    action(ROOT, 2, {{"tool", "Read"}, {"summary", "/a"}});
    action(ROOT, 3, {{"tool", "Bash"}, {"summary", "ls"}, {"hook", "PostToolUse"}, {"event_json", event("exit 1")}});
    // The Read row stands between the two Bash rows, so the after-call row becomes an entry of its
    // own and the first `ls` keeps a null outcome.
    EXPECT_EQ(column(read(), "outcome"), Json::parse(R"([null, null, "exit 1"])"));

    // So does another tool, and an entry that already took its after-call row.
    db().execute("DELETE FROM actions");
    action(ROOT, 1, {{"tool", "Bash"}, {"summary", "ls"}});
    // Marked as an after-call row by `phase` in its detail rather than by its hook. Its tool is
    // Shell, not Bash, so it starts its own entry.
    action(ROOT, 2, {{"tool", "Shell"}, {"summary", "ls"}, {"detail_json", Json{{"phase", "post"}}}});
    // Tool and summary match the row before, but that entry already stands for an after-call row
    // and takes no second one. Hence three entries.
    action(ROOT, 3, {{"tool", "Shell"}, {"summary", "ls"}, {"hook", "afterShellExecution"}});
    EXPECT_EQ(read().entries.size(), 3u);
}

TEST_F(TodayActions, OutcomesAndCountsMerge) {
    action(ROOT, 1, {{"tool", "Edit"}, {"request_id", "e"}, {"event_json", event("edited")},
                     {"detail_json", Json{{"lines", 4}, {"removed", nullptr}}}});
    // An after-call row without an outcome leaves the first row's in place.
    action(ROOT, 2, {{"tool", "Edit"}, {"request_id", "e"}, {"hook", "PostToolUse"},
                     {"detail_json", Json{{"added", 12}, {"removed", 3}, {"lines", 9}}}});
    // A later before-call row of the call only brings counts.
    action(ROOT, 3, {{"tool", "Edit"}, {"request_id", "e"}, {"summary", "other"}, {"event_json", event("ignored")},
                     {"detail_json", Json{{"added", 1}, {"path", "/x"}}}});
    const ActionRows rows = read();
    ASSERT_EQ(rows.entries.size(), 1u);
    EXPECT_EQ(rows.entries[0]["outcome"], "edited");
    // Counts fill gaps and never overwrite: `lines` keeps 4 over the later 9, the null `removed`
    // takes 3, and `added` takes 12 from the second row, so the third row's 1 is ignored.
    EXPECT_EQ(rows.entries[0]["detail"], (Json{{"lines", 4}, {"removed", 3}, {"added", 12}}));
    // The path and summary of the third row are dropped, because a later before-call row may not
    // rename the call.
    EXPECT_EQ(rows.entries[0]["path"], nullptr);
    EXPECT_EQ(rows.entries[0]["summary"], "");
}

TEST_F(TodayActions, OnlyAnAfterCallRowAndOneIdUnderTwoKeys) {
    session(HELPER, "claude", "R.abc", {}, ROOT);
    action(ROOT, 1, {{"tool", "Bash"}, {"hook", "PostToolUse"}, {"request_id", "r"}, {"event_json", event("done")}});
    // The request id repeats under another session key. Pairing is kept within a key, so this
    // stays a separate entry, and an after-call row with no earlier row still makes one.
    action(HELPER, 2, {{"tool", "Bash"}, {"hook", "PostToolUse"}, {"request_id", "r"}, {"event_json", event("x")}});
    const ActionRows rows = read({ROOT, HELPER});
    EXPECT_EQ(column(rows, "outcome"), Json::array({"done", "x"}));
    EXPECT_EQ(column(rows, "sub"), Json::array({nullptr, "abc"}));
}

TEST_F(TodayActions, SessionStateRows) {
    action(ROOT, 1, {{"hook", "quelt-state"}, {"detail_json", Json{{"session_state", Json{{"branch", "a"}}}}}});
    action(ROOT, 2, {{"hook", "quelt-state"}, {"detail_json", Json{{"session_state", Json{{"branch", "b"}}}}}});
    // A state row without a snapshot must not clear the one before it, so "b" survives as the
    // latest.
    action(ROOT, 3, {{"hook", "quelt-state"}});
    // With neither tool nor hook, this row yields no entry.
    action(ROOT, 4, {{"tool", ""}, {"hook", ""}});
    EXPECT_TRUE(read().entries.empty());
    EXPECT_EQ(read().session_state, (Json{{"branch", "b"}}));

    // The snapshot in the detail decides, not the hook: even a row naming the Bash tool is read as
    // state and makes no entry.
    action(ROOT, 5, {{"tool", "Bash"}, {"detail_json", Json{{"session_state", Json{{"branch", "c"}}}}}});
    EXPECT_TRUE(read().entries.empty());
    EXPECT_EQ(read().session_state, (Json{{"branch", "c"}}));
}

TEST_F(TodayActions, HelperCallsMarkedAndInterleavedByTime) {
    session(HELPER, "claude", "R.abc", {}, ROOT);
    session(OTHER, "claude", "spawned", {}, ROOT);
    // SQLite keeps the last id given out by an AUTOINCREMENT table in sqlite_sequence. Setting it
    // to 4 makes the next ids 5, 6 and 7, and the old row is deleted first so that the table holds
    // one counter for `actions`.
    db().execute("DELETE FROM sqlite_sequence WHERE name='actions'");
    db().execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('actions', 4)");
    // Recorded first but at the later time, so that order by id and order by time disagree.
    const auto helper_call = action(HELPER, 10, {{"tool", "Read"}});
    const auto root_call = action(ROOT, 9, {{"tool", "Bash"}});
    action(OTHER, 11, {{"tool", "Grep"}});
    ASSERT_EQ(helper_call, 5);
    ASSERT_EQ(root_call, 6);
    const ActionRows rows = read({ROOT, HELPER, OTHER});
    // Sorted by time: 9, 10 and 11 belong to ids 6, 5 and 7.
    EXPECT_EQ(column(rows, "id"), Json::array({6, 5, 7}));
    EXPECT_EQ(column(rows, "sub"), Json::array({nullptr, "abc", "subagent"}));
}

TEST_F(TodayActions, TurnsFromTheStoreUntilItFails) {
    const std::string second = ROOT + ".b";
    const std::string third = ROOT + ".c";
    session(ROOT, "claude", "R");
    // Prompts at 5 and 15 open turns 1 and 2, so the actions at 10 and 20 fall into them although
    // their rows name no turn.
    prompt(ROOT, 5, "one");
    prompt(ROOT, 15, "two");
    action(ROOT, 10, {{"tool", "Bash"}});
    action(ROOT, 20, {{"tool", "Bash"}});
    // The helper sessions have a stored turn on one row and none on the other, which shows where
    // the turn came from once the store's reading has failed.
    action(second, 21, {{"tool", "Bash"}, {"turn", 4}});
    action(second, 22, {{"tool", "Bash"}});
    action(third, 23, {{"tool", "Bash"}, {"turn", 9}});
    action(third, 24, {{"tool", "Bash"}});

    LocalLog log(*store);
    // Copied before the member is replaced; the wrapper below would otherwise call itself.
    const auto own = log.turn_actions;
    std::vector<std::string> asked;
    log.turn_actions = [&](const std::string& key) {
        asked.push_back(key);
        if (key == second) throw std::runtime_error("database is locked");
        return own(key);
    };
    const ActionRows rows = action_rows(log, {ROOT, second, third}, ROOT);
    // The failure at the second key ends the asking for good, so the third key is never put to the
    // store.
    EXPECT_EQ(asked, (std::vector<std::string>{ROOT, second}));
    // ROOT's turns, read before the failure, are kept. From the failing key on, the turn recorded
    // in each row is used, or null where there is none.
    EXPECT_EQ(column(rows, "turn"), Json::parse("[1, 2, 4, null, 9, null]"));
    EXPECT_EQ(column(rows, "sub"), Json::parse(R"([null, null, "b", "b", "c", "c"])"));
}

TEST_F(TodayActions, OldSchemaWithoutTurns) {
    old_schema();
    prompt(ROOT, 5, "one");
    action(ROOT, 10, {{"tool", "Bash"}});
    action(ROOT, 11, {{"tool", "Read"}});
    // The store's own reading fails on this log; with or without it no turn is known.
    EXPECT_EQ(column(read(), "turn"), Json::array({nullptr, nullptr}));
    LocalLog without(*store);
    // An empty function is a valid state meaning that the store cannot tell turns; it must not be
    // called.
    without.turn_actions = nullptr;
    EXPECT_EQ(column(action_rows(without, {ROOT}, ROOT), "turn"), Json::array({nullptr, nullptr}));
}

TEST_F(TodayActions, QueryErrorsReachTheCaller) {
    // A failed turn lookup is tolerated, but a failure of the main query has to reach the caller,
    // or a broken log would look like an empty day.
    db().execute("ALTER TABLE actions DROP COLUMN request_id");
    EXPECT_THROW(read(), sqlite::Error);
}

TEST(TodayCommitMessage, Table) {
    struct Case {
        std::string command;
        std::string message;
    };
    // Only the options of the commit command itself count: `;` and `&&` end it, so the `-m x`
    // after `echo` is ignored. A message glued to the flag in quotes is not read, and an unclosed
    // quote leaves just the first word with its quote mark, `"two`.
    const std::vector<Case> cases = {
        {R"(git commit -m "fix the parser")", "fix the parser"},
        {"git commit -am 'wip'", "wip"},
        {"git commit --message=release", "release"},
        {"git add . && git commit -m first && git push", "first"},
        {"git commit", ""},
        {R"(git commit -m"quoted")", ""},
        {R"(git commit -m "two words)", "\"two"},
        {"git -C repo commit -s -m  done", "done"},
        {"git commit; echo -m x", ""},
        {"", ""},
    };
    for (const auto& row : cases) EXPECT_EQ(commit_message(row.command), row.message) << row.command;
}

}  // namespace
}  // namespace quelt_local::today
