// Alert records: each kind's fields and id, its queue row and its wire form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/base/redactor.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "support/text.h"
#include "tests/quelt_local/hook/recording_fixture.h"

namespace {

namespace hook = quelt_local::hook;
using contracts::DateTime;
using hook::HookCall;
using support::Json;

const std::string AID = "local:claude-code:laptop:s-1";

HookCall bash_call(std::optional<std::string> request_id) {
    HookCall call("claude", "PreToolUse", "pre", "s-1", "/work");
    call.tool = "Bash";
    call.command = "aws s3 rm s3://prod-bucket --recursive " + std::string(300, 'x');
    call.request_id = std::move(request_id);
    return call;
}

std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    return keys;
}

TEST(AlertRecord, ADecoyWithoutRequestIdIsNamedByItsFirstRow) {
    const Json record = hook::bait_alert(bash_call(std::nullopt), AID, "file:laptop/home/me/.aws/credentials-bait", 42,
                                         DateTime::from_unix_seconds(1700000000.5));
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"alert_id", "kind", "severity", "actor_id", "resource",
                                                         "detected_at", "request_id"}));
    EXPECT_EQ(record["alert_id"],
              quelt_local::events::event_id({AID, "bait", "42", "file:laptop/home/me/.aws/credentials-bait"}));
    EXPECT_EQ(record["kind"], "local_bait");
    EXPECT_EQ(record["severity"], "critical");
    EXPECT_EQ(record["detected_at"], "2023-11-14T22:13:20.500000+00:00");
    EXPECT_TRUE(record["request_id"].is_null());
    EXPECT_EQ(hook::bait_alert(bash_call("toolu_01"), AID, "", 42, DateTime::from_unix_seconds(0))["alert_id"],
              quelt_local::events::event_id({AID, "bait", "toolu_01", ""}));
}

TEST(AlertRecord, AScriptedRunsRiskyActionKeepsItsFactsLocally) {
    hook::ScriptedAction action{"s3://prod-bucket", std::nullopt, 7, "destructive", "deletes a bucket"};
    const Json record = hook::scripted_alert(bash_call("toolu_01"), AID, action, DateTime::from_unix_seconds(0));
    EXPECT_EQ(record["alert_id"], quelt_local::events::event_id({AID, "scripted", "toolu_01", "s3://prod-bucket"}));
    EXPECT_EQ(record["severity"], "warning");
    EXPECT_TRUE(record["resource"].is_null());
    EXPECT_EQ(record["request_id"], "toolu_01");
    EXPECT_EQ(record["detail"]["category"], "destructive");
    const std::string command = record["detail"]["command"].get<std::string>();
    EXPECT_EQ(support::code_point_length(command), hook::ALERT_COMMAND_MAX);
    EXPECT_TRUE(command.ends_with("…")) << command;  // a cut command says so
    // The command leaves without its secret-looking parts.
    HookCall keyed = bash_call("toolu_01");
    keyed.command = "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE aws s3 rm s3://prod-bucket";
    const std::string sent = hook::scripted_alert(keyed, AID, action, DateTime::from_unix_seconds(0))["detail"]["command"];
    EXPECT_EQ(sent.find("AKIAIOSFODNN7EXAMPLE"), std::string::npos) << sent;
    EXPECT_NE(sent.find("aws s3 rm s3://prod-bucket"), std::string::npos) << sent;

    // Before and after the call ran: the same finding, the same id.
    HookCall after = bash_call("toolu_01");
    after.kind = "post";
    EXPECT_EQ(hook::scripted_alert(after, AID, action, DateTime::from_unix_seconds(9))["alert_id"], record["alert_id"]);
}

TEST(AlertRecord, SettingsAlertsHaveNoRequestId) {
    hook::SettingsRisks risks{"/work/app", "ab12", {"hooks_disabled"}, {}, std::vector<std::string>(25, "x: y")};
    const Json risky = hook::settings_alert(AID, risks, false, DateTime::from_unix_seconds(0));
    EXPECT_EQ(risky["kind"], "agent_config_risky");
    EXPECT_EQ(risky["alert_id"], quelt_local::events::event_id({AID, "session_config", "/work/app", "ab12"}));
    EXPECT_EQ(risky["resource"], "file:/work/app");
    EXPECT_FALSE(risky.contains("request_id"));
    EXPECT_EQ(risky["detail"]["why"].size(), hook::ALERT_WHY_MAX);
    EXPECT_EQ(hook::settings_alert(AID, risks, true, DateTime::from_unix_seconds(0))["kind"], "agent_config_changed");
}

class AlertQueue : public recording_test::RecordingFixture {};

TEST_F(AlertQueue, QueuedInTheBatchAndSentWithoutDetail) {
    hook::Writer& write = open();
    {
        hook::Batch batch(write);
        hook::queue_alert(write, hook::bait_alert(bash_call("toolu_01"), AID, "", 1, DateTime::from_unix_seconds(0)));
        hook::queue_alert(write, hook::scripted_alert(bash_call("toolu_02"), AID,
                                                      {"s3://b", std::nullopt, 2, "destructive", "why"},
                                                      DateTime::from_unix_seconds(0)));
    }
    const auto rows = store->pending("alert");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("decision"), "deny");
    EXPECT_EQ(rows[1].text("decision"), "allow");
    EXPECT_EQ(rows[1].text("session_key"), AID);

    const quelt_local::redact::Redactor redactor(std::nullopt);
    const Json queued = support::parse_json(*rows[1].text("body"));
    ASSERT_TRUE(queued.contains("detail"));
    const Json wire = quelt_local::uplink::alert_wire_form(queued, redactor);
    EXPECT_EQ(wire["resource"], "");
    EXPECT_FALSE(wire.contains("detail"));
    EXPECT_EQ(wire.size(), 7u);
}

}  // namespace
