// The heartbeat against the stand-in server (its members in their fixed
// order, on the wire and as the job's result), report_now for `quelt
// uninstall`, and one whole round of the network jobs.
#include <gtest/gtest.h>

#include "agent_server.h"
#include "contracts/user_rules_validation.h"
#include "quelt_local/base/version.h"
#include "quelt_local/service/update.h"
#include "quelt_local/store/store.h"
#include "quelt_local/update/update_step.h"

namespace agent_tests {
namespace {

// A scheduler whose inventory the test sets.
class InventoryAgent : public ql::agent::Agent {
public:
    using Agent::Agent;
    // The heartbeat asks for its inventory through the two virtual methods below, so a test
    // decides that part while the rest of the body is built by the real code. No value means that
    // there is no document to send.
    std::optional<Json> document;
    bool switched_off = false;
    std::optional<Json> inventory(ql::store::Store&) override { return document; }
    bool inventory_off() override { return switched_off; }
};

class HeartbeatTest : public AgentServerTest {
protected:
    InventoryAgent agent{{}, [](const std::string&, const std::string&) { return true; }};
    // Gives the body as the job returns it. The dereference needs a result to be there; a failed
    // send leaves as an exception before that.
    Json beat() {
        ql::store::Store st;
        ql::uplink::Uplink up = client();
        Json body = *agent.heartbeat(up, st);
        st.close();
        return body;
    }
    // Claude and Cursor each get a Quelt hook command. Codex gets a hooks file without one, which
    // must not count as installed, so agents_installed is claude and cursor.
    void hook_files() const {
        test_support::write_file(
            folder.path() / ".claude" / "settings.json",
            R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "command": "quelt hook claude"}]}]}})");
        test_support::write_file(folder.path() / ".cursor" / "hooks.json",
                                 R"({"version": 1, "hooks": {"preToolUse": [{"command": "quelt hook cursor"}]}})");
        test_support::write_file(folder.path() / ".codex" / "hooks.json", R"({"hooks": {}})");
    }
};

TEST_F(HeartbeatTest, TheBodyCarriesItsMembersInTheirFixedOrder) {
    hook_files();
    const Json rule = contracts::user_rules::validate_rule(
        Json{{"id", "r-0000000a"}, {"name", "n"}, {"effect", "block"}, {"kind", "git"}, {"targets", {"*"}}});
    // The revision and the two pending ops come back as rules_rev 7 and rules_pending 2.
    test_support::write_file(folder.path() / "rules.json",
                             Json{{"format", 1},
                                  {"rules", {rule}},
                                  {"server_rev", 7},
                                  {"pending", {Json{{"op", "delete"}, {"id", "x"}}, Json{{"op", "delete"}, {"id", "y"}}}}}
                                 .dump());
    settings("default_mode: ask\n");
    {
        ql::store::Store st;
        st.enqueue("event", Json{{"event_id", "e1"}});
        st.enqueue("event", Json{{"event_id", "e2"}});
        st.set_meta("last_upload", "1700000000");
        // The stored error has no status member. The 503 in the heartbeat is taken from the detail
        // text, and the time 1.5 becomes one and a half seconds after the epoch.
        st.set_meta("upload_error", R"({"at": 1.5, "detail": "/v1/ingest/events returned 503: busy"})");
        // Counters are stored as text and must come out as numbers, here 3.
        st.set_meta("dropped", "3");
        // The rows go in with codex before claude, but last_seen lists claude first, and Quelt's
        // own row is left out. The quarter second checks that a fraction is written as .250000,
        // while whole seconds carry none: 1700000100 is 22:15:00.
        for (const auto& [ts, agent_key] : {std::pair{1700000000.25, "codex"}, std::pair{1700000100.0, "claude"},
                                            std::pair{1700000200.0, "quelt"}}) {
            st.add_action(Json{{"ts", ts}, {"agent", agent_key}, {"session_key", "s"}, {"hook", "PreToolUse"},
                               {"decision", "allow"}});
        }
        // Of the four stored members, the heartbeat carries latest and at, in that order.
        st.set_meta("update", R"({"at": "2026-12-17T10:00:00Z", "failed": "", "latest": "0.2.0", "updated_to": null})");
    }
    const Json body = beat();
    // The install method depends on how the running program was installed, so it is asked for here
    // and not written into the expected text.
    const std::string install = ql::update::update_method();
    const std::string expected =
        R"({"agents_installed": ["claude", "cursor"], "queue_depth": 2, "last_upload": "2023-11-14T22:13:20+00:00", )"
        R"("queue_dropped": 3, "rejected": 0, "upload_error": {"status": 503, "detail": )"
        R"("/v1/ingest/events returned 503: busy", "at": "1970-01-01T00:00:01.500000+00:00"}, "rules_rev": 7, )"
        R"("rules_pending": 2, "mode": "ask", "last_seen": {"claude": "2023-11-14T22:15:00+00:00", )"
        R"("codex": "2023-11-14T22:13:20.250000+00:00"}, "install": ")" +
        install +
        R"(", "auto_update": "off", "update": {"latest": "0.2.0", "at": "2026-12-17T10:00:00Z"}, "inventory": null})";
    // Compared as text, because the order of the members is part of what is tested.
    EXPECT_EQ(support::dump_json(body), expected);

    // On the wire: compact, the version first, then the same members.
    const std::vector<Sent> beats = sent_to("/v1/collectors/heartbeat");
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0].refused, "");
    // Json keeps members in the order they were added, so starting with the version and copying
    // the rest gives the order expected on the wire.
    Json with_version = {{"version", std::string(ql::VERSION)}};
    for (const auto& member : body.items()) with_version[member.key()] = member.value();
    // The raw body is compared, since parsing it first would hide any difference in spacing.
    EXPECT_EQ(beats[0].raw, support::dump_json_compact(with_version));
}

TEST_F(HeartbeatTest, DefaultsWithoutRulesSettingsOrActivity) {
    // The list is never closed, so the file is not valid YAML and the mode falls back to observe.
    settings("default_mode: [unclosed\n");
    // The revision is the text "7" and not a number. It must count as 0 and not be converted.
    test_support::write_file(folder.path() / "rules.json", R"({"format": 1, "rules": [], "server_rev": "7"})");
    const Json body = beat();
    EXPECT_EQ(body["agents_installed"], Json::array());
    EXPECT_EQ(body["queue_depth"], 0);
    EXPECT_EQ(body["last_upload"], nullptr);
    EXPECT_EQ(body["upload_error"], nullptr);
    EXPECT_EQ(body["rules_rev"], 0) << "a revision stored as text";
    EXPECT_EQ(body["rules_pending"], 0);
    EXPECT_EQ(body["mode"], "observe") << "a settings file that does not load";
    EXPECT_EQ(body["last_seen"], Json::object());
    EXPECT_EQ(body["update"], Json::object());
    EXPECT_EQ(body["inventory"], nullptr);
    EXPECT_FALSE(body.contains("inventory_off"));
    EXPECT_EQ(sent_to("/v1/collectors/heartbeat").size(), 1u);
}

TEST_F(HeartbeatTest, TheInventoryOrItsSwitchIsLast) {
    agent.document = Json{{"agents", Json::array()}};
    Json body = beat();
    // back() is the last member added, so this checks the position as well as the value.
    EXPECT_EQ(body.back(), agent.document);
    EXPECT_FALSE(body.contains("inventory_off"));
    agent.document.reset();
    agent.switched_off = true;
    body = beat();
    EXPECT_EQ(body["inventory"], nullptr);
    EXPECT_EQ(body.back(), true);
    // back() gives only the value true, so the key is read through the iterator before the end.
    EXPECT_EQ((--body.end()).key(), "inventory_off");
}

TEST_F(HeartbeatTest, TheSchedulerSendsTheInventorySnapshotOrItsSwitch) {
    // A plain Agent, so that its own inventory methods run. beat() cannot serve here, because it
    // uses the agent with the overridden ones.
    ql::agent::Agent plain{{}, [](const std::string&, const std::string&) { return true; }};
    auto plain_beat = [&] {
        ql::store::Store st;
        ql::uplink::Uplink up = client();
        Json body = *plain.heartbeat(up, st);
        st.close();
        return body;
    };
    // No fingerprint key: no document, and the inventory is not switched off.
    Json body = plain_beat();
    EXPECT_EQ(body["inventory"], nullptr);
    EXPECT_FALSE(body.contains("inventory_off"));
    Json keyed = record();
    // Only the saved record gets the key. client() still builds from record() without it, so the
    // inventory must find the key through the saved device.
    keyed["fingerprint_key"] = "a2V5LWJ5dGVzLTEyMzQ=";
    ql::device::save(keyed);
    body = plain_beat();
    ASSERT_TRUE(body["inventory"].is_object()) << body.dump();
    EXPECT_EQ(body["inventory"]["v"], 1);
    EXPECT_FALSE(body.contains("inventory_off"));
    // The key is still saved, so the null inventory now comes from the setting alone, and
    // inventory_off tells the server which of the two cases it is.
    settings("inventory: false\n");
    body = plain_beat();
    EXPECT_EQ(body["inventory"], nullptr);
    EXPECT_EQ(body["inventory_off"], true);
}

TEST_F(HeartbeatTest, AFailedSendRaisesAndLogsNothing) {
    script("/v1/collectors/heartbeat", answer_with(503, "down"));
    // heartbeat() lets the error through and writes no log line itself. Logging is left to its
    // caller, as report_now does below.
    EXPECT_THROW(beat(), ql::uplink::UplinkError);
    EXPECT_EQ(agent_log(), "");
}

// ---- report_now -------------------------------------------------------------------------

TEST_F(HeartbeatTest, ReportNowSendsOneHeartbeat) {
    // report_now gets no client and no store from the test: it works from the device record that
    // SetUp saved.
    EXPECT_TRUE(ql::agent::report_now());
    EXPECT_EQ(paths(), std::vector<std::string>{"/v1/collectors/heartbeat"});
    EXPECT_EQ(agent_log(), "");
}

TEST_F(HeartbeatTest, ReportNowGivesFalseWhenItCannotReport) {
    // Signed out, and revoked: no store, no call, no log line.
    ql::device::remove();
    EXPECT_FALSE(ql::agent::report_now());
    Json revoked = record();
    // The record is still complete, with address and secret, so only this flag can stop the call.
    revoked["revoked"] = true;
    ql::device::save(revoked);
    EXPECT_FALSE(ql::agent::report_now());
    // Neither case may leave a new database behind, so report_now has to decide before it opens
    // the store.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "local.db"));
    EXPECT_EQ(agent_log(), "");

    // A closed port.
    Json unreachable = record();
    // Nothing listens on port 1, so the connection fails before there is an HTTP status. That is a
    // NetError, unlike the refusal at the end of this test.
    unreachable["ingest_url"] = "https://127.0.0.1:1";
    ql::device::save(unreachable);
    EXPECT_FALSE(ql::agent::report_now());
    // The search stops after the error's type, because the rest of the message depends on the
    // system.
    EXPECT_NE(agent_log().find(" heartbeat at uninstall: NetError: "), std::string::npos) << agent_log();

    // No readable secret.
    Json secretless = record();
    // The record still names the file store, but the secret it should hold is gone, so the failure
    // comes before any request.
    secretless.erase("secret");
    ql::device::save(secretless);
    EXPECT_FALSE(ql::agent::report_now());
    EXPECT_TRUE(logged("heartbeat at uninstall: RuntimeError: " + std::string(ql::agent::NO_SECRET))) << agent_log();

    // The server refuses.
    ql::device::save(record());
    // With a good record saved again, the request reaches the server, and the logged error carries
    // the path, the status and the reply's text.
    script("/v1/collectors/heartbeat", answer_with(500, "oops"));
    EXPECT_FALSE(ql::agent::report_now());
    EXPECT_TRUE(logged("heartbeat at uninstall: UplinkError: /v1/collectors/heartbeat returned 500: oops"))
        << agent_log();
}

// ---- One round ------------------------------------------------------------------------

TEST_F(HeartbeatTest, ARoundRunsTheNetworkJobsInTheirOrder) {
    {
        ql::store::Store st;
        // This event gives the upload job something to send. Without it the list of paths would
        // not start with an ingest call.
        st.enqueue("event", Json{{"event_id", "e1"}});
    }
    const Json rule = contracts::user_rules::validate_rule(
        Json{{"id", "r-0000000a"}, {"name", "n"}, {"effect", "block"}, {"kind", "git"}, {"targets", {"*"}}});
    Json plain = rule;
    plain.erase("rev");
    // The account equals the tenant_id of record(), and the one pending op gives the rules job
    // something to sync.
    test_support::write_file(folder.path() / "rules.json",
                             Json{{"format", 1},
                                  {"rules", {rule}},
                                  {"account", "t-17"},
                                  {"pending", {Json{{"op", "put"}, {"rule", plain}, {"base_rev", 0}}}}}
                                 .dump());
    served_alerts = Json::array({Json{{"id", "a1"}, {"title", "Hello"}}});
    // The default alerts reply has no pack_version here, so the alerts job does not make the pack
    // due.
    pack_reply = Json{{"version", "v5"}, {"bait_hashes", {"h"}}};
    const double now = 1'700'000'000.0;
    const Json result = agent.round(now);
    // The order matters to the results: the heartbeat goes last and so reports the state the other
    // jobs left.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/v1/ingest/events", "/v1/device/rules/sync", "/v1/device/alerts",
                                                 "/v1/device/alerts/ack", "/v1/device/pack",
                                                 "/v1/collectors/heartbeat"}));
    EXPECT_EQ(result["upload"], (Json{{"event", 1}, {"workflow", 0}, {"alert", 0}}));
    EXPECT_EQ(result["rules"]["applied"], 1);
    EXPECT_EQ(result["alerts"], 1);
    EXPECT_EQ(result["pack"], "v5");
    // The event was uploaded earlier in the same round, so the queue is already empty when the
    // heartbeat counts it.
    EXPECT_EQ(result["heartbeat"]["queue_depth"], 0);
    EXPECT_EQ(agent.next["pack"], now + 900) << "made due by the rules job, run in the same round";
    // The round has returned and no request is under way, so sent is read without the lock.
    for (const Sent& one : sent) EXPECT_EQ(one.refused, "") << one.path;
}

}  // namespace
}  // namespace agent_tests
