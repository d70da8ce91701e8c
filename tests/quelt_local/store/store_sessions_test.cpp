// Session rows, secret fingerprints, spawn calls and the helper-agent tree.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "quelt_local/store/store.h"
#include "store_fixture.h"
#include "test_support/helpers.h"

namespace {

using quelt_local::store::Store;

// Runs a store through its own calls and reads the rows back, with direct SQL where a reader gives
// too little, such as a row count. Time comes from the fixture's clock, which the tests move by
// hand, so age limits are checked to the exact second without waiting. Most session calls change a
// row that touch_session must have made first; the tests also use unknown keys to show that no row
// appears by accident. Fingerprints, spawns and helper agents need no session row.
class StoreSessionsTest : public store_test::StoreFixture {
protected:
    StoreSessionsTest() { clock = 1'000'000.0; }
};

TEST_F(StoreSessionsTest, TouchCreatesThenOnlyRefreshesTheSession) {
    db().touch_session("k", "claude", "s1", "/a");
    auto row = db().session("k");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("agent"), "claude");
    EXPECT_EQ(row->real("started"), clock);
    EXPECT_EQ(row->real("updated"), clock);
    EXPECT_EQ(row->integer("rev"), 0);
    // These columns start as null rather than zero or empty text, so a state that was never set
    // can be told from one that was.
    for (const char* state : {"scope_json", "parent", "tainted", "untrusted", "stopped"})
        EXPECT_TRUE((*row)[state].is_null()) << state;

    clock += 10;
    // Agent and session id are fixed by the first touch, so the different values here are ignored.
    // An empty folder doesn't erase the known one, and the update time alone moves.
    db().touch_session("k", "codex", "s2", "");
    row = db().session("k");
    EXPECT_EQ(row->text("cwd"), "/a");
    EXPECT_EQ(row->text("agent"), "claude");
    EXPECT_EQ(row->text("session"), "s1");
    EXPECT_EQ(row->real("started"), clock - 10);
    EXPECT_EQ(row->real("updated"), clock);

    // An absent folder is treated like an empty one: /a stays until a real value such as /b
    // arrives.
    db().touch_session("k", "claude", "s1", std::nullopt);
    EXPECT_EQ(db().session("k")->text("cwd"), "/a");
    db().touch_session("k", "claude", "s1", "/b");
    EXPECT_EQ(db().session("k")->text("cwd"), "/b");
}

TEST_F(StoreSessionsTest, NewSessionWithoutAgentFailsAndWritesNothing) {
    try {
        db().touch_session("k", std::nullopt, "s", "/a");
        // FAIL() leaves the test at once, so this line is reached only if the insert wrongly
        // succeeds.
        FAIL() << "expected a constraint failure";
    } catch (const quelt_local::sqlite::Error& error) {
        EXPECT_TRUE(error.is_constraint());
    }
    EXPECT_FALSE(db().session("k"));
}

TEST_F(StoreSessionsTest, ScopeParentAndRevisions) {
    EXPECT_EQ(db().scope_json("k"), std::nullopt);
    // Without a row the answer is 1 but nothing is stored: after the touch below, the count starts
    // at 1 again.
    EXPECT_EQ(db().next_rev("k"), 1);
    EXPECT_FALSE(db().session("k"));
    // Both setters change existing rows only. The scope given here is lost, which is why it is
    // still absent after the touch.
    db().set_scope("k", "{}");
    db().set_parent("k", "p");
    EXPECT_FALSE(db().session("k"));

    db().touch_session("k", "claude", "s", "/a");
    EXPECT_EQ(db().scope_json("k"), std::nullopt);
    db().set_scope("k", R"({"a": 1})");
    db().set_scope("k", R"({"b": 2})");
    EXPECT_EQ(db().scope_json("k"), R"({"b": 2})");
    db().set_parent("k", "first");
    // The scope is replaced by a later call, but the parent is written once: the second one is
    // ignored.
    db().set_parent("k", "second");
    EXPECT_EQ(db().session("k")->text("parent"), "first");
    EXPECT_EQ(db().next_rev("k"), 1);
    EXPECT_EQ(db().next_rev("k"), 2);
}

TEST_F(StoreSessionsTest, TaintKeepsItsFirstTime) {
    EXPECT_FALSE(db().tainted("k"));
    db().touch_session("k", "claude", "s", "");
    EXPECT_FALSE(db().tainted("k"));
    double first = clock;
    db().taint("k");
    // The second mark comes 50 seconds later and must leave the stored time at the first one.
    clock += 50;
    db().taint("k");
    EXPECT_TRUE(db().tainted("k"));
    EXPECT_EQ(db().session("k")->real("tainted"), first);
}

TEST_F(StoreSessionsTest, UntrustedLastsAnHourFromTheLatestMark) {
    EXPECT_FALSE(db().untrusted("k"));
    db().touch_session("k", "claude", "s", "");
    double marked = clock;
    db().mark_untrusted("k");
    EXPECT_TRUE(db().untrusted("k"));
    clock = marked + 3599.9;
    EXPECT_TRUE(db().untrusted("k"));
    // The hour is open at its end: 3599.9 seconds after the mark still counts, 3600 doesn't.
    clock = marked + 3600;
    EXPECT_FALSE(db().untrusted("k"));
    clock = marked + 3000;
    // A new mark at +3000 restarts the hour, so it now ends at 3000 + 3600 = 6600 instead of 3600.
    db().mark_untrusted("k");
    clock = marked + 6599.9;
    EXPECT_TRUE(db().untrusted("k"));
    clock = marked + 6600;
    EXPECT_FALSE(db().untrusted("k"));
}

TEST_F(StoreSessionsTest, StopKeepsTheLatestTime) {
    db().touch_session("k", "claude", "s", "");
    db().mark_stopped("k");
    clock += 5;
    db().mark_stopped("k");
    EXPECT_EQ(db().session("k")->real("stopped"), clock);
    // Stopping an unknown session is silently ignored and must not create a row.
    db().mark_stopped("missing");
    EXPECT_FALSE(db().session("missing"));
}

TEST_F(StoreSessionsTest, SessionsListsTheMostRecentlyTouchedFirst) {
    // Twelve sessions are touched one second apart. The default limit is 10, so k11 down to k2 are
    // listed and k1 and k0 fall off.
    for (int index = 0; index < 12; ++index) {
        clock += 1;
        db().touch_session("k" + std::to_string(index), "claude", "s", "");
    }
    auto rows = db().sessions();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front().text("session_key"), "k11");
    EXPECT_EQ(rows.back().text("session_key"), "k2");
    EXPECT_EQ(db().sessions(3).size(), 3u);
}

TEST_F(StoreSessionsTest, FingerprintsAreGroupedByLengthAndCappedPerSession) {
    db().add_secret_fps("k", {{20, "a"}, {20, "b"}, {32, "c"}});
    auto fps = db().secret_fps("k");
    EXPECT_EQ(fps, (std::map<std::int64_t, std::set<std::string>>{{20, {"a", "b"}}, {32, {"c"}}}));
    EXPECT_TRUE(db().secret_fps("other").empty());

    std::vector<std::pair<std::int64_t, std::string>> many;
    for (int index = 0; index < 600; ++index) many.emplace_back(40, "fp" + std::to_string(index));
    db().add_secret_fps("big", many);
    // Of the 600 fingerprints offered in one call, 512 are kept. The table is counted directly, so
    // the cap is checked on what is stored.
    EXPECT_EQ(db().read("SELECT COUNT(*) AS n FROM secret_fps WHERE session_key='big'")->integer("n"), 512);
    // The size here counts the distinct lengths, 20 and 32, not the three fingerprints. The cap on
    // one session takes nothing from another.
    EXPECT_EQ(db().secret_fps("k").size(), 2u);
}

TEST_F(StoreSessionsTest, FingerprintsExpireAfterSevenDaysUnlessStoredAgain) {
    double start = clock;
    db().add_secret_fps("k", {{20, "old"}, {20, "renewed"}});
    db().add_secret_fps("other", {{20, "x"}});
    // Eight days is one past the limit, so whatever isn't stored again now is too old.
    clock = start + 8 * 86400;
    // Read again now: the stored fingerprint is renewed and survives the expiry.
    db().add_secret_fps("k", {{20, "renewed"}});
    auto fps = db().secret_fps("k");
    EXPECT_EQ(fps, (std::map<std::int64_t, std::set<std::string>>{{20, {"renewed"}}}));
    // Storing a known fingerprint again moves its time to now, which is what saves it.
    EXPECT_EQ(db().read("SELECT ts FROM secret_fps WHERE fp='renewed'")->real("ts"), clock);
    // The call above was for k, yet the old fingerprint of the other session is gone too.
    EXPECT_TRUE(db().secret_fps("other").empty());
    // An empty call still expires.
    db().add_secret_fps("k2", {{20, "y"}});
    clock += 8 * 86400;
    db().add_secret_fps("k3", {});
    EXPECT_TRUE(db().secret_fps("k2").empty());
}

TEST_F(StoreSessionsTest, SpawnsAreCappedPerRootAndExpire) {
    // One more than the cap of 200. The oldest, call0, is dropped, although the clock stands still
    // and the times can't tell the rows apart.
    for (int index = 0; index < 201; ++index)
        db().add_spawn("root", "root", "call" + std::to_string(index), "general-purpose", std::nullopt);
    auto pending = db().pending_spawns("root");
    ASSERT_EQ(pending.size(), 200u);
    EXPECT_EQ(pending.front().text("call_id"), "call1");
    EXPECT_EQ(pending.back().text("call_id"), "call200");
    EXPECT_TRUE(pending.front()["prompt"].is_null());

    db().add_spawn("r2", "r2.a", std::nullopt, "explore", "look around");
    // A spawn is pending up to and including 600 seconds; at 601 it is no longer listed.
    clock += 600;
    EXPECT_EQ(db().pending_spawns("r2").size(), 1u);
    clock += 1;
    EXPECT_TRUE(db().pending_spawns("r2").empty());
    // Reading hides an expired spawn but doesn't delete it. The next add_spawn, for whatever root,
    // clears the old rows, including those of root, which are just as old.
    EXPECT_EQ(db().read("SELECT COUNT(*) AS n FROM spawns WHERE root_key='r2'")->integer("n"), 1);
    db().add_spawn("r3", "r3", std::nullopt, "general-purpose", std::nullopt);
    EXPECT_EQ(db().read("SELECT COUNT(*) AS n FROM spawns WHERE root_key IN ('r2', 'root')")->integer("n"), 0);

    auto id = db().pending_spawns("r3").front().integer("id").value();
    db().take_spawn(id);
    // Taking the same spawn twice must do no harm.
    db().take_spawn(id);
    EXPECT_TRUE(db().pending_spawns("r3").empty());
}

TEST_F(StoreSessionsTest, HelperAgentsAreAddedOnceCountedAndStoppedOnce) {
    EXPECT_TRUE(db().add_agent("r.a", "r", "r", 1, "", "exact", "c1", 5.0));
    // The key is already there, so the call returns false and the first row keeps its parent,
    // depth and times.
    EXPECT_FALSE(db().add_agent("r.a", "r", "other", 2, "explore", "unknown", std::nullopt, std::nullopt));
    auto row = db().agent("r.a");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("parent_key"), "r");
    // The empty agent type passed above is stored as null.
    EXPECT_TRUE((*row)["agent_type"].is_null());
    // The spawn time is the caller's 5.0, while the start time is read from the clock.
    EXPECT_EQ(row->real("spawned"), 5.0);
    EXPECT_EQ(row->real("started"), clock);
    EXPECT_FALSE(db().agent("r.b"));

    db().agent_tool_call("r.a");
    db().agent_tool_call("r.a");
    db().agent_tool_call("missing");
    EXPECT_EQ(db().agent("r.a")->integer("tool_calls"), 2);

    clock += 3;
    auto stopped = db().stop_agent("r.a");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->real("stopped"), clock);
    clock += 3;
    // The row is returned for the first stop alone. A repeated stop gives nothing and keeps the
    // earlier time.
    EXPECT_FALSE(db().stop_agent("r.a"));
    EXPECT_EQ(db().agent("r.a")->real("stopped"), clock - 3);
    EXPECT_FALSE(db().stop_agent("missing"));
}

TEST_F(StoreSessionsTest, LiveAgentsLeaveOutStoppedAndStaleOnes) {
    double start = clock;
    db().add_agent("r.old", "r", "r", 1, "t", "exact", std::nullopt, std::nullopt);
    clock = start + 100;
    db().add_agent("r.stopped", "r", "r", 1, "t", "exact", std::nullopt, std::nullopt);
    db().stop_agent("r.stopped");
    db().add_agent("r.live", "r", "r", 1, "t", "exact", std::nullopt, std::nullopt);
    EXPECT_EQ(db().live_agents("r"), 2);
    // The limit is six hours, 21600 seconds, and inclusive: r.old still counts at exactly that age
    // and drops out half a second later. r.live is 100 seconds younger and stays.
    clock = start + 21600;
    EXPECT_EQ(db().live_agents("r"), 2);
    clock = start + 21600.5;
    EXPECT_EQ(db().live_agents("r"), 1);
    EXPECT_EQ(db().live_agents("nobody"), 0);
}

TEST_F(StoreSessionsTest, TreeAndRootsAreOrderedByTime) {
    double start = clock;
    db().add_agent("old.b", "old", "old", 1, "t", "exact", std::nullopt, std::nullopt);
    // Both helpers start at the same moment and b is added first, yet the tree lists a first, so
    // ties don't follow the order of insertion.
    db().add_agent("old.a", "old", "old", 1, "t", "exact", std::nullopt, std::nullopt);
    clock = start + 60;
    db().stop_agent("old.a");
    db().stop_agent("old.b");
    clock = start + 3600;
    db().add_agent("new.a", "new", "new", 1, "t", "exact", std::nullopt, std::nullopt);
    // Roots come newest first, so a limit of 1 keeps the latest tree.
    EXPECT_EQ(db().tree_roots(), (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(db().tree_roots(1), (std::vector<std::string>{"new"}));
    auto tree = db().tree("old");
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].text("agent_key"), "old.a");
    EXPECT_EQ(tree[1].text("agent_key"), "old.b");
    EXPECT_TRUE(db().tree("none").empty());
}

}  // namespace
