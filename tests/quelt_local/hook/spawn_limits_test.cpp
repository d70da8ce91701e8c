// The helper-agent spawn limits: the trip reasons, the depth and running
// counts read from the local log, and the answer to a spawn call.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/json.h"
#include "test_support/json_assertions.h"
#include "tests/quelt_local/hook/alert_capture.h"
#include "tests/quelt_local/hook/recording_fixture.h"
#include "tests/quelt_local/hook/user_rule_hits.h"

namespace {

namespace hook = quelt_local::hook;
namespace store = quelt_local::store;
using hook::HookCall;
using quelt_local::config::Config;
using quelt_local::config::SubagentLimits;
using quelt_local::user_rules::RuleHit;
using support::Json;

// The ids nest by dotted suffix: CHILD is ROOT plus ".child", and live_helpers builds its ids the
// same way. Most tests pass ROOT both as the caller and as the session's root.
const std::string ROOT = "local:claude-code:laptop:root";
const std::string CHILD = "local:claude-code:laptop:root.child";

// Only the effect is required; the other defaults leave room for a first helper (depth 3, 40
// running, both lists empty). Passing std::nullopt for a number means no limit at all, which is
// not the same as 0.
SubagentLimits limits_of(std::string effect, std::optional<std::int64_t> max_depth = 3,
                         std::optional<std::int64_t> max_live = 40, std::vector<std::string> allowed = {},
                         std::vector<std::string> denied = {}) {
    SubagentLimits limits;
    limits.effect = std::move(effect);
    limits.max_depth = max_depth;
    limits.max_live = max_live;
    limits.allowed_types = std::move(allowed);
    limits.denied_types = std::move(denied);
    return limits;
}

// Calls subagent_trip directly with plain numbers, so no log is involved. The depth passed in is
// that of the helper about to start, while the running count leaves that helper out.
TEST(SubagentTrip, TestsTheLimitsInOrder) {
    struct Case {
        SubagentLimits limits;
        std::int64_t depth;
        std::int64_t running;
        std::string type;
        std::optional<std::string> reason;
    };
    // The first row breaks all its limits, yet "off" silences them. The second has its type in
    // both lists, and the denied list wins. Types compare case-sensitively, so "explore" does not
    // match "Explore", and an empty allowed list admits any type not denied. The numeric limits
    // are inclusive: depth 3 passes and 4 trips; 39 running plus this one makes 40 and passes,
    // while 40 plus one makes 41 and trips.
    const std::vector<Case> cases = {
        {limits_of("off", 1, 1, {"x"}, {"general-purpose"}), 9, 99, "general-purpose", std::nullopt},
        {limits_of("block", 3, 40, {"general-purpose"}, {"general-purpose"}), 1, 0, "general-purpose",
         "subagent type \"general-purpose\" is in subagents.denied_types"},
        {limits_of("block", 3, 40, {"Explore"}, {}), 1, 0, "explore",
         "subagent type \"explore\" is not in subagents.allowed_types"},
        {limits_of("block", 3, 40, {}, {"other"}), 1, 0, "explore", std::nullopt},
        {limits_of("alert"), 3, 0, "x", std::nullopt},
        {limits_of("alert"), 4, 0, "x", "this subagent would be 4 levels deep, past subagents.max_depth 3"},
        {limits_of("alert"), 1, 39, "x", std::nullopt},
        {limits_of("alert"), 1, 40, "x",
         "this would be 41 subagents running or starting in this session, past subagents.max_live 40"},
        {limits_of("ask", std::nullopt, std::nullopt), 500, 5000, "x", std::nullopt},
    };
    // Three "block" rows share depth 1 and 0 running, so for those the expected reason, not the
    // streamed values, tells which row failed.
    for (const Case& test : cases)
        EXPECT_EQ(hook::subagent_trip(test.limits, test.depth, test.running, test.type), test.reason)
            << test.limits.effect << " " << test.depth << " " << test.running;
}

class SpawnLimits : public recording_test::RecordingFixture {
protected:
    // The command text is what comes back as the row's summary and in the wording of user rules,
    // so changing it breaks expected strings in several tests. The request id differs from the
    // "toolu_01" that the running-count test stores by hand.
    HookCall spawn(const std::string& type = "general-purpose") {
        HookCall call("claude", "PreToolUse", "pre", "root", "/work");
        call.tool = "Task";
        call.command = "Task: review the change";
        call.request_id = "toolu_09";
        call.tool_input = Json{{"subagent_type", type}, {"prompt", "review"}};
        return call;
    }
    // A pipeline's session callback: remembers the spawn while it may go on.
    hook::Outcome answer(const HookCall& call, const std::string& caller, const std::vector<RuleHit>& hits = {}) {
        // Both are reset so that a test can call answer more than once; afterwards they describe
        // the last call only.
        spawn_ok = false;
        logged = 0;
        // The lambda captures by reference and reads spawn_ok when it runs, not when it is made.
        // It therefore depends on spawn_call settling the flag before calling back. The references
        // to caller and call are valid only until answer returns.
        std::function<void()> log_session = [&] {
            ++logged;
            store->touch_session(caller, "claude", "root", "/work");
            if (spawn_ok) hook::remember_spawn(*write, ROOT, caller, call);
        };
        // The same spawn_ok is passed here and read by the callback: spawn_call sets it, the
        // callback acts on it, and the tests check it afterwards.
        return hook::spawn_call(call, cfg, *write, caller, ROOT, hits, log_session, spawn_ok, 0);
    }
    // Adds helpers at depth 1 directly under the root. Numbering starts at h0 on every call, so a
    // second call in one test would repeat the same ids.
    void live_helpers(int count) {
        for (int index = 0; index < count; ++index)
            store->add_agent(ROOT + ".h" + std::to_string(index), ROOT, ROOT, 1, std::nullopt, "exact", std::nullopt,
                             std::nullopt);
    }
    // Sorted by id, so at(0) is the first action the test recorded.
    std::vector<store::Row> action_rows() { return store->read_all("SELECT * FROM actions ORDER BY id"); }

    // GoogleTest builds a new fixture for each test, so limits, flags and captured alerts do not
    // carry over from one test to the next.
    Config cfg;
    bool spawn_ok = false;
    int logged = 0;
    alert_capture::AlertCapture alerts;
};

TEST_F(SpawnLimits, DepthAndRunningCountComeFromTheLog) {
    open();
    cfg.subagents = limits_of("block");
    // The root's first helper is at depth 1; a helper three levels down may spawn no further.
    EXPECT_EQ(hook::spawn_limit(spawn(), cfg, *write, ROOT, ROOT), std::nullopt);
    // This row serves twice: its depth of 3 puts a helper of CHILD at 3 + 1 = 4, and it later
    // counts as one of the running helpers.
    store->add_agent(CHILD, ROOT, ROOT, 3, std::nullopt, "exact", std::nullopt, std::nullopt);
    EXPECT_EQ(hook::spawn_limit(spawn(), cfg, *write, CHILD, ROOT),
              "this subagent would be 4 levels deep, past subagents.max_depth 3");
    // A caller below the root without a helper-agent row counts as depth 1.
    cfg.subagents.max_depth = 1;
    // The unknown caller is taken to be at depth 1, so its helper would be at 1 + 1 = 2, past the
    // limit of 1.
    EXPECT_EQ(hook::spawn_limit(spawn(), cfg, *write, ROOT + ".unknown", ROOT),
              "this subagent would be 2 levels deep, past subagents.max_depth 1");

    cfg.subagents = limits_of("block");
    live_helpers(38);  // with CHILD, 39 live
    // 39 running plus this one makes exactly 40, which is still allowed.
    EXPECT_EQ(hook::spawn_limit(spawn(), cfg, *write, ROOT, ROOT), std::nullopt);
    // A spawn that was remembered but has no helper row yet counts as well: 39 live + 1 starting +
    // this one = 41.
    store->add_spawn(ROOT, ROOT, std::string("toolu_01"), "general-purpose", std::nullopt);
    EXPECT_EQ(hook::spawn_limit(spawn(), cfg, *write, ROOT, ROOT),
              "this would be 41 subagents running or starting in this session, past subagents.max_live 40");
    // The count is still over the limit here; the effect alone turns the check off.
    cfg.subagents.effect = "off";
    EXPECT_EQ(hook::spawn_limit(spawn(), cfg, *write, ROOT, ROOT), std::nullopt);
}

// The denied type trips the limit, and an alert rule hit is passed along to show that a refusal
// leaves it unannounced.
TEST_F(SpawnLimits, ABlockedSpawnIsRefusedAndNotRemembered) {
    open();
    cfg.subagents = limits_of("block", 3, 40, {}, {"general-purpose"});
    const hook::Outcome outcome =
        answer(spawn(), ROOT, {user_rule_hits::hit_of("r-0000000a", "rule r-0000000a", "alert")});
    ASSERT_TRUE(outcome.action_id.has_value());
    EXPECT_EQ(outcome.decision, "deny");
    EXPECT_EQ(outcome.reason,
              "Quelt blocked this subagent: subagent type \"general-purpose\" is in "
              "subagents.denied_types. The person who owns this computer set that limit in " +
                  quelt_local::paths::config_file() + " (subagents); only they can change it. See `quelt why " +
                  std::to_string(*outcome.action_id) + "`.");
    // The session callback still runs once for a refused spawn, but it finds the flag false and
    // skips remember_spawn. A remembered refusal would otherwise count towards max_live.
    EXPECT_FALSE(spawn_ok);
    EXPECT_EQ(logged, 1);
    EXPECT_TRUE(store->pending_spawns(ROOT).empty());
    const store::Row row = action_rows().at(0);
    EXPECT_EQ(row.text("decision"), "deny");
    EXPECT_EQ(row.text("judged_by"), "subagents");
    EXPECT_EQ(row.text("summary"), "Task: review the change");
    // The limit decides without a verdict, and the row is tied to no turn, so readers of these
    // rows must cope with both being null.
    EXPECT_FALSE(row.text("verdict").has_value());
    EXPECT_FALSE(row.integer("turn").has_value());
    // The effect is kept under "limit_effect" inside "subagents". An alert trip also has a
    // top-level "effect", which is absent here.
    EXPECT_TRUE(test_support::same_json_value(
        support::parse_json(*row.text("detail_json")),
        Json({{"phase", "pre"}, {"subagents", {{"limit_effect", "block"}, {"type", "general-purpose"}}}})));
    // The refusal is kept as a local action row and queues no event.
    EXPECT_TRUE(store->pending("event").empty());
    // The trip's alert only: a refused spawn raises no user-rule alerts.
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].first, "Quelt: Blocked (subagent limit)");
    EXPECT_EQ(alerts.alerts()[0].second, "claude: subagent type \"general-purpose\" is in subagents.denied_types");
}

// The type is missing from the allowed list and the effect is "ask". The spawn may still go ahead,
// so it has to count as starting already; a refusal, by contrast, leaves nothing pending.
TEST_F(SpawnLimits, AnAskedSpawnIsRememberedWhileThePersonDecides) {
    open();
    cfg.subagents = limits_of("ask", 3, 40, {"Explore"});
    const hook::Outcome outcome =
        answer(spawn(), ROOT, {user_rule_hits::hit_of("r-0000000a", "rule r-0000000a", "alert")});
    ASSERT_TRUE(outcome.action_id.has_value());
    EXPECT_EQ(outcome.decision, "ask");
    EXPECT_TRUE(outcome.strict_ask);
    EXPECT_EQ(outcome.reason,
              "Quelt: subagent type \"general-purpose\" is not in subagents.allowed_types (your "
              "subagent limit says ask). See `quelt why " +
                  std::to_string(*outcome.action_id) + "`.");
    EXPECT_TRUE(spawn_ok);
    EXPECT_EQ(store->pending_spawns(ROOT).size(), 1u);
    EXPECT_EQ(action_rows().at(0).text("decision"), "ask");
    // The limit's own alert comes first, then the user rule's. Both are raised because the spawn
    // was not refused.
    ASSERT_EQ(alerts.alerts().size(), 2u);
    EXPECT_EQ(alerts.alerts()[0].first, "Quelt: Asked (subagent limit)");
    EXPECT_EQ(alerts.alerts()[1].first, "Quelt: Alert (your rule \"rule r-0000000a\")");
}

// Covers both sources of an ask, first a limit and then a user rule. Either becomes a denial when
// the prompt origin is "scripted".
TEST_F(SpawnLimits, AScriptedRunsAsksAreDenialsAndItsRefusedSpawnIsNotRemembered) {
    open();
    cfg.subagents = limits_of("ask", 3, 40, {"Explore"});
    HookCall scripted = spawn();
    scripted.prompt_origin = "scripted";
    const hook::Outcome limited = answer(scripted, ROOT);
    ASSERT_TRUE(limited.action_id.has_value());
    EXPECT_EQ(limited.decision, "deny");
    EXPECT_EQ(limited.reason,
              "Quelt: subagent type \"general-purpose\" is not in subagents.allowed_types (your subagent limit says "
              "ask). (no one was there to answer; rerun after approving) See `quelt why " +
                  std::to_string(*limited.action_id) + "`.");
    // The flag follows the final answer, not the configured effect: the limit says ask, but the
    // answer is deny, so nothing is left pending.
    EXPECT_FALSE(spawn_ok);
    EXPECT_TRUE(store->pending_spawns(ROOT).empty());
    const store::Row row = action_rows().at(0);
    EXPECT_EQ(row.text("decision"), "deny");
    // The stored reason ends before the `quelt why` pointer, which appears only in the answer
    // given to the agent.
    EXPECT_TRUE(row.text("reason")->ends_with("(no one was there to answer; rerun after approving)"));

    // With the default numbers and no lists nothing trips (depth 1, none running), so the second
    // answer comes from the user rule alone. Its reason accordingly has no pointer.
    cfg.subagents = limits_of("alert");
    const hook::Outcome ruled = answer(scripted, ROOT, {user_rule_hits::hit_of("r-0000000b", "rule r-0000000b", "ask")});
    EXPECT_EQ(ruled.decision, "deny");
    EXPECT_EQ(ruled.reason,
              "Quelt: your rule \"rule r-0000000b\" (r-0000000b) covers this: it runs `Task: review the change`. (no "
              "one was there to answer; rerun after approving)");
    EXPECT_FALSE(spawn_ok);
    EXPECT_TRUE(store->pending_spawns(ROOT).empty());
}

TEST_F(SpawnLimits, ACodexSpawnWithoutATypeAsksForCodexsOwnDefault) {
    open();
    // Only "default" is allowed, so the result depends entirely on which type is assumed when the
    // call names none.
    cfg.subagents = limits_of("block", 3, 40, {"default"});
    HookCall codex("codex", "PreToolUse", "pre", "root", "/work");
    codex.tool = "spawn_agent";
    codex.tool_input = Json{{"message", "list the files"}};
    EXPECT_EQ(hook::spawn_type(codex), "default");
    EXPECT_EQ(hook::spawn_limit(codex, cfg, *write, ROOT, ROOT), std::nullopt);
    // Changing the agent alone changes the assumed type, although the tool and its input stay the
    // same. The new type is not in the list, so the same call now trips.
    codex.agent = "claude";
    EXPECT_EQ(hook::spawn_type(codex), "general-purpose");
    EXPECT_EQ(hook::spawn_limit(codex, cfg, *write, ROOT, ROOT),
              "subagent type \"general-purpose\" is not in subagents.allowed_types");
}

TEST_F(SpawnLimits, AnAlertTripLeavesTheAnswerToTheUserRules) {
    open();
    // One helper is running and the limit is 1, so the next makes 1 + 1 = 2 and trips.
    cfg.subagents = limits_of("alert", 3, 1);
    live_helpers(1);
    const hook::Outcome allowed = answer(spawn(), ROOT);
    // An alert trip returns the same empty outcome as no trip at all; only the row and the alert
    // show that it happened.
    EXPECT_EQ(allowed, hook::Outcome{});
    const store::Row row = action_rows().at(0);
    EXPECT_EQ(row.text("decision"), "allow");
    EXPECT_EQ(support::parse_json(*row.text("detail_json"))["effect"], "alert");
    EXPECT_EQ(alerts.alerts().at(0).first, "Quelt: Alert (subagent limit)");

    // The ask hit decides even though an alert hit stands before it in the list. The answer
    // carries no action id, because it belongs to the rule and not to the limit's row.
    const hook::Outcome asked = answer(spawn(), ROOT,
                                       {user_rule_hits::hit_of("r-0000000a", "rule r-0000000a", "alert"),
                                        user_rule_hits::hit_of("r-0000000b", "rule r-0000000b", "ask")});
    EXPECT_EQ(asked.decision, "ask");
    EXPECT_TRUE(asked.strict_ask);
    EXPECT_FALSE(asked.action_id.has_value());
    EXPECT_EQ(asked.reason,
              "Quelt: your rule \"rule r-0000000b\" (r-0000000b) covers this: it runs `Task: review the "
              "change`.");
}

TEST_F(SpawnLimits, ASpawnWithinTheLimitsWritesNothingOfItsOwn) {
    open();
    cfg.subagents = limits_of("block");
    // An empty outcome does not mean that nothing was done: the spawn is remembered, so that later
    // spawns count it.
    EXPECT_EQ(answer(spawn(), ROOT), hook::Outcome{});
    EXPECT_TRUE(spawn_ok);
    EXPECT_TRUE(action_rows().empty());
    EXPECT_TRUE(alerts.alerts().empty());
    EXPECT_EQ(store->pending_spawns(ROOT).size(), 1u);
}

// The type is denied, so this spawn would normally be refused. When the session callback throws,
// the trip is dropped whole: empty outcome, no alert, no row.
TEST_F(SpawnLimits, AFailedRecordCountsAsNoTrip) {
    open();
    cfg.subagents = limits_of("block", 3, 40, {}, {"general-purpose"});
    // The test calls spawn_call directly, because answer always installs its own callback.
    spawn_ok = false;
    std::function<void()> failing = [] { throw std::runtime_error("session not recorded"); };
    const hook::Outcome outcome = hook::spawn_call(spawn(), cfg, *write, ROOT, ROOT, {}, failing, spawn_ok, 0);
    EXPECT_EQ(outcome, hook::Outcome{});
    EXPECT_TRUE(alerts.alerts().empty());
    EXPECT_TRUE(action_rows().empty());
}

TEST_F(SpawnLimits, ATripWhoseRowIsLostHasNoPointer) {
    open();
    cfg.subagents = limits_of("ask", 3, 40, {"Explore"});
    // The SQLite trigger aborts every insert into actions while the session callback still
    // succeeds. Unlike a failing callback, a lost row leaves the limit's reason standing, and only
    // the id and the pointer are missing.
    store->db.execute("CREATE TRIGGER refuse BEFORE INSERT ON actions BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const hook::Outcome outcome = answer(spawn(), ROOT);
    EXPECT_EQ(
        outcome.reason,
        "Quelt: subagent type \"general-purpose\" is not in subagents.allowed_types (your subagent limit says ask).");
    EXPECT_FALSE(outcome.action_id.has_value());
}

}  // namespace
