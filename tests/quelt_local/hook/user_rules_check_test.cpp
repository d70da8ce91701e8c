// The user's rules in the hook: the check of a call, the asked flags, the
// words of a hit, the refusal of a blocking rule, the alerts of alert rules
// and the decider of an uploaded event.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/judge/judgement.h"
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
using quelt_local::resources::Action;
using quelt_local::user_rules::RuleHit;
using quelt_local::user_rules::RuleSet;
using support::Json;

// Ends in the same "s-1" that the calls use as their session. The prompt lookups go by this id, so
// a different one finds no prompt.
const std::string RULES_AID = "local:claude-code:laptop:s-1";

// Takes the rules as a JSON list. The home directory and platform are fixed, so matching does not
// depend on the machine running the tests.
RuleSet rules_of(const std::string& list) {
    const Json records = support::parse_json(list);
    return RuleSet(std::vector<Json>(records.begin(), records.end()), std::string("/home/u"), "linux");
}

// The command is the only part that varies. The tests of wording rely on it, since their expected
// strings quote it.
HookCall bash(std::string command) {
    HookCall call("claude", "PreToolUse", "pre", "s-1", "/work");
    call.tool = "Bash";
    call.command = std::move(command);
    call.request_id = "toolu_01";
    return call;
}

// The alert capture sits in this base fixture so that the tests of a blocking rule, which derive
// from it, can check their alerts too.
class UserRules : public recording_test::RecordingFixture {
protected:
    alert_capture::AlertCapture alerts;
};

// ---- The check --------------------------------------------------------------------------------

TEST_F(UserRules, ACommandIsMatchedThroughItsRuleViewAndActionsThroughTheirAddresses) {
    open();
    const RuleSet rules = rules_of(R"([
        {"id":"r-0000000a","name":"no pod deletes","kind":"commands","targets":"kubectl delete","effect":"block"},
        {"id":"r-0000000b","name":"etc","kind":"files","targets":["/etc/*"],"effect":"alert"}])");
    // The repeated spaces and the newline are deliberate: the target "kubectl delete" matches only
    // because the command is normalised before the comparison.
    HookCall call = bash("kubectl   delete\n pod web-1");
    const std::vector<Action> actions = {Action("file", "file:laptop/etc/hosts", "write", "tee", "/etc/hosts")};
    const std::vector<RuleHit> hits = hook::user_check(rules, call, actions, *store, RULES_AID);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].id(), "r-0000000a");
    // A hit on the command has an empty resource, while a hit on an action carries that action's
    // address. The wording of reasons and alerts depends on this difference.
    EXPECT_EQ(hits[0].resource, "");
    EXPECT_EQ(hits[1].resource, "file:laptop/etc/hosts");

    // Without a command only the actions can match.
    call.command.clear();
    const std::vector<RuleHit> without = hook::user_check(rules, call, actions, *store, RULES_AID);
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0].id(), "r-0000000b");
}

// Both rule sets match the same push; they differ only in "unless_asked". The plain set must give
// its answer without any query on the prompts table.
TEST_F(UserRules, TheCurrentPromptIsReadOnlyForUnlessAskedRules) {
    const RuleSet plain = rules_of(R"([{"id":"r-0000000a","name":"push","kind":"git","targets":"*"}])");
    const RuleSet unless =
        rules_of(R"([{"id":"r-0000000a","name":"push","kind":"git","targets":"*","unless_asked":"git_push"}])");
    const std::vector<Action> push = {Action("git", "git:github.com/team/app/main", "write", "git push")};
    {
        recording_test::Statements statements;
        open();
        store->touch_session(RULES_AID, "claude", "s-1", "/work");
        const Json turn = {{"tags", {"git_push"}}};
        store->add_prompt(RULES_AID, "push it", "hash", &turn);
        // The setup above writes to the prompts table itself, so only the statements after this
        // mark are inspected.
        const std::size_t before = statements.statements.size();
        EXPECT_EQ(hook::user_check(plain, bash("git push"), push, *store, RULES_AID).size(), 1u);
        // Any statement that mentions the table fails the test, and its text is printed to show
        // which query it was.
        for (std::size_t index = before; index < statements.statements.size(); ++index)
            EXPECT_EQ(statements.statements[index].find("prompts"), std::string::npos) << statements.statements[index];
    }
    // The prompt asked for a push: the rule stands aside.
    EXPECT_TRUE(hook::user_check(unless, bash("git push"), push, *store, RULES_AID).empty());
    // Another session's prompt does not count.
    EXPECT_EQ(hook::user_check(unless, bash("git push"), push, *store, "local:claude-code:laptop:other").size(), 1u);
}

TEST_F(UserRules, AskedFlagsComeFromATurnsTagsList) {
    struct Case {
        Json turn;
        std::optional<std::vector<std::string>> flags;
    };
    // A tag that is not a string is turned into text, so 3 becomes "3". An empty list gives an
    // empty set of flags, which differs from std::nullopt: that stands for a turn with no usable
    // tags list, be it a bare string, a missing key or a turn that is not an object.
    const std::vector<Case> cases = {
        {Json{{"tags", {"deploy", 3}}}, std::vector<std::string>{"deploy", "3"}},
        {Json{{"tags", Json::array()}}, std::vector<std::string>{}},
        {Json{{"tags", "deploy"}}, std::nullopt},
        {Json{{"other", 1}}, std::nullopt},
        {Json::array({"deploy"}), std::nullopt},
    };
    for (const Case& test : cases) EXPECT_EQ(hook::turn_flags(test.turn), test.flags) << test.turn.dump();

    open();
    EXPECT_EQ(hook::asked(*store, RULES_AID), std::nullopt);  // no prompt yet
    store->touch_session(RULES_AID, "claude", "s-1", "/work");
    const Json turn = {{"tags", {"deploy"}}};
    store->add_prompt(RULES_AID, "deploy it", "hash", &turn);
    EXPECT_EQ(hook::asked(*store, RULES_AID), (std::vector<std::string>{"deploy"}));
    // Dropping the table makes the query itself fail. The result is the same std::nullopt as for
    // no prompt, so a caller cannot tell the two apart and no exception reaches it.
    store->db.execute("DROP TABLE prompts");
    EXPECT_EQ(hook::asked(*store, RULES_AID), std::nullopt);  // a failed lookup
}

// ---- Words -------------------------------------------------------------------------------------

TEST(UserRuleWords, WhatNamesTheFirstThingThereIs) {
    // The call starts with neither tool nor command, and the test fills them in one at a time, so
    // the order of these steps is what shows which source wins.
    HookCall call("claude", "PreToolUse", "pre", "s-1", "/work");
    const RuleHit on_resource = user_rule_hits::hit_of("r-0000000a", "n", "ask", "file:laptop/etc/hosts");
    const RuleHit bare = user_rule_hits::hit_of("r-0000000a", "n", "ask");
    EXPECT_EQ(hook::what(call, bare), "this action");
    EXPECT_EQ(hook::what(call, on_resource), "file:laptop/etc/hosts");
    call.tool = "Write";
    EXPECT_EQ(hook::what(call, bare), "Write");
    // The command takes precedence even over the hit's resource, and is cut: 300 characters go in
    // and 200 come out.
    call.command = std::string(300, 'c');
    EXPECT_EQ(hook::what(call, on_resource), std::string(200, 'c'));
}

// The last argument of the second hit marks it as unresolved. That changes "covers this" to "may
// cover this" and drops the explanation of the command. An empty rule name is still quoted, so the
// id is what identifies the rule.
TEST(UserRuleWords, ReasonsNameTheRuleAndWhatItCovers) {
    const HookCall call = bash("rm -rf build");
    EXPECT_EQ(hook::user_reason(call, user_rule_hits::hit_of("r-0000000a", "no deletes", "block")),
              "your rule \"no deletes\" (r-0000000a) covers this: it runs `rm -rf build`, which deletes files "
              "recursively");
    EXPECT_EQ(hook::user_reason(call, user_rule_hits::hit_of("r-0000000a", "", "ask", "", true)),
              "your rule \"\" (r-0000000a) may cover this, and Quelt could not read what the command does: rm -rf "
              "build");
}

// Compares the two wordings of one hit: user_reason for the agent and recorded_user_reason for
// what is stored.
TEST(UserRuleWords, TheRecordedReasonIsWordedFromTheRedactedCommand) {
    const std::string token = "ghp_" + std::string(36, 'Q');
    // The token straddles the 157th character where the phrase cuts the command.
    const HookCall call = bash("echo " + std::string(140, 'e') + " " + token);
    const RuleHit hit = user_rule_hits::hit_of("r-0000000a", "n", "block");
    EXPECT_NE(hook::user_reason(call, hit).find("ghp_QQ"), std::string::npos);  // the agent is told the raw words
    const std::string recorded = hook::recorded_user_reason(call, hit);
    // Looks for the prefix and for a run of Q's separately, so a leftover piece of either half is
    // noticed.
    EXPECT_EQ(recorded.find("ghp_"), std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("QQQ"), std::string::npos) << recorded;
}

// ---- The refusal of a blocking rule -----------------------------------------------------------

class UserRulesBlock : public UserRules {
protected:
    // Uses the fixture's hit and log_session, so a test can replace the callback before calling.
    // The upload forms are built anew from each call.
    hook::Outcome block(const HookCall& call, const std::vector<Action>& actions) {
        hook::UploadForms forms(call, nullptr);
        return hook::user_rules_block(call, hit, RULES_AID, actions, *write, 0, log_session, forms);
    }
    RuleHit hit = user_rule_hits::hit_of("r-0000000a", "no pod deletes", "block");
    int sessions_logged = 0;
    // Captures this, so the counter and the store are looked up when the callback runs; the store
    // need not be open when the fixture is built.
    std::function<void()> log_session = [this] {
        ++sessions_logged;
        store->touch_session(RULES_AID, "claude", "s-1", "/work");
    };
    // The complete reason without its pointer. A recorded refusal adds the `quelt why` sentence to
    // it, and the failure tests expect exactly this text.
    const std::string reason_head =
        "Quelt blocked this: your rule \"no pod deletes\" (r-0000000a) covers this: it runs `kubectl delete pod "
        "web-1`, which deletes Kubernetes resources. The person who owns this computer set that rule; only they "
        "can change it (`quelt rules` in their own terminal).";
    const std::vector<Action> actions = {Action("cloud", "k8s:prod/pods/web-1", "delete", "kubectl delete")};
};

TEST_F(UserRulesBlock, ARecordedRefusalPointsToItsRow) {
    open();
    const hook::Outcome outcome = block(bash("kubectl delete pod web-1"), actions);
    ASSERT_TRUE(outcome.action_id.has_value());
    EXPECT_EQ(outcome.decision, "deny");
    EXPECT_EQ(outcome.reason, reason_head + " See `quelt why " + std::to_string(*outcome.action_id) + "`.");
    EXPECT_EQ(sessions_logged, 1);
    const store::Row row = *store->action(*outcome.action_id);
    // The row names the decider as "user-rule:" plus the id, while the queued event below says
    // "user:" plus the id. Readers of the two must not mix up the prefixes.
    EXPECT_EQ(row.text("judged_by"), "user-rule:r-0000000a");
    EXPECT_EQ(row.text("decision"), "deny");
    const Json detail = support::parse_json(*row.text("detail_json"));
    EXPECT_EQ(detail["rule"], "U");
    // The detail keeps the whole hit in a list, next to a short outcome in which the effect
    // "block" is reported as the answer "blocked".
    EXPECT_TRUE(test_support::same_json_value(detail["user_rules"], Json::array({hit.as_dict()})));
    EXPECT_TRUE(test_support::same_json_value(
        detail["rule_outcome"], Json({{"rule", "no pod deletes"}, {"effect", "block"}, {"answer", "blocked"}})));
    const std::vector<store::Row> events = store->pending("event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(support::parse_json(*events[0].text("body"))["decided_by"], "user:r-0000000a");
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].first, "Quelt: Blocked (your rule \"no pod deletes\")");
}

// The trigger lets the insert into actions succeed and aborts the one into outbox. An id therefore
// exists, but the write as a whole is marked as failed, and the reason does not send the reader to
// its row.
TEST_F(UserRulesBlock, AWriteFailingAfterTheRowKeepsTheIdButDropsThePointer) {
    open();
    store->db.execute("CREATE TRIGGER refuse BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const hook::Outcome outcome = block(bash("kubectl delete pod web-1"), actions);
    EXPECT_TRUE(outcome.action_id.has_value());
    EXPECT_EQ(outcome.reason, reason_head);
    EXPECT_FALSE(write->ok());
}

// A callback that throws means no row is written, but the denial stands. This is the opposite of a
// subagent limit, where the same failure drops the trip: a blocking rule must hold even when
// nothing can be recorded.
TEST_F(UserRulesBlock, NoRecordGivesNoIdAndNoPointer) {
    open();
    log_session = [] { throw std::runtime_error("recording failed"); };
    const hook::Outcome outcome = block(bash("kubectl delete pod web-1"), actions);
    EXPECT_FALSE(outcome.action_id.has_value());
    EXPECT_EQ(outcome.reason, reason_head);
    EXPECT_EQ(outcome.decision, "deny");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM actions"), 0);
}

// ---- Alerts and deciders ----------------------------------------------------------------------

TEST_F(UserRules, OneAlertPerAlertHitInOrderAndAFailureDoesNotStopTheNext) {
    const HookCall call = bash("kubectl delete pod web-1");
    // Alert hits surround a block and an ask hit, which must be skipped here without disturbing
    // the order of the others.
    const std::vector<RuleHit> hits = {
        user_rule_hits::hit_of("r-0000000a", "first", "alert"), user_rule_hits::hit_of("r-0000000b", "blocks", "block"),
        user_rule_hits::hit_of("r-0000000c", "asks", "ask"),
        user_rule_hits::hit_of("r-0000000d", "second", "alert", "file:laptop/etc/hosts")};
    // Every delivery is made to fail, yet the capture still lists the attempts. Two entries show
    // that the first failure did not end the loop.
    alerts.fail(true);
    hook::user_rules_notify(call, hits);
    ASSERT_EQ(alerts.alerts().size(), 2u);
    EXPECT_EQ(alerts.alerts()[0].first, "Quelt: Alert (your rule \"first\")");
    EXPECT_EQ(alerts.alerts()[0].second,
              "claude: it runs `kubectl delete pod web-1`, which deletes Kubernetes resources");
    EXPECT_EQ(alerts.alerts()[1].first, "Quelt: Alert (your rule \"second\")");
    // The hit's resource is named instead of the command, and as the plain path rather than the
    // full address. The function what does the reverse and puts the command first.
    EXPECT_EQ(alerts.alerts()[1].second, "claude: it touches /etc/hosts");
}

TEST(UserRuleDecider, NamesWhatDecided) {
    // The ask hit stands first on purpose: for an allowed call the decider is the first hit whose
    // effect is "alert", here r-0000000b, and not simply the first hit.
    const std::vector<RuleHit> alert_hits = {user_rule_hits::hit_of("r-0000000a", "a", "ask"),
                                             user_rule_hits::hit_of("r-0000000b", "b", "alert"),
                                             user_rule_hits::hit_of("r-0000000c", "c", "alert")};
    // Sets only the three fields this test varies; the others keep the defaults of Judgement.
    const auto judged = [](std::string judged_by, std::string category, std::vector<std::string> categories) {
        quelt_local::judge::Judgement judgement;
        judgement.judged_by = std::move(judged_by);
        judgement.category = std::move(category);
        judgement.categories = std::move(categories);
        return judgement;
    };
    struct Case {
        quelt_local::judge::Judgement judgement;
        std::string decision;
        std::vector<RuleHit> hits;
        std::optional<std::string> decider;
    };
    // A user rule is named whatever the decision, and only its prefix is replaced, so the ":x"
    // suffix stays. For "rules", a denial takes the first entry of categories when category is
    // empty ("mode:destructive"), or "action" when both are empty. An allowed call has a decider
    // only if an alert rule was hit; otherwise the result is std::nullopt.
    const std::vector<Case> cases = {
        {judged("user-rule:r-0000000a", "", {}), "allow", {}, "user:r-0000000a"},
        {judged("user-rule:r-0000000a:x", "egress", {}), "deny", {}, "user:r-0000000a:x"},
        {judged("llm", "egress", {}), "ask", {}, "llm:egress"},
        {judged("failsafe", "egress", {}), "deny", {}, "failsafe:egress"},
        {judged("rules", "", {"destructive", "egress"}), "deny", {}, "mode:destructive"},
        {judged("rules", "", {}), "deny", {}, "mode:action"},
        {judged("rules", "egress", {}), "allow", alert_hits, "user:r-0000000b"},
        {judged("rules", "egress", {}), "allow", {}, std::nullopt},
    };
    for (const Case& test : cases)
        EXPECT_EQ(hook::decided_by(test.judgement, test.decision, test.hits), test.decider)
            << test.judgement.judged_by << " " << test.decision;
}

}  // namespace
