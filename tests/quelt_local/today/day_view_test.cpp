// The server's day view, asked for through the signed client against a real
// HTTPS server on 127.0.0.1, and the day window.

#include "quelt_local/today/day_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "quelt_local/uplink/uplink.h"
#include "support/errors.h"
#include "support/json.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace quelt_local::today {
namespace {

using test_support::ScopedEnvironment;

// Midnight in New York is 04:00 UTC on this date, so the two ends are exactly one local day apart.
const Json NEW_YORK_VIEW = Json::parse(R"({"date": "2026-10-23", "from": "2026-10-23T04:00:00Z",
    "to": "2026-10-24T04:00:00Z", "tz": "America/New_York", "agents": []})");

class TodayFetch : public ::testing::Test {
protected:
    void SetUp() override {
        // Answers GET and POST alike but with separate statuses, so a test can tell which of the
        // two produced the result. It reads the fixture's fields at each request, so changing them
        // between fetches changes the next answer.
        auto answer = [this](const httplib::Request& request, httplib::Response& response) {
            ++requests;
            last_target = request.method + " " + request.target;
            response.status = request.method == "GET" ? get_status : post_status;
            response.set_content(body, "application/json");
        };
        https.routes().Get("/v1/device/today", answer);
        https.routes().Post("/v1/device/today", answer);
        https.start();
    }

    // Must be called after SetUp has started the server, since the record carries that server's
    // address.
    Json record() const {
        return {{"tenant_id", "t-1"}, {"collector_id", "c-1"}, {"ingest_url", https.base()}, {"secret", "s3cret"}};
    }
    void enrol(const Json& device) { test_support::write_file(home.path() / "device.json", device.dump()); }

    // Members are initialised in the order they are declared, so `home` has to come before `data`,
    // which uses its path.
    test_support::TemporaryFolder home;
    ScopedEnvironment data{"QUELT_HOME", home.path().c_str()};
    test_support::TrustedHttpsServer https;
    // Atomic because the handler counts on the server's thread while the test reads from its own.
    std::atomic<int> requests = 0;
    std::string last_target;
    int get_status = 200, post_status = 200;
    std::string body = NEW_YORK_VIEW.dump();
};

TEST_F(TodayFetch, SignedOutOrWithoutSecretAsksNobody) {
    EXPECT_EQ(fetch("2026-10-23").reason, "not signed in (`quelt login` connects this computer)");
    // The record still holds a secret, but a revoked device gets the same answer as no record at
    // all.
    Json revoked = record();
    revoked["revoked"] = true;
    enrol(revoked);
    EXPECT_EQ(fetch(std::nullopt).reason, "not signed in (`quelt login` connects this computer)");
    Json secretless = record();
    secretless.erase("secret");
    enrol(secretless);
    DayView day = fetch(std::nullopt);
    EXPECT_EQ(day.view, std::nullopt);
    EXPECT_EQ(day.reason, "the device secret is missing; run `quelt login` again");
    // Shows that all three refusals were decided locally, before any request.
    EXPECT_EQ(requests, 0);
}

TEST_F(TodayFetch, ServerAnswers) {
    enrol(record());
    DayView day = fetch("2026-10-23");
    EXPECT_EQ(day.view, NEW_YORK_VIEW);
    EXPECT_EQ(day.reason, "");
    EXPECT_EQ(last_target, "GET /v1/device/today?date=2026-10-23");

    struct Case {
        int get_status, post_status;
        std::string body, reason;
    };
    // The 405 row is told apart by its POST status of 200: the reason speaks of the reply's
    // content, so the request was repeated as a POST. A 500 is not repeated, although POST would
    // have succeeded. In the long reply, 47 characters of path and status plus 113 of the body
    // make 160, where the text is cut.
    const Case cases[] = {
        {404, 404, "nothing here", "this Quelt server has no day view yet (it needs updating); showing the local log only"},
        {405, 200, "{}", "Quelt's answer was not a day view"},
        {500, 200, "oops", "Quelt could not be reached (/v1/device/today?date=2026-10-23 returned 500: oops)"},
        {500, 200, std::string(300, 'x'),
         "Quelt could not be reached (/v1/device/today?date=2026-10-23 returned 500: " + std::string(113, 'x') + ")"},
        {200, 200, "{}", "Quelt's answer was not a day view"},
        {200, 200, R"({"date": ""})", "Quelt's answer was not a day view"},
        {200, 200, R"({"date": []})", "Quelt's answer was not a day view"},
        {200, 200, "not json", "Quelt could not be reached (/v1/device/today: the reply is not JSON)"},
        // The client itself refuses a reply that is not an object.
        {200, 200, "[1]", "Quelt could not be reached (/v1/device/today: the reply is not an object)"},
    };
    for (const Case& test : cases) {
        get_status = test.get_status;
        post_status = test.post_status;
        body = test.body;
        day = fetch("2026-10-23");
        EXPECT_EQ(day.view, std::nullopt) << test.reason;
        EXPECT_EQ(day.reason, test.reason);
    }
    EXPECT_EQ(last_target, "GET /v1/device/today?date=2026-10-23");

    https.server.stop();
    day = fetch(std::nullopt);
    // Only the beginning is compared, because the rest is a connection error whose wording can
    // differ between systems.
    EXPECT_EQ(day.reason.rfind("Quelt could not be reached (", 0), 0u) << day.reason;
}

TEST_F(TodayFetch, GivenClientIsUsedAsItIs) {
    uplink::Uplink client(record(), "s3cret");  // no device record on disk
    // Succeeds with an empty home folder, so the record on disk is not consulted when a client is
    // passed in. The very small third argument does not keep that client from getting its answer
    // either.
    DayView day = fetch(std::nullopt, &client, 0.000001);
    EXPECT_EQ(day.view, NEW_YORK_VIEW);
    // Without a date there is no query string, and choosing the day is left to the server.
    EXPECT_EQ(last_target, "GET /v1/device/today");
}

TEST(TodayBounds, ViewWindowOrTheComputersDay) {
    ScopedEnvironment local("TZ", "America/New_York");
    DayWindow window = bounds(NEW_YORK_VIEW, std::nullopt);
    // The view's own times are used: 04:00 UTC on 23 October, and 86,400 s later for the end.
    EXPECT_EQ(window.start, 1792728000);
    EXPECT_EQ(window.end, 1792814400);
    EXPECT_EQ(window.label, "2026-10-23 (America/New_York)");
    Json without_zone = NEW_YORK_VIEW;
    without_zone.erase("tz");
    // A view that names no zone is labelled UTC, while its window stays usable.
    EXPECT_EQ(bounds(without_zone, std::nullopt).label, "2026-10-23 (UTC)");

    // Spring forward: 2026-03-08 starts at UTC-5 and the window ends 86,400 s later, at 01:00 on 9 March.
    window = bounds(Json(), "2026-03-08");
    EXPECT_EQ(window.start, 1772946000);
    EXPECT_EQ(window.end, 1772946000 + 86400);
    EXPECT_EQ(window.label, "2026-03-08 (this computer's time)");
    // Fall back: the window ends at 23:00 on 1 November.
    window = bounds(Json(), "2026-11-01");
    EXPECT_EQ(window.end - window.start, 86400);
    // 1 November begins at UTC-4, before the clocks change. That day lasts 25 hours, so a window
    // of 86,400 s stops an hour short of midnight.
    EXPECT_EQ(window.start, 1793505600);

    // A view is taken whole or not at all. An unreadable or missing `from`, a missing date, or a
    // value that is not an object makes the window fall back to the computer's day for the date
    // asked.
    for (const char* broken : {R"({"date": "2026-03-08", "from": "soon", "to": "2026-03-09"})",
                               R"({"date": "2026-03-08", "to": "2026-03-09"})",
                               R"({"from": "2026-03-08", "to": "2026-03-09"})", R"([1, 2])", R"({})"}) {
        window = bounds(Json::parse(broken), "2026-03-08");
        EXPECT_EQ(window.start, 1772946000) << broken;
        EXPECT_EQ(window.label, "2026-03-08 (this computer's time)");
    }
    // Month and day need two digits and the date must exist; a bad date is an error and not a
    // reason to use today.
    EXPECT_THROW(bounds(Json(), "2026-3-8"), support::ValueError);
    EXPECT_THROW(bounds(Json(), "2026-02-30"), support::ValueError);

    window = bounds(Json(), std::nullopt);  // today
    EXPECT_LE(window.start, static_cast<double>(std::time(nullptr)));
    // The end is exclusive, so the current second has to lie strictly before it.
    EXPECT_GT(window.end, static_cast<double>(std::time(nullptr)));
}

}  // namespace
}  // namespace quelt_local::today
