// The upload job against the stand-in server (a queued event uploaded and
// acknowledged, refusals and failures recorded), and the upload health the
// heartbeat reports.
#include <gtest/gtest.h>

#include "quelt_local/store/store.h"
#include "agent_server.h"

namespace agent_tests {
namespace {

// The tenant is "local" here while the upload test expects the server to receive "t-17", so a body
// sent on without that change fails there.
Json queued_event(const std::string& id) { return Json{{"event_id", id}, {"tenant_id", "local"}, {"action", "read"}}; }

class UploadJobTest : public AgentServerTest {
protected:
    ql::agent::Agent agent{{}, [](const std::string&, const std::string&) { return true; }};
};

// An empty queue still counts as a good outcome: a stale error must go even though no request was
// made to prove the server is back.
TEST_F(UploadJobTest, NothingWaitingMakesNoConnectionAndClearsAnOldError) {
    ql::store::Store st;
    st.set_meta("upload_error", R"({"at": 1.0, "detail": "old"})");
    ql::uplink::Uplink up = client();
    // With nothing waiting the result is an empty object, not the zero counts that a real upload
    // gives for kinds without records.
    EXPECT_EQ(agent.upload(up, st), Json::object());
    EXPECT_EQ(st.meta("upload_error"), std::nullopt);
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(agent_log(), "");
}

TEST_F(UploadJobTest, AQueuedEventIsUploadedAcknowledgedAndTheErrorCleared) {
    ql::store::Store st;
    st.enqueue("event", queued_event("e1"));
    st.set_meta("upload_error", R"({"at": 1.0, "detail": "/v1/ingest/events returned 503: busy"})");
    ql::uplink::Uplink up = client();
    // The whole object is compared, so kinds with nothing sent must appear as 0, and a "rejected"
    // or "quarantined" key must be absent when there is nothing to count.
    EXPECT_EQ(agent.upload(up, st), (Json{{"event", 1}, {"workflow", 0}, {"alert", 0}}));
    // This has to be an ASSERT, because the next line indexes the first request and would read
    // past an empty list.
    ASSERT_EQ(sent_to("/v1/ingest/events").size(), 1u);
    const Sent batch = sent_to("/v1/ingest/events")[0];
    EXPECT_EQ(batch.refused, "");
    EXPECT_EQ(batch.body["events"][0]["event_id"], "e1");
    EXPECT_EQ(batch.body["events"][0]["tenant_id"], "t-17");
    EXPECT_EQ(st.queue_depth(), 0);
    EXPECT_EQ(st.meta("upload_error"), std::nullopt);
    // Only the presence of a value is checked, not the time it holds.
    EXPECT_TRUE(st.meta("last_upload"));
    // The log shows the counts with single quotes, so it is not the Json dump of the result.
    EXPECT_TRUE(logged("uploaded {'event': 1, 'workflow': 0, 'alert': 0}")) << agent_log();
}

TEST_F(UploadJobTest, RefusedRecordsAreWarnedAboutAndStillClearTheError) {
    ql::store::Store st;
    st.enqueue("event", queued_event("e1"));
    st.enqueue("event", queued_event("e2"));
    script("/v1/ingest/events", [](const Json& body, httplib::Response& res) {
        // The reply echoes the batch_id of the request and its counts add up: 2 received, 1
        // accepted, 1 rejected. The extra braces after "rejected" make an array holding one
        // object; one pair fewer would make a plain object.
        res.set_content(Json{{"batch_id", body["batch_id"]},
                             {"received", 2},
                             {"accepted", 1},
                             {"duplicates", 0},
                             {"rejected", {{{"index", 1}, {"reason", "bad resource"}}}}}
                            .dump(),
                        "application/json");
    });
    st.set_meta("upload_error", R"({"at": 1.0, "detail": "x"})");
    ql::uplink::Uplink up = client();
    // "event" counts accepted records, so two queued events with one refusal give 1 and 1, not 2
    // and 1.
    EXPECT_EQ(agent.upload(up, st), (Json{{"event", 1}, {"workflow", 0}, {"alert", 0}, {"rejected", 1}}));
    EXPECT_EQ(st.meta("upload_error"), std::nullopt);
    EXPECT_TRUE(logged("uploaded {'event': 1, 'workflow': 0, 'alert': 0, 'rejected': 1}")) << agent_log();
    // The first number is for this upload and the one before "in all" is for the stored rows. They
    // agree here because the store held no refusals before.
    EXPECT_TRUE(logged("WARNING: Quelt refused 1 record(s) (kept in local.db 'rejected', 1 in all); last reason: "
                       "event: bad resource"))
        << agent_log();
}

TEST_F(UploadJobTest, AnUnreadableQueuedRowIsQuarantinedWithAWarning) {
    ql::store::Store st;
    st.enqueue("event", queued_event("e1"));
    // The highest id is e1 only while e2 is not yet queued, so this must stay between the two
    // enqueue calls. A lone brace is JSON cut short, which cannot be parsed.
    st.db.execute("UPDATE outbox SET body = '{' WHERE id = (SELECT MAX(id) FROM outbox)");
    st.enqueue("event", queued_event("e2"));
    ql::uplink::Uplink up = client();
    const Json result = *agent.upload(up, st);
    // One bad row must not hold back the good one behind it: e2 is still uploaded, and e1 is
    // counted apart from server refusals.
    EXPECT_EQ(result["event"], 1);
    EXPECT_EQ(result["quarantined"], 1);
    EXPECT_TRUE(logged("WARNING: 1 queued record(s) could not be read on this laptop and were quarantined, never "
                       "sent (kept in local.db 'rejected', 1 in all); last: event: " +
                       std::string(ql::uplink::CORRUPT_REASON)))
        << agent_log();
}

TEST_F(UploadJobTest, AFailedUploadIsLeftToTheRoundWhichRecordsItsStatus) {
    ql::store::Store st;
    st.enqueue("event", queued_event("e1"));
    st.set_meta("upload_error", R"({"at": 1.0, "detail": "earlier"})");
    script("/v1/ingest/events", answer_with(503, "busy"));
    ql::uplink::Uplink up = client();
    // A refused request leaves upload() as an exception, with the old error untouched and the
    // event still queued for another try.
    EXPECT_THROW(agent.upload(up, st), ql::uplink::UplinkError);
    EXPECT_EQ(st.meta("upload_error"), R"({"at": 1.0, "detail": "earlier"})") << "the job leaves it to the round";
    EXPECT_EQ(st.queue_depth(), 1);

    // Through the round: the failure becomes the upload health's error with its status.
    script("/v1/ingest/events", answer_with(503, "busy"));
    // round() is given no store, so this one is closed first and the outcome is read back through
    // a fresh one. The event left over from the failed call above is what the round tries to send.
    st.close();
    // The argument is the time of the round in seconds. It is stored as "at" 1.5 and reported as
    // one and a half seconds after the epoch.
    const Json result = agent.round(1.5);
    EXPECT_EQ(result["upload"], "error: /v1/ingest/events returned 503: busy");
    ql::store::Store again;
    EXPECT_EQ(again.meta("upload_error"), R"({"at": 1.5, "detail": "/v1/ingest/events returned 503: busy"})");
    // The stored record has just "at" and "detail", so the 503 has to be read out of the detail
    // text.
    EXPECT_EQ(ql::agent::upload_health(again)["upload_error"],
              (Json{{"status", 503},
                    {"detail", "/v1/ingest/events returned 503: busy"},
                    {"at", "1970-01-01T00:00:01.500000+00:00"}}));
}

// ---- Upload health ----------------------------------------------------------------

class UploadHealthTest : public ::testing::Test, protected test_support::HookHome {};

TEST_F(UploadHealthTest, ReadsTheStoredErrorAndNeverFailsOnADamagedOne) {
    const std::string long_detail = "/v1/ingest/events returned 500: " + std::string(400, 'x');
    struct Case {
        std::optional<std::string> stored;
        Json expected;
    };
    // Stored text that is not a JSON object gives null. Otherwise the status is the first
    // "returned" followed by three digits: "returned 5x" is passed over for the later 404, and
    // "returned 50" gives none. A time of 0 or "abc" becomes null, while the string "1.5" is
    // converted. The long detail has 432 characters and is cut to 300.
    const Case cases[] = {
        {std::nullopt, nullptr},
        {"null", nullptr},
        {"42", nullptr},
        {"{", nullptr},
        {"[1]", nullptr},
        {R"({"at": 1.5, "detail": "/v1/ingest/events returned 503: busy"})",
         Json{{"status", 503},
              {"detail", "/v1/ingest/events returned 503: busy"},
              {"at", "1970-01-01T00:00:01.500000+00:00"}}},
        {R"({"at": 60.0, "detail": "connection refused; returned 5x then returned 404: gone"})",
         Json{{"status", 404},
              {"detail", "connection refused; returned 5x then returned 404: gone"},
              {"at", "1970-01-01T00:01:00+00:00"}}},
        {R"({"at": 0, "detail": "no route to host"})", Json{{"status", nullptr}, {"detail", "no route to host"}, {"at", nullptr}}},
        {R"({"at": "abc", "detail": null})", Json{{"status", nullptr}, {"detail", ""}, {"at", nullptr}}},
        {R"({"at": "1.5"})", Json{{"status", nullptr}, {"detail", ""}, {"at", "1970-01-01T00:00:01.500000+00:00"}}},
        {R"({"detail": "returned 50"})", Json{{"status", nullptr}, {"detail", "returned 50"}, {"at", nullptr}}},
        {Json{{"at", 2}, {"detail", long_detail}}.dump(),
         Json{{"status", 500}, {"detail", long_detail.substr(0, 300)}, {"at", "1970-01-01T00:00:02+00:00"}}},
    };
    ql::store::Store st;
    for (const Case& one : cases) {
        SCOPED_TRACE(one.stored.value_or("(absent)"));
        // An absent value stands for no stored error at all, unlike the text "null" in the second
        // case. The store is shared, so each case replaces the one before.
        st.set_meta("upload_error", one.stored);
        const Json health = ql::agent::upload_health(st);
        // Comparing dumps is stricter than comparing values: 503 and 503.0 are equal as Json but
        // print differently.
        EXPECT_EQ(health.dump(), (Json{{"queue_dropped", 0}, {"rejected", 0}, {"upload_error", one.expected}}).dump());
    }
}

TEST_F(UploadHealthTest, CountsDroppedAndRefusedRecords) {
    ql::store::Store st;
    EXPECT_EQ(ql::agent::upload_health(st)["queue_dropped"], 0);
    // An empty counter must read as 0 instead of failing as a number.
    st.set_meta("dropped", "");
    EXPECT_EQ(ql::agent::upload_health(st)["queue_dropped"], 0);
    st.set_meta("dropped", "7");
    st.reject("event", {1}, Json{{"event_id", "e1"}}, "bad");
    st.reject("event", {2}, Json{{"event_id", "e2"}}, "worse");
    // The final true marks the row as quarantined, so three stored rows count as two refusals.
    st.reject("event", {3}, Json{{"event_id", "e3"}}, "corrupt", true);
    const Json health = ql::agent::upload_health(st);
    EXPECT_EQ(health["queue_dropped"], 7);
    EXPECT_EQ(health["rejected"], 2) << "quarantined rows are not server refusals";
}

}  // namespace
}  // namespace agent_tests
