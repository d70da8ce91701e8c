// The record of a call about to run that has no actions but matched user rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/json.h"
#include "test_support/json_assertions.h"
#include "tests/quelt_local/hook/recording_fixture.h"
#include "tests/quelt_local/hook/user_rule_hits.h"

namespace {

namespace hook = quelt_local::hook;
namespace store = quelt_local::store;
using hook::HookCall;
using quelt_local::user_rules::RuleHit;
using support::Json;

// The seeded session and prompt must use the same key as no_action_outcome, or the first test's
// prompt would not count as turn 1.
const std::string NO_ACTION_AID = "local:claude-code:laptop:s-1";

class NoActionRecords : public recording_test::RecordingFixture {
protected:
    // The defaults make a Claude call that can be held. Passing std::nullopt as the id makes a
    // call that a later event could not be matched to.
    HookCall call(std::string agent = "claude", std::string hook_name = "PreToolUse",
                  std::optional<std::string> request_id = std::string("toolu_01")) {
        HookCall made(std::move(agent), std::move(hook_name), "pre", "s-1", "/work");
        made.tool = "Bash";
        // The two spaces tell the raw command from the hit's wording: the summary is expected with
        // both, the reason with one.
        made.command = "terraform  destroy";
        made.request_id = std::move(request_id);
        return made;
    }
    void record(const HookCall& made, const std::vector<RuleHit>& hits, bool headless = false) {
        // The ask hits are picked in the order of `hits`, so the first ask stays first. Alerts and
        // blocks reach no_action_outcome only through the full list.
        std::vector<RuleHit> asks;
        for (const RuleHit& hit : hits)
            if (hit.effect == "ask") asks.push_back(hit);
        // `write` is dereferenced here, so open() has to come before record().
        hook::no_action_outcome(made, *write, NO_ACTION_AID, hits, asks, headless);
    }
    std::vector<store::Row> action_rows() { return store->read_all("SELECT * FROM actions ORDER BY id"); }
    std::vector<store::Row> asks() { return store->read_all("SELECT * FROM pending_asks ORDER BY id"); }
    Json detail(const store::Row& row) { return support::parse_json(*row.text("detail_json")); }

    const RuleHit first_ask = user_rule_hits::hit_of("r-0000000a", "no destroy", "ask");
    // The empty name shows what stands in for it: quotes with nothing between them in the reason,
    // the id in rule_outcome.
    const RuleHit second_ask = user_rule_hits::hit_of("r-0000000b", "", "ask");
    const RuleHit alert = user_rule_hits::hit_of("r-0000000c", "watch terraform", "alert");
    const std::string first_reason =
        "your rule \"no destroy\" (r-0000000a) covers this: it runs `terraform destroy`, which destroys "
        "real infrastructure";
};

TEST_F(NoActionRecords, AnAskOfAnAgentThatCanHoldTheCallKeepsItsPendingAsk) {
    open();
    // The session and one prompt come first because the record and its pending ask are both
    // expected to carry turn 1.
    store->touch_session(NO_ACTION_AID, "claude", "s-1", "/work");
    store->add_prompt(NO_ACTION_AID, "tidy up", "hash");
    // Of the three hits the first ask gives the reason, judged_by and the pending ask's rule,
    // while the detail keeps all three in order.
    record(call(), {first_ask, second_ask, alert});
    const std::vector<store::Row> rows = action_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("decision"), "ask");
    EXPECT_EQ(rows[0].text("reason"), first_reason);
    EXPECT_EQ(rows[0].text("judged_by"), "user-rule:r-0000000a");
    EXPECT_EQ(rows[0].text("summary"), "terraform  destroy");
    // No action was judged, so resource and verdict stay null, while latency is stored as 0.0.
    EXPECT_FALSE(rows[0].text("resource").has_value());
    EXPECT_FALSE(rows[0].text("verdict").has_value());
    EXPECT_EQ(rows[0].real("latency_ms"), 0.0);
    EXPECT_EQ(rows[0].integer("turn"), 1);
    EXPECT_TRUE(test_support::same_json_value(
        detail(rows[0]),
        Json({{"phase", "pre"}, {"user_rules", {first_ask.as_dict(), second_ask.as_dict(), alert.as_dict()}}})));
    const std::vector<store::Row> pending = asks();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].text("request_id"), "toolu_01");
    // The pending ask points at the record by id, which ties the two rows together.
    EXPECT_EQ(pending[0].integer("action_id"), rows[0].integer("id"));
    EXPECT_EQ(pending[0].text("rule"), "no destroy");
    EXPECT_EQ(pending[0].text("native"), "Bash");
    EXPECT_FALSE(pending[0].text("resource").has_value());
    EXPECT_EQ(pending[0].integer("turn"), 1);
}

TEST_F(NoActionRecords, AnAgentThatCannotHoldTheCallGetsADenyAndNoPendingAsk) {
    open();
    for (const HookCall& made : {call("codex"), call("cursor", "beforeReadFile")}) {
        // Clearing the table makes rows[0] the record of this round's call. The pending asks are
        // not cleared, so the check after the loop covers both rounds.
        store->db.execute("DELETE FROM actions");
        record(made, {first_ask});
        const std::vector<store::Row> rows = action_rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text("decision"), "deny");
        EXPECT_EQ(rows[0].text("reason"), first_reason);
        // The rule asks, but what happened is recorded: effect "block", answer "blocked".
        EXPECT_TRUE(
            test_support::same_json_value(detail(rows[0])["rule_outcome"],
                                          Json({{"rule", "no destroy"}, {"effect", "block"}, {"answer", "blocked"}})));
    }
    EXPECT_TRUE(asks().empty());
}

TEST_F(NoActionRecords, AScriptedRunsAskIsUnansweredEvenForCodex) {
    open();
    for (const HookCall& made : {call("claude"), call("codex")}) {
        store->db.execute("DELETE FROM actions");
        // The headless flag outweighs the agent: Codex too gets "unanswered" with effect "ask",
        // not the "blocked" of the test above.
        record(made, {second_ask}, true);
        const store::Row row = action_rows().at(0);
        EXPECT_EQ(row.text("decision"), "deny");
        EXPECT_EQ(
            row.text("reason"),
            "your rule \"\" (r-0000000b) covers this: it runs `terraform destroy`, which destroys real infrastructure "
            "(no one was there to answer; rerun after approving)");
        // A rule without a name is named by its id.
        EXPECT_TRUE(test_support::same_json_value(
            detail(row)["rule_outcome"], Json({{"rule", "r-0000000b"}, {"effect", "ask"}, {"answer", "unanswered"}})));
    }
    EXPECT_TRUE(asks().empty());
}

TEST_F(NoActionRecords, AnAskWithoutAKeyKeepsNoPendingAsk) {
    open();
    // Without a request id the call is still recorded, but there is no key to keep a pending ask
    // under.
    record(call("claude", "PreToolUse", std::nullopt), {first_ask});
    EXPECT_EQ(action_rows().size(), 1u);
    EXPECT_TRUE(asks().empty());
}

TEST_F(NoActionRecords, AlertHitsAloneAreRecordedAsNotified) {
    open();
    // With two alerts the first one names the record: judged_by and rule_outcome both come from
    // r-0000000c.
    record(call(), {alert, user_rule_hits::hit_of("r-0000000d", "later", "alert")});
    const store::Row row = action_rows().at(0);
    EXPECT_EQ(row.text("decision"), "allow");
    EXPECT_EQ(row.text("judged_by"), "user-rule:r-0000000c");
    EXPECT_EQ(detail(row)["effect"], "alert");
    EXPECT_TRUE(test_support::same_json_value(
        detail(row)["rule_outcome"], Json({{"rule", "watch terraform"}, {"effect", "alert"}, {"answer", "notified"}})));
    EXPECT_TRUE(asks().empty());
}

TEST_F(NoActionRecords, ALongCommandKeepsItsFirst499CharactersAndAnEllipsis) {
    open();
    HookCall made = call();
    // 18 characters plus 782 make 800. The summary keeps 499 and the ellipsis, 500 characters in
    // all.
    made.command = "terraform destroy " + std::string(782, 'x');
    record(made, {first_ask});
    EXPECT_EQ(action_rows().at(0).text("summary"), made.command.substr(0, 499) + "…");
}

TEST_F(NoActionRecords, BlockHitsAloneWriteNothingNorDoesAFailedLog) {
    open();
    record(call(), {user_rule_hits::hit_of("r-0000000e", "b", "block")});
    EXPECT_TRUE(action_rows().empty());
    // The write now fails although actions and pending_asks still exist, so finding both empty
    // shows that no half of the record stays behind.
    store->db.execute("DROP TABLE prompts");
    record(call(), {first_ask});
    EXPECT_FALSE(write->ok());
    EXPECT_TRUE(action_rows().empty());
    EXPECT_TRUE(asks().empty());
}

}  // namespace
