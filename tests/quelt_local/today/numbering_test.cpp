// Numbering the day's sessions: the server's agents, then this laptop's own.

#include "quelt_local/today/numbering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/today/keys.h"
#include "support/json.h"

namespace quelt_local::today {
namespace {

// One empty object in "turns" is enough to count as activity. With has_turns false both "turns"
// and "before" are empty, and such a session gets no number of its own.
Json local(const std::string& key, bool has_turns = true, const Json& subagents = Json::array()) {
    return {{"session_key", key},
            {"subagents", subagents},
            {"turns", has_turns ? Json::array({Json::object()}) : Json::array()},
            {"before", Json::array()}};
}

struct Row {
    std::int64_t n;
    std::string ref;
    std::string local;  // its session key, "" for none
    bool shared;
};

std::vector<Row> rows_of(const Json& list) {
    std::vector<Row> rows;
    for (const Json& entry : list)
        rows.push_back({entry["n"].get<std::int64_t>(), entry["ref"].get<std::string>(),
                        entry["local"].is_null() ? "" : entry["local"]["session_key"].get<std::string>(),
                        entry["shared"].get<bool>()});
    return rows;
}

// Order matters as well as content, because rows are compared by position.
void expect_rows(const Json& list, const std::vector<Row>& expected) {
    std::vector<Row> rows = rows_of(list);
    // A fatal check leaves this helper at once, so the loop below never indexes past the shorter
    // list.
    ASSERT_EQ(rows.size(), expected.size()) << list.dump();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].n, expected[i].n) << i;
        EXPECT_EQ(rows[i].ref, expected[i].ref) << i;
        EXPECT_EQ(rows[i].local, expected[i].local) << i;
        EXPECT_EQ(rows[i].shared, expected[i].shared) << i;
    }
}

const std::string ONE = "local:claude-code:laptop:one";
const std::string TWO = "local:codex:laptop:two";
const std::string IDLE = "local:codex:laptop:idle";

TEST(TodayNumbered, WithoutAViewThisLaptopNumbersItsOwn) {
    // The idle session sits in the middle to show that skipping it leaves no gap: TWO becomes #2,
    // not #3.
    Json locals = {local(ONE), local(IDLE, false), local(TWO)};
    // An "agents" value that is missing or not an array, even an empty object, is treated like
    // having no view at all.
    for (const Json& view : {Json(), Json{{"date", "2026-10-23"}}, Json{{"agents", "text"}}, Json{{"agents", nullptr}}, Json{{"agents", Json::object()}}})
        expect_rows(numbered(view, locals), {{1, "#1", ONE, false}, {2, "#2", TWO, false}});
    EXPECT_EQ(numbered(Json(), Json::array()), Json::array());
    Json before_only = local(IDLE, false);
    // Actions recorded before the first prompt count as activity too, so the session is numbered
    // although it has no turns.
    before_only["before"] = Json::array({Json::object()});
    expect_rows(numbered(Json(), Json::array({before_only})), {{1, "#1", IDLE, false}});
}

TEST(TodayNumbered, ServerRefsAndPositions) {
    // A reference's digits give the number: "12" is 12 and "##50" is 50. Without a usable number
    // the position among the agent objects serves, and the plain text entry is not counted: the
    // empty session is third and becomes #3, "A7" is fifth and gets 5. Numbers may repeat, as 7
    // does.
    Json view = {{"date", "2026-10-23"},
                 {"agents",
                  {{{"ref", "#2"}, {"session", cloud_id(ONE)}},
                   "not an agent",
                   {{"ref", 7}},
                   {{"session", ""}},
                   {{"ref", "12"}},
                   {{"ref", "A7"}},
                   {{"ref", "##50"}},
                   {{"ref", "#"}},
                   // A reference heads printed lines: read as one line.
                   {{"ref", "#8\nNothing needs you."}}}}};
    // ONE is already taken by the server's #2 through its cloud reference. The other two follow in
    // their own order, counting on from the highest number in use: 50 gives 51 and 52.
    Json locals = {local(TWO), local(ONE), local(IDLE)};
    expect_rows(numbered(view, locals), {{2, "#2", ONE, false},
                                         {7, "7", "", false},
                                         {3, "#3", "", false},
                                         {12, "12", "", false},
                                         {5, "A7", "", false},
                                         {50, "##50", "", false},
                                         {7, "#", "", false},
                                         {8, "#8 Nothing needs you.", "", false},
                                         {51, "#51", TWO, false},
                                         {52, "#52", IDLE, false}});
}

TEST(TodayNumbered, ClaimedSessionsAreShared) {
    const std::string helper = ONE + ".h1";
    // The first agent to name a local session owns it, and later ones are marked shared. The
    // helper's key leads to ONE through its subagents list, and "laptop:two" and "two" are both
    // tails of TWO. The repeated #3 stays on both rows, and as both sessions are claimed, no local
    // rows are added.
    Json view = {{"date", "2026-10-23"},
                 {"agents",
                  {{{"ref", "#1"}, {"session", ONE}},
                   {{"ref", "#2"}, {"session", helper}},
                   {{"ref", "#3"}, {"session", "laptop:two"}},
                   {{"ref", "#3"}, {"session", "two"}}}}};
    Json locals = {local(ONE, true, Json::array({helper})), local(TWO)};
    expect_rows(numbered(view, locals),
                {{1, "#1", ONE, false}, {2, "#2", ONE, true}, {3, "#3", TWO, false}, {3, "#3", TWO, true}});
}

}  // namespace
}  // namespace quelt_local::today
