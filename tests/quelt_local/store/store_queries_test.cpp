// Activity queries: action and prompt rows, counts, key resolution, windows.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "contracts/time.h"
#include "store_fixture.h"
#include "support/errors.h"

namespace {

using quelt_local::store::bounds;
using quelt_local::store::FailsafeCount;
using store_test::StoreFixture;
using support::Json;

// Stands for an open end of a time window.
constexpr double INF = std::numeric_limits<double>::infinity();

// Tests the read side of the store on rows written through the fixture. Each test starts with an
// empty database, so row ids begin at 1 and often equal the loop index, which lets the tests
// compare plain id lists. ids() keeps the order of the rows, so those lists also check sorting;
// the query must select a non-null id column.
class StoreQueriesTest : public StoreFixture {
protected:
    std::vector<std::int64_t> ids(const std::vector<quelt_local::sqlite::Row>& rows) {
        std::vector<std::int64_t> result;
        for (const auto& row : rows) result.push_back(*row.integer("id"));
        return result;
    }
};

// The limit picks the newest rows, which are then returned in ascending order: 3 of 10 gives 8, 9,
// 10. The quelt-state row with id 11 is newer but takes no place. An empty session text means no
// filter.
TEST_F(StoreQueriesTest, ActionsListTheNewestOldestFirstWithoutStateRows) {
    for (int index = 1; index <= 10; ++index) action("k", index);
    action("k", 11, Json::object({{"hook", "quelt-state"}}));
    EXPECT_EQ(ids(db().actions(std::nullopt, 3)), (std::vector<std::int64_t>{8, 9, 10}));
    EXPECT_EQ(ids(db().actions("", 2)), (std::vector<std::int64_t>{9, 10}));
    EXPECT_EQ(db().actions().size(), 10u);
}

// The third argument is an exclusive upper id: two rows before 5 are 3 and 4, and nothing lies
// before 1.
TEST_F(StoreQueriesTest, ActionsPageBackFromARowAndACallsRowsFollowItsFirst) {
    for (int index = 1; index <= 6; ++index) action("k", index);
    EXPECT_EQ(ids(db().actions(std::nullopt, 2, 5)), (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(ids(db().actions("k", 10, 3)), (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(db().actions(std::nullopt, 3, 1).empty());

    // A call's later rows name its first; a row naming another call, or a number that only begins the same, is not its.
    const auto first = action("k", 7);
    action("k", 8, Json::object({{"detail_json", Json{{"call", first}}}}));
    // The first row has id 7, so this detail names call 71. A plain text search for 7 would match
    // it wrongly.
    action("k", 9, Json::object({{"detail_json", Json{{"call", first * 10 + 1}}}}));
    const auto failure = action("k", 10, Json::object({{"detail_json", Json{{"call", first}, {"error", "budget"}}}}));
    EXPECT_EQ(ids(db().call_rows(first)), (std::vector<std::int64_t>{first, first + 1, failure}));
    EXPECT_EQ(ids(db().call_rows(1)), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(db().call_rows(999).empty());
}

// A bare id matches a whole key or the part after the last colon, so "abc" finds three rows but
// not the key ending in "abcd". A full key matches only itself.
TEST_F(StoreQueriesTest, ActionsOfABareSessionIdMatchEveryKeyEndingInIt) {
    auto a = action("local:claude-code:host:abc", 1);
    auto b = action("local:codex:other:abc", 2);
    action("local:claude-code:host:abcd", 3);
    auto bare = action("abc", 4);
    action("x", 5);
    EXPECT_EQ(ids(db().actions("abc")), (std::vector<std::int64_t>{a, b, bare}));
    EXPECT_EQ(ids(db().actions("local:codex:other:abc")), (std::vector<std::int64_t>{b}));
}

// The link between a helper and its session comes from the parent on the session row, not from the
// dot in the key. That is why x.h1, which has no session row, is found by neither search.
TEST_F(StoreQueriesTest, ASessionsActionsHoldItsHelperAgentsAndAnAgentIdFindsItsHelper) {
    const std::string root = "local:claude:host:abc";
    db().touch_session(root, "claude", "abc", "/w");
    db().touch_session(root + ".h1", "claude", "abc.h1", "/w");
    db().set_parent(root + ".h1", root);
    db().touch_session("local:claude:host:other.h1", "claude", "other.h1", "/w");  // no root row
    db().set_parent("local:claude:host:other.h1", "local:claude:host:other");
    auto own = action(root, 1);
    auto helper = action(root + ".h1", 2);
    auto elsewhere = action("local:claude:host:other.h1", 3);
    action("local:claude:host:abcd", 4);
    action("local:claude:host:x.h1", 5);  // not a helper's key: no session row names a parent

    EXPECT_EQ(ids(db().actions("abc")), (std::vector<std::int64_t>{own, helper}));
    EXPECT_EQ(ids(db().actions(root)), (std::vector<std::int64_t>{own, helper}));
    // The bare helper id finds helpers of both sessions, including the one whose parent has no row
    // of its own.
    EXPECT_EQ(ids(db().actions("h1")), (std::vector<std::int64_t>{helper, elsewhere}));
    EXPECT_EQ(ids(db().actions("abc.h1")), (std::vector<std::int64_t>{helper}));
    const auto rows = db().actions();
    // The helper column is "h1" when the parent's session row exists and the longer "other.h1"
    // when it does not. Rows that are not helpers leave it null.
    std::vector<std::optional<std::string>> helpers;
    for (const auto& row : rows) helpers.push_back(row.text("helper"));
    EXPECT_EQ(helpers, (std::vector<std::optional<std::string>>{std::nullopt, "h1", "other.h1", std::nullopt,
                                                                 std::nullopt}));
}

// Percent, underscore and backslash have a meaning in SQL LIKE patterns. Each search must find
// only the key containing that very character, though a_c as a pattern would also match abc.
TEST_F(StoreQueriesTest, WildcardsInASessionTextStandForThemselves) {
    action("local:c:h:a_c", 1);
    auto literal = action("local:c:h:a%c", 2);
    action("local:c:h:abc", 3);
    action("local:c:h:a\\c", 4);
    EXPECT_EQ(ids(db().actions("a%c")), (std::vector<std::int64_t>{literal}));
    EXPECT_EQ(ids(db().actions("a_c")), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(ids(db().actions("a\\c")), (std::vector<std::int64_t>{4}));
    EXPECT_TRUE(db().actions("%").empty());

    session("local:c:h:x_y", 1);
    // Made newer on purpose: if the underscore worked as a wildcard, resolve_key would prefer this
    // key over x_y.
    session("local:c:h:xzy", 2);
    EXPECT_EQ(db().resolve_key("x_y"), "local:c:h:x_y");
    EXPECT_EQ(db().resolve_key("%"), "%");
}

TEST_F(StoreQueriesTest, ActionById) {
    auto id = action("k", 1);
    EXPECT_EQ(db().action(id)->integer("id"), id);
    EXPECT_FALSE(db().action(id + 1));
    // The largest 64-bit id must simply find nothing.
    EXPECT_FALSE(db().action(std::numeric_limits<std::int64_t>::max()));
}

// Of several keys ending in the same id, the one updated last wins: 5 beats 1. The helper at 6 is
// newer still but ends in "abc.sub", so it does not take part. Letter case is ignored, and a text
// without a match comes back unchanged.
TEST_F(StoreQueriesTest, ResolveKeyAndRoot) {
    session("local:claude-code:h:abc", 1);
    session("local:codex:h:abc", 5);
    session("local:claude-code:h:abc.sub", 6);
    db().set_parent("local:claude-code:h:abc.sub", "local:claude-code:h:abc");
    EXPECT_EQ(db().resolve_key("local:claude-code:h:abc"), "local:claude-code:h:abc");
    EXPECT_EQ(db().resolve_key("abc"), "local:codex:h:abc");
    EXPECT_EQ(db().resolve_key("ABC"), "local:codex:h:abc");
    EXPECT_EQ(db().resolve_key("nothing"), "nothing");
    EXPECT_EQ(db().root("local:claude-code:h:abc.sub"), "local:claude-code:h:abc");
    EXPECT_EQ(db().root("local:claude-code:h:abc"), "local:claude-code:h:abc");
    EXPECT_EQ(db().root("unknown"), "unknown");
}

// prompts() and last_prompt() look at the given key alone, while turn_number() goes up to the
// root, so the child reports the root's 3 turns. A session without prompts has no number.
TEST_F(StoreQueriesTest, PromptsAndTurnNumbers) {
    session("root", 1);
    session("child", 1);
    db().set_parent("child", "root");
    for (int index = 0; index < 3; ++index) prompt("root", index, "p" + std::to_string(index));
    EXPECT_EQ(db().prompts("root").size(), 3u);
    EXPECT_TRUE(db().prompts("child").empty());
    EXPECT_EQ(db().last_prompt("root")->text("prompt"), "p2");
    EXPECT_FALSE(db().last_prompt("child"));
    EXPECT_EQ(db().turn_number("root"), 3);
    EXPECT_EQ(db().turn_number("child"), 3);
    EXPECT_FALSE(db().turn_number("other"));
}

// The session row keeps the prompt count, the task prompt and, through the
// last prompt row, the latest turn; a row of a log written before it kept
// them (the columns empty) still answers, from the prompts themselves.
TEST_F(StoreQueriesTest, TheSessionRowKeepsItsPromptCountAndTask) {
    session("root", 1);
    for (int index = 0; index < 3; ++index) prompt("root", index, "p" + std::to_string(index), {{"turn", index + 1}});
    EXPECT_EQ(db().prompt_count("root"), 3);
    EXPECT_EQ(db().read("SELECT prompt_count FROM sessions")->integer("prompt_count"), 3);
    EXPECT_EQ(db().prompt_count("nobody"), 0);
    // `kept` tells whether the row records a task decision at all, and it is false until set_task
    // is called.
    EXPECT_FALSE(db().task("root").kept);

    const std::int64_t second = *db().read("SELECT id FROM prompts WHERE prompt='p1'")->integer("id");
    db().set_task("root", second);
    EXPECT_TRUE(db().task("root").kept);
    EXPECT_EQ(db().task("root").text, "p1");
    // Zero records that there is no task. `kept` stays true with an empty text, which differs from
    // a row where nothing was decided.
    db().set_task("root", 0);
    EXPECT_TRUE(db().task("root").kept);
    EXPECT_FALSE(db().task("root").text);

    // A log written before: nothing kept on the row.
    db().db.execute("UPDATE sessions SET prompt_count=NULL, task_prompt=NULL");
    // With the column empty, the count comes from the prompt rows.
    EXPECT_EQ(db().prompt_count("root"), 3);
    EXPECT_FALSE(db().task("root").kept);
    // Adding a prompt to such a row must rebuild the count from the existing rows, giving 4.
    // Starting again from nothing would give 1.
    prompt("root", 3, "p3", {{"turn", 4}});
    EXPECT_EQ(db().read("SELECT prompt_count FROM sessions")->integer("prompt_count"), 4);
    EXPECT_EQ(db().turn_number("root"), 4);

    const std::optional<quelt_local::store::Turn> latest = db().latest_turn("root");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->turn, 4);
    EXPECT_EQ(latest->prompt, "p3");
    EXPECT_FALSE(db().latest_turn("nobody"));
}

// Each row differs from a plain allowed commit in one respect, so a wrong result points to the
// rule that failed. The denied, quelt-state, dry-run and echo rows stay out, as does the row at
// 15, while the child's commit at 15.5 counts for its root.
TEST_F(StoreQueriesTest, CommitsSinceKeepsDistinctRealCommitsInTheWindow) {
    session("root", 1);
    session("child", 1);
    db().set_parent("child", "root");
    auto summary = [](const char* text) { return Json::object({{"summary", text}}); };
    action("root", 10, summary("git commit -m 'one'"));
    // The same text twice is listed once. With a window from 11 only this second row is inside,
    // and the text still appears.
    action("root", 11, summary("git commit -m 'one'"));
    action("root", 12, summary("echo commit"));
    action("root", 13, Json::object({{"summary", "git commit -m denied"}, {"decision", "deny"}}));
    action("root", 14, Json::object({{"summary", "git commit -m state"}, {"hook", "quelt-state"}}));
    action("child", 15, summary("git -C sub COMMIT -m child"));
    action("child", 15.5, summary("git commit -m child"));
    action("root", 16, summary("git commit --dry-run -m no"));
    action("other", 17, summary("git commit -m other"));
    action("root", 20, summary("git commit -m late"));

    EXPECT_EQ(db().commits_since("root", 10),
              (std::vector<std::string>{"git commit -m 'one'", "git commit -m child", "git commit -m late"}));
    // The start is inclusive and the end exclusive, so the commit at 20 is missing here.
    EXPECT_EQ(db().commits_since("root", 11, 20),
              (std::vector<std::string>{"git commit -m 'one'", "git commit -m child"}));
    EXPECT_TRUE(db().commits_since("root", 21).empty());
}

// The start time is inclusive, so the denial at 5 counts and the one at 1 does not. The
// quelt-state row does not add an "ask" entry.
TEST_F(StoreQueriesTest, CountsByDecision) {
    action("k", 1, Json::object({{"decision", "deny"}}));
    action("k", 5, Json::object({{"decision", "deny"}}));
    action("k", 6);
    action("k", 7, Json::object({{"decision", "ask"}, {"hook", "quelt-state"}}));
    EXPECT_EQ(db().counts(5), (std::map<std::string, std::int64_t>{{"allow", 1}, {"deny", 1}}));
    EXPECT_TRUE(db().counts(8).empty());
}

// The reason is taken from the newest row: first the error in its details and, if that is missing,
// empty or unreadable, the row's own reason. These rows count although their hook is quelt-state.
TEST_F(StoreQueriesTest, FailsafeReasonComesFromTheDetailErrorOrTheRow) {
    EXPECT_EQ(db().failsafes(0).count, 0);
    EXPECT_FALSE(db().failsafes(0).reason);
    auto failsafe = [&](double ts, Json detail, const char* reason) {
        Json extra = Json::object({{"judged_by", "failsafe"}, {"reason", reason}, {"hook", "quelt-state"}});
        // A null detail leaves the column unset, which is a different case from a text that is not
        // JSON.
        if (!detail.is_null()) extra["detail_json"] = detail;
        action("unknown", ts, extra);
    };
    failsafe(1, Json::object({{"error", "timeout"}}), "first");
    auto result = db().failsafes(0);
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(result.reason, "timeout");
    failsafe(2, Json::object({{"error", ""}}), "empty error");
    EXPECT_EQ(db().failsafes(0).reason, "empty error");
    failsafe(3, "not json", "broken");
    EXPECT_EQ(db().failsafes(0).reason, "broken");
    failsafe(4, Json(), "none");
    // Counts the rows at 2, 3 and 4, as the start is inclusive.
    result = db().failsafes(2);
    EXPECT_EQ(result.count, 3);
    EXPECT_EQ(result.reason, "none");
}

// Only the exact lower-case phase "post" removes a row. Missing, empty or broken details keep it,
// since there is no phase to read.
TEST_F(StoreQueriesTest, CheckedSinceLeavesOutPostRowsAndSurvivesBadDetails) {
    auto with = [](const char* detail) {
        Json extra = Json::object({{"resource", "file:/a"}});
        if (detail) extra["detail_json"] = detail;
        return extra;
    };
    auto post = action("k", 1, with(R"({"phase": "post"})"));
    auto upper = action("k", 2, with(R"({"phase": "POST"})"));
    auto plain = action("k", 3, with(nullptr));
    auto broken = action("k", 4, with("{not json"));
    auto empty = action("k", 5, with(""));
    // NaN is not standard JSON, yet the phase next to it must still be read: this row is left out,
    // and its "pre" twin stays.
    auto nan = action("k", 6, with(R"({"phase": "post", "x": NaN})"));
    auto nan_pre = action("k", 7, with(R"({"phase": "pre", "x": NaN})"));
    action("k", 8);                                                             // no resource
    action("k", 9, Json::object({{"resource", "r"}, {"judged_by", "cloud"}}));  // a server alert
    action("k", 10, Json::object({{"resource", "r"}, {"hook", "quelt-state"}}));
    action("k", 0.5, with(nullptr));  // before the window
    (void)post;
    (void)nan;
    auto rows = db().checked_since(1);
    // Newest first, unlike actions(). The limit below therefore keeps the front of this same list.
    EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{nan_pre, empty, broken, plain, upper}));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].size(), 9u);
    EXPECT_EQ(ids(db().checked_since(1, 2)), (std::vector<std::int64_t>{nan_pre, empty}));
}

// The newest time per agent includes quelt-state rows, so 9 wins over 5. The agent "other" is not
// a known one and gets no entry.
TEST_F(StoreQueriesTest, LastByAgentCountsEveryKnownAgentsRows) {
    EXPECT_TRUE(db().last_by_agent().empty());
    action("k", 5);
    action("k", 9, Json::object({{"hook", "quelt-state"}}));
    action("k", 7, Json::object({{"agent", "other"}}));
    EXPECT_EQ(db().last_by_agent(), (std::map<std::string, double>{{"claude", 9.0}}));
}

// A missing end becomes infinite. Texts may have surrounding spaces and an exponent, but an
// unfinished one such as "1e" is an error instead of being read as 1.
TEST(StoreBounds, WindowFromNumbersTextsAndDateTimes) {
    EXPECT_EQ(bounds({}, {}), std::make_pair(-INF, INF));
    EXPECT_EQ(bounds("100", 200), std::make_pair(100.0, 200.0));
    EXPECT_EQ(bounds(" -1.5e2 ", 2.5), std::make_pair(-150.0, 2.5));
    EXPECT_THROW(bounds("yesterday", {}), support::ValueError);
    EXPECT_THROW(bounds({}, "1e"), support::ValueError);

    // Midnight at +01:00 is 23:00 UTC on the day before, so the expected value is one hour less
    // than midnight UTC.
    auto aware = contracts::parse_datetime("2024-01-01T00:00:00+01:00");
    EXPECT_EQ(bounds(aware, {}).first, 1704063600.0);
}

TEST(StoreBounds, ANaiveDateTimeIsLocalTime) {
    const char* saved = getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    std::string old = saved ? saved : "";
    setenv("TZ", "America/New_York", 1);
    // Makes the C library take over the changed TZ before local times are converted.
    tzset();
    auto naive = contracts::parse_datetime("2024-07-01T12:00:00");
    // 12:00 in New York in summer is 16:00 UTC.
    EXPECT_EQ(bounds(naive, {}).first, 1719849600.0);
    // An unset TZ is not the same as an empty one, so it is removed again instead of being set to
    // an empty text.
    if (saved)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    // Needed again so that later tests in this process do not go on with New York time.
    tzset();
}

}  // namespace
