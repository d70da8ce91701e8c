// The server alerts job against the stand-in server: notices, action rows,
// acknowledgement of shown alerts only, the unshown alerts kept with their
// severity, and the pack version hint.
#include <gtest/gtest.h>

#include "agent_server.h"
#include "quelt_local/store/store.h"

namespace agent_tests {
namespace {

// The agent lives for the whole test, while each helper opens the store anew. What one run leaves
// for the next is therefore either in the database or in the agent's own schedule.
class AlertsJobTest : public AgentServerTest {
protected:
    // The notice is recorded before its outcome is chosen, so the size is already its number
    // counted from 1. With notices_fail_at at 2, the second notice fails and the others follow
    // notices_work. The count goes on over several runs, because notices is not cleared.
    ql::agent::Agent agent{{}, [this](const std::string& title, const std::string& body) {
                               notices.push_back({title, body});
                               if (notices_fail_at == notices.size()) return false;
                               return notices_work;
                           }};
    // The result is the number of alerts shown, not the number served.
    std::optional<Json> run() {
        ql::store::Store st;
        ql::uplink::Uplink up = client();
        std::optional<Json> result = agent.alerts(up, st);
        st.close();
        return result;
    }
    std::vector<ql::sqlite::Row> rows() {
        ql::store::Store st;
        return st.db.query("SELECT * FROM actions ORDER BY id");
    }
    // No value means that the record is gone from the store, which differs from a record holding
    // an empty object.
    std::optional<std::string> unshown() {
        ql::store::Store st;
        return st.meta("alerts_unshown");
    }
    // One entry for each call, so two ids in one call can be told from two calls with one id each.
    std::vector<Json> acks() {
        std::vector<Json> out;
        for (const Sent& one : sent_to("/v1/device/alerts/ack")) out.push_back(one.body["ids"]);
        return out;
    }

    std::vector<std::pair<std::string, std::string>> notices;
    bool notices_work = true;
    std::size_t notices_fail_at = 0;  // the notice (counted from 1) that fails; 0: none
};

TEST_F(AlertsJobTest, NoAlertsShowNothingAndDropTheUnshownRecord) {
    {
        ql::store::Store st;
        // The recorded id is not among the served alerts, so the run has no reason to keep it and
        // removes the whole record.
        st.set_meta("alerts_unshown", R"({"gone": "high"})");
    }
    EXPECT_EQ(run(), Json(0));
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(unshown(), std::nullopt);
    EXPECT_EQ(paths(), std::vector<std::string>{"/v1/device/alerts"}) << "no acknowledgement call";
    EXPECT_EQ(sent_to("/v1/device/alerts")[0].body, Json::object());
}

TEST_F(AlertsJobTest, AnUnshownAlertIsRecordedOnceAndAcknowledgedWhenFinallyShown) {
    // Only an id is served, so severity, title and text all come from the job's fallbacks.
    served_alerts = Json::array({Json{{"id", "a1"}}});
    notices_work = false;
    EXPECT_EQ(run(), Json(0));
    ASSERT_EQ(notices.size(), 1u);
    // A missing severity shows as medium. With neither detail nor url, the body repeats the title.
    EXPECT_EQ(notices[0], std::make_pair(std::string("Quelt (medium): Quelt alert"), std::string("Quelt alert")));
    std::vector<ql::sqlite::Row> written = rows();
    ASSERT_EQ(written.size(), 1u);
    const ql::sqlite::Row& row = written[0];
    EXPECT_EQ(row.text("agent"), "quelt");
    EXPECT_EQ(row.text("session_key"), "cloud");
    EXPECT_EQ(row.text("hook"), "cloud-alert");
    EXPECT_EQ(row.text("tool"), std::nullopt);
    EXPECT_EQ(row.text("summary"), "Quelt alert");
    EXPECT_EQ(row.text("decision"), "allow");
    // The two spaces are right: the empty detail stands between "medium: " and " (not shown".
    EXPECT_EQ(row.text("reason"), "medium:  (not shown: no desktop notifier worked)");
    EXPECT_EQ(row.text("judged_by"), "cloud");
    EXPECT_EQ(row.text("verdict"), std::nullopt);
    // The stored alert keeps what the server sent, so the missing severity is null here although
    // the reason and the unshown record say medium.
    EXPECT_EQ(row.text("detail_json"),
              R"({"alert": {"created_at": null, "finding_id": null, "id": "a1", "severity": null, "title": null, )"
              R"("url": null}, "shown": false})");
    EXPECT_EQ(unshown(), R"({"a1": "medium"})");
    EXPECT_TRUE(acks().empty());
    EXPECT_TRUE(logged("WARNING: 1 Quelt alert(s) could not be shown on this desktop; left un-acked (see `quelt log`)"))
        << agent_log();

    // Served again, and the notice works now: acknowledged without a second row.
    notices_work = true;
    // The record already holds a1 at the same severity, so this run writes no new row. Showing the
    // alert clears the record and sends the acknowledgement.
    EXPECT_EQ(run(), Json(1));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(unshown(), std::nullopt);
    EXPECT_EQ(acks(), std::vector<Json>{Json::array({"a1"})});
}

TEST_F(AlertsJobTest, NoticesAndRowsCarryTheAlertsTexts) {
    // 600 characters go past the 500 kept in a row's summary, and the third alert's 1200 go past
    // the 1000 kept in its reason.
    const std::string long_title(600, 'T');
    served_alerts = Json::array({
        Json{{"id", "a1"}, {"severity", "high"}, {"title", "Secret pushed"}, {"detail", "AWS key in repo"},
             {"url", "https://q.example/f/1"}, {"finding_id", "f-1"}, {"created_at", "2026-12-17T10:00:00Z"}},
        Json{{"id", 7}, {"severity", "low"}, {"title", long_title}},
        Json{{"id", "a3"}, {"title", "Odd login"}, {"detail", std::string(1200, 'd')}},
    });
    // The second notice belongs to the alert with the numeric id 7. Its failure must not stop the
    // third alert from being shown.
    notices_fail_at = 2;
    EXPECT_EQ(run(), Json(2));
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].first, "Quelt (high): Secret pushed");
    // The body is the detail and the url, joined by a space.
    EXPECT_EQ(notices[0].second, "AWS key in repo https://q.example/f/1");
    EXPECT_EQ(notices[1].first, "Quelt (low): " + long_title) << "the notice gets the whole title";
    EXPECT_EQ(acks(), std::vector<Json>{Json::array({"a1", "a3"})}) << "one call with the shown ones";
    // The record is a JSON object, so the numeric id becomes the text key "7".
    EXPECT_EQ(unshown(), R"({"7": "low"})");

    std::vector<ql::sqlite::Row> written = rows();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].text("reason"), "high: AWS key in repo");
    EXPECT_EQ(written[0].text("detail_json"),
              R"({"alert": {"created_at": "2026-12-17T10:00:00Z", "finding_id": "f-1", "id": "a1", "severity": )"
              R"("high", "title": "Secret pushed", "url": "https://q.example/f/1"}, "shown": true})");
    EXPECT_EQ(written[1].text("summary"), std::string(500, 'T'));
    EXPECT_EQ(written[1].text("reason"), "low:  (not shown: no desktop notifier worked)");
    // "medium: " takes 8 of the 1000 characters, which leaves 992 for the detail.
    EXPECT_EQ(written[2].text("reason"), "medium: " + std::string(992, 'd')) << "cut to 1000 characters";
}

TEST_F(AlertsJobTest, ASeverityChangeWritesAnotherRowAndBrokenRecordsReadAsEmpty) {
    notices_work = false;
    served_alerts = Json::array({Json{{"id", "a1"}, {"severity", "low"}}});
    run();
    run();
    // The second run finds a1 recorded as low and served as low, so it adds nothing.
    EXPECT_EQ(rows().size(), 1u);
    served_alerts = Json::array({Json{{"id", "a1"}, {"severity", "critical"}}});
    run();
    // The record is compared by id and severity together: low has become critical, so a1 counts as
    // new and the record takes the later severity.
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows()[1].text("reason"), "critical:  (not shown: no desktop notifier worked)");
    EXPECT_EQ(unshown(), R"({"a1": "critical"})");
    {
        ql::store::Store st;
        // Text that does not parse must not stop the job. It reads as no record, so a1 gets a
        // third row at an unchanged severity.
        st.set_meta("alerts_unshown", "{broken");
    }
    run();
    EXPECT_EQ(rows().size(), 3u) << "a broken record treats every alert as new";
    EXPECT_TRUE(acks().empty());
}

TEST_F(AlertsJobTest, AnotherPackVersionMakesThePackJobDue) {
    // 5000 only marks a time already set: it stays when the hint is ignored and becomes 0 when the
    // job is made due. No alerts are served here, so the hint has to work without any.
    agent.next["pack"] = 5000;
    pack_version = "v1";
    run();
    EXPECT_EQ(agent.next["pack"], 0) << "no pack stored yet";

    // From here on the hint is compared with the version in this file.
    test_support::write_file(ql::paths::pack_path(), R"({"version": "v1"})");
    agent.next["pack"] = 5000;
    run();
    EXPECT_EQ(agent.next["pack"], 5000) << "the same version";
    // A version that is not text is ignored, although it differs from the stored one.
    pack_version = 12;
    run();
    EXPECT_EQ(agent.next["pack"], 5000) << "not text";
    pack_version = "";
    run();
    EXPECT_EQ(agent.next["pack"], 5000);
    pack_version = "v2";
    run();
    EXPECT_EQ(agent.next["pack"], 0);
}

}  // namespace
}  // namespace agent_tests
