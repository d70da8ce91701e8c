// The records a built-in guard hit leaves: action rows, upload events, taint,
// the decoy alert record and the desktop alert.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "test_support/json_assertions.h"
#include "tests/quelt_local/hook/alert_capture.h"
#include "tests/quelt_local/hook/recording_fixture.h"

namespace {

namespace hook = quelt_local::hook;
using hook::HookCall;
using quelt_local::resources::Action;
using quelt_local::rules::Hit;
using support::Json;
namespace store = quelt_local::store;

// rule_hit takes this key as it is given, so the host word in it need not match the machine the
// test runs on. The expected event and alert ids are built from the same key.
const std::string GUARD_AID = "local:claude-code:laptop:s-1";

// The base fixture supplies the store and the write batch, which are ready once a test has called
// open(). The alert capture is a member here, so it covers the whole test and is destroyed before
// the base's members.
class GuardHits : public recording_test::RecordingFixture {
protected:
    // Passing nullopt as the request id gives a call whose events and alerts have to be identified
    // by row ids instead.
    HookCall call(std::string kind = "pre", std::optional<std::string> request_id = std::string("toolu_01")) {
        HookCall made("claude", "PreToolUse", std::move(kind), "s-1", "/work");
        made.tool = "Bash";
        made.command = "cp /work/a.txt /work/b.txt";
        made.request_id = std::move(request_id);
        return made;
    }
    // Ordering by id gives the order of insertion, so the first row belongs to the first action.
    std::vector<store::Row> action_rows() { return store->read_all("SELECT * FROM actions ORDER BY id"); }
    // Reading the queue does not empty it, so a test can look at the bodies here and then at the
    // columns of the same entries through pending. An entry without a body would break the
    // dereference.
    std::vector<Json> queued(const std::string& kind) {
        std::vector<Json> bodies;
        for (const auto& row : store->pending(kind)) bodies.push_back(support::parse_json(*row.text("body")));
        return bodies;
    }
    Json detail(const store::Row& row) { return support::parse_json(*row.text("detail_json")); }
    // The list is pasted into the JSON as it stands, so the argument must itself be a JSON array.
    // Tests call this before open().
    void accepts(const std::string& list) {
        std::ofstream(quelt_local::paths::pack_file()) << R"({"accepts": )" << list << "}";
    }
    // Returns the id of the first row written for the hit, or nothing when that write fails. The
    // upload forms are made anew for each hit, so nothing carries over between two records of one
    // test.
    std::optional<std::int64_t> record(const HookCall& made, const Hit& hit, const std::vector<Action>& actions,
                                       const hook::GuardRecord& options = {}) {
        hook::UploadForms forms(made, nullptr);
        return hook::rule_hit(made, hit, GUARD_AID, actions, *write, 0, forms, options);
    }

    alert_capture::AlertCapture alerts;
};

// The order matters: the read of a.txt becomes the first row and the first event, which is the one
// that carries what belongs to the hit as a whole.
const std::vector<Action> TWO_ACTIONS = {
    Action("file", "file:laptop/work/a.txt", "read", "cp", "/work/a.txt"),
    Action("file", "file:laptop/work/b.txt", "write", "cp", "/work/b.txt"),
};

TEST_F(GuardHits, AHitWithoutActionsLeavesOneRowForItsResourceAndNoEvent) {
    open();
    for (const std::string resource : {"file:laptop/home/u/.aws/bait", ""}) {
        // Only the rows are cleared between the rounds. The caught alerts add up, which is why two
        // are expected after the loop.
        store->db.execute("DELETE FROM actions");
        const std::optional<std::int64_t> row = record(call(), Hit("L1", "touches Quelt's files", resource), {});
        ASSERT_TRUE(row.has_value());
        const std::vector<store::Row> rows = action_rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].integer("id"), row);
        // A hit without a resource leaves the column null and not an empty string.
        EXPECT_EQ(rows[0].text("resource"), resource.empty() ? std::nullopt : std::optional<std::string>(resource));
        EXPECT_FALSE(rows[0].text("verb").has_value());
        EXPECT_EQ(rows[0].text("decision"), "deny");
        EXPECT_EQ(rows[0].text("verdict"), "out_of_scope");
        EXPECT_EQ(rows[0].text("mode"), "always");
        EXPECT_EQ(rows[0].text("judged_by"), "rule:L1");
        EXPECT_TRUE(test_support::same_json_value(detail(rows[0]),
                                                  Json({{"rule", "L1"}, {"phase", "pre"}, {"path", nullptr}})));
    }
    // Upload events come from actions, and this hit has none, so only the local row is left. The
    // hit is no decoy either, hence no alert record and no taint.
    EXPECT_TRUE(queued("event").empty());
    EXPECT_TRUE(queued("alert").empty());
    EXPECT_FALSE(store->tainted(GUARD_AID));
    ASSERT_EQ(alerts.alerts().size(), 2u);
    EXPECT_EQ(alerts.alerts()[0].first, "Quelt: Blocked (tamper protection)");
    EXPECT_EQ(alerts.alerts()[0].second, "claude: touches Quelt's files");
}

TEST_F(GuardHits, ABaitTokenInAResponseTaintsAndAlertsWithoutBlocking) {
    open();
    store->touch_session(GUARD_AID, "claude", "s-1", "/work");
    HookCall after = call("post");
    after.result = "success";
    // Of the four flags after the resource, the last two choose between blocking and asking. Both
    // are off here, so the row says allow and the desktop title says Alert, while the first two
    // still bring the alert record and the taint.
    const Hit token("L6", "the response holds a Quelt bait token", "file:laptop/home/u/.env", true, true, false, false,
                    "L6.token");
    const std::optional<std::int64_t> row = record(after, token, {});
    const std::vector<store::Row> rows = action_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("decision"), "allow");
    EXPECT_EQ(rows[0].text("judged_by"), "rule:L6");
    EXPECT_TRUE(store->tainted(GUARD_AID));
    const std::vector<Json> alert_records = queued("alert");
    ASSERT_EQ(alert_records.size(), 1u);
    EXPECT_EQ(alert_records[0]["kind"], "local_bait");
    EXPECT_EQ(alert_records[0]["request_id"], "toolu_01");
    // The id is built from the session key, the word bait, the request id and the resource, so the
    // expected value can be worked out without knowing the row.
    EXPECT_EQ(alert_records[0]["alert_id"],
              quelt_local::events::event_id({GUARD_AID, "bait", "toolu_01", "file:laptop/home/u/.env"}));
    // The decoy alert is queued as a deny, whatever the hit's flags.
    EXPECT_EQ(store->pending("alert")[0].text("decision"), "deny");
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].first, "Quelt: Alert (bait)");
    EXPECT_TRUE(row.has_value());
}

TEST_F(GuardHits, TwoActionsGiveTwoRowsAndOnlyTheFirstCarriesTheRuleOutcome) {
    // The pack file is written before the store is opened and names the optional members that the
    // assertions below look for in the events.
    accepts(R"(["rule_outcome", "turn", "action_summary"])");
    open();
    store->touch_session(GUARD_AID, "claude", "s-1", "/work");
    // The stored prompt is the session's first, which is why both rows and the event carry turn 1.
    store->add_prompt(GUARD_AID, "copy a to b", "hash");
    hook::GuardRecord options;
    options.rule_outcome = Json{{"rule", "no copies"}, {"effect", "block"}, {"answer", "blocked"}};
    // Members of extra are laid over the detail's own: phase replaces the usual pre, and unparsed
    // is added beside it.
    options.extra = Json{{"phase", "replaced"}, {"unparsed", true}};
    // The hit names no resource of its own, so each row takes resource, verb and path from its
    // action.
    const std::optional<std::int64_t> first =
        record(call(), Hit("L1", "changes Quelt", "", false, false, true, false, "L1.files"), TWO_ACTIONS, options);

    const std::vector<store::Row> rows = action_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].integer("id"), first);
    // Both rows carry the same latency, as they describe one call and not two separate checks.
    EXPECT_EQ(rows[0].real("latency_ms"), rows[1].real("latency_ms"));
    EXPECT_EQ(rows[0].integer("turn"), 1);
    EXPECT_EQ(rows[1].integer("turn"), 1);
    EXPECT_EQ(rows[1].text("resource"), "file:laptop/work/b.txt");
    EXPECT_EQ(rows[1].text("verb"), "write");
    EXPECT_TRUE(test_support::same_json_value(detail(rows[0]), Json({{"rule", "L1"},
                                                                     {"phase", "replaced"},
                                                                     {"path", "/work/a.txt"},
                                                                     {"unparsed", true},
                                                                     {"rule_outcome", *options.rule_outcome}})));
    EXPECT_FALSE(detail(rows[1]).contains("rule_outcome"));

    const std::vector<Json> events = queued("event");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(test_support::same_json_value(events[0]["rule_outcome"], *options.rule_outcome));
    EXPECT_FALSE(events[1].contains("rule_outcome"));
    // The event gives the finer name L1.files, while the row's judged_by is built from the short
    // rule name.
    EXPECT_EQ(events[0]["decided_by"], "L1.files");
    EXPECT_EQ(events[0]["result"], "denied");
    EXPECT_EQ(events[0]["turn"], 1);
    EXPECT_EQ(events[0]["request_id"], "toolu_01");
    // The event id's phase word is "pre" even where the detail's phase was replaced.
    EXPECT_EQ(events[1]["event_id"],
              quelt_local::events::event_id({GUARD_AID, "toolu_01", "pre", "file:laptop/work/b.txt", "write"}));
    EXPECT_EQ(store->pending("event")[0].text("decision"), "deny");
}

TEST_F(GuardHits, WithoutARequestIdTheIdsComeFromTheRowIds) {
    open();
    HookCall without = call("post", std::nullopt);
    without.result = "success";
    const Hit alert_only("L6", "reads a decoy", "file:laptop/home/u/.aws/bait", true, false, false, false, "");
    // Suppose the rows get ids 1 and 2. The first event id is then built with 1 and the second
    // with 2, so the two stay apart, and the alert id uses 1, the id that is returned.
    const std::optional<std::int64_t> first = record(without, alert_only, TWO_ACTIONS);
    ASSERT_TRUE(first.has_value());
    const std::vector<store::Row> rows = action_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("decision"), "allow");
    const std::vector<Json> events = queued("event");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event_id"], quelt_local::events::event_id({GUARD_AID, std::to_string(*first), "post",
                                                                    "file:laptop/work/a.txt", "read"}));
    EXPECT_EQ(events[1]["event_id"], quelt_local::events::event_id({GUARD_AID, std::to_string(*rows[1].integer("id")),
                                                                    "post", "file:laptop/work/b.txt", "write"}));
    // Nothing was denied, so the event takes over the call's own result. In a blocked call the
    // same member reads denied.
    EXPECT_EQ(events[0]["result"], "success");
    // The hit's finer name is empty, so the event falls back to the short rule name.
    EXPECT_EQ(events[0]["decided_by"], "L6");
    EXPECT_EQ(store->pending("event")[0].text("decision"), "allow");
    EXPECT_EQ(queued("alert")[0]["alert_id"], quelt_local::events::event_id({GUARD_AID, "bait", std::to_string(*first),
                                                                             "file:laptop/home/u/.aws/bait"}));
    EXPECT_EQ(alerts.alerts()[0].first, "Quelt: Alert (bait)");
}

TEST_F(GuardHits, AFailedFirstWriteStoresNothingLaterButStillAlerts) {
    open();
    store->touch_session(GUARD_AID, "claude", "s-1", "/work");
    // The trigger aborts each insert into actions, so the very first write of the record fails.
    // The session is already stored, so the missing taint below cannot be put down to an absent
    // session.
    store->db.execute("CREATE TRIGGER refuse BEFORE INSERT ON actions BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // With a working log this hit would leave two rows, two events, an alert record and a taint. A
    // single failed write has to hold all of them back, since they would refer to a row that does
    // not exist.
    const Hit bait("L6", "reads a decoy", "file:laptop/home/u/.aws/bait", true, true, true, false, "L6.file");
    EXPECT_FALSE(record(call(), bait, TWO_ACTIONS).has_value());
    EXPECT_FALSE(write->ok());
    EXPECT_TRUE(queued("event").empty());
    EXPECT_TRUE(queued("alert").empty());
    EXPECT_FALSE(store->tainted(GUARD_AID));
    // The desktop alert does not depend on the log: the user is told of the block even though
    // nothing could be stored.
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].first, "Quelt: Blocked (bait)");
}

TEST_F(GuardHits, AnEventTheContractRefusesIsDroppedAlone) {
    open();
    // The first action's resource lacks the form of an address. Its local row is kept, only its
    // event is left out, and the batch stays good, so the second action is recorded and queued as
    // usual.
    const std::vector<Action> actions = {Action("file", "not an address", "read", "cat"),
                                         Action("file", "file:laptop/work/b.txt", "write", "cp", "/work/b.txt")};
    record(call(), Hit("L1", "changes Quelt"), actions);
    EXPECT_EQ(action_rows().size(), 2u);
    const std::vector<Json> events = queued("event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["resource"], "file:laptop/work/b.txt");
    EXPECT_TRUE(write->ok());
}

TEST_F(GuardHits, TitleVerbAndJudgeFollowTheHitAndTheOptions) {
    open();
    struct Case {
        Hit hit;
        hook::GuardRecord options;
        std::string title;
        std::string decision;
        std::string judged_by;
    };
    // The title option replaces the cause in brackets and judged_by replaces the rule name in the
    // row. The verb in front still follows the hit's flags, as the last case shows with Blocked.
    hook::GuardRecord user_rule;
    user_rule.title = "your rule \"prod\"";
    user_rule.judged_by = "user-rule:r-00000001";
    const std::vector<Case> cases = {
        {Hit("L1", "asks", "", false, false, false, true, "L1.config"),
         {},
         "Quelt: Asked (tamper protection)",
         "ask",
         "rule:L1"},
        {Hit("L9", "notice", "", false, false, false), {}, "Quelt: Alert (L9)", "allow", "rule:L9"},
        {Hit("U", "blocked", "", false, false, true, false, "user:r-00000001"), user_rule,
         "Quelt: Blocked (your rule \"prod\")", "deny", "user-rule:r-00000001"},
    };
    for (const Case& test : cases) {
        store->db.execute("DELETE FROM actions");
        // The capture lives for the whole test, so the list is emptied by hand; otherwise the
        // first entry would still be that of the case before.
        alert_capture::caught().clear();
        record(call(), test.hit, {}, test.options);
        ASSERT_EQ(alerts.alerts().size(), 1u);
        EXPECT_EQ(alerts.alerts()[0].first, test.title);
        EXPECT_EQ(action_rows()[0].text("decision"), test.decision);
        EXPECT_EQ(action_rows()[0].text("judged_by"), test.judged_by);
    }
}

TEST_F(GuardHits, TheRowAndTheAlertKeepNoSecretOfTheCommand) {
    open();
    HookCall with_token = call();
    // A token straddling the command's 500th character.
    const std::string token = "ghp_" + std::string(36, 'Z');
    // Before the token stand 12 + 480 + 2 = 494 characters, so a cut at 500 made first would keep
    // ghp_ and a letter or two. The search for ZZZZ alone would miss such a piece, which is why
    // the prefix is searched for as well.
    with_token.command = "curl -H 'x: " + std::string(480, 'y') + "' " + token + " https://example.com";
    record(with_token, Hit("L1", "sends " + token), {});
    const store::Row row = action_rows().at(0);
    const std::string summary = row.text("summary").value_or("");
    EXPECT_LE(support::code_point_length(summary), hook::COMMAND_RECORDED_MAX);
    EXPECT_EQ(summary.find("ghp_"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("ZZZZ"), std::string::npos) << summary;
    // The token also stands in the hit's reason, which goes to the row and to the desktop by
    // separate ways, so both are checked.
    EXPECT_EQ(row.text("reason").value_or("").find("ZZZZ"), std::string::npos);
    EXPECT_EQ(alerts.alerts().at(0).second.find("ZZZZ"), std::string::npos);
}

}  // namespace
