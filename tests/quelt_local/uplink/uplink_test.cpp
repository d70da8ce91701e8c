// The signed server client against a real HTTPS server on 127.0.0.1 with a
// test certificate: the server checks every POST with the server's check and
// every GET against the version-2 message, and answers from a script.
#include "quelt_local/uplink/uplink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <mutex>

#include "quelt_local/base/hk.h"
#include "quelt_local/uplink/signing.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace {

using namespace quelt_local;
using namespace quelt_local::uplink;
using support::Json;

const std::string SECRET = "s3cret";

double wall_clock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What the server received of one request.
struct Received {
    std::string method;
    std::string target;
    std::string body;  // as the server read it (decompressed)
    std::map<std::string, std::string> headers;
    std::optional<std::string> refused;  // the server's check: none when the signature holds
};

using Answer = std::function<void(httplib::Response&)>;

Answer status(int code, std::string body = "", std::map<std::string, std::string> headers = {}) {
    return [=](httplib::Response& res) {
        res.status = code;
        for (const auto& [name, value] : headers) res.set_header(name.c_str(), value);
        res.set_content(body, "application/json");
    };
}

class UplinkTest : public ::testing::Test, protected test_support::HookHome {
protected:
    void SetUp() override {
        set_clock_offset(0);
        auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        https.server.routes().Post(R"(/.*)", handle);
        https.server.routes().Get(R"(/.*)", handle);
        https.server.start();
    }
    void TearDown() override { set_clock_offset(0); }

    void serve(const httplib::Request& req, httplib::Response& res) {
        Received got{req.method, req.target, req.body, {}, std::nullopt};
        for (const auto& [name, value] : req.headers) got.headers[name] = value;
        const double server_now = wall_clock() + server_ahead;
        if (req.method == "POST") {
            // The server reads the body decompressed; the signature covers the bytes sent.
            bool gz = req.get_header_value("Content-Encoding") == "gzip";
            got.refused = signing::verify(SECRET, got.headers, gz ? gzip(req.body) : req.body, server_now);
        } else {
            std::string expected = hk::hmac_sha256_hex(
                SECRET, signing::message(req.get_header_value("X-Quelt-Timestamp"), req.get_header_value("X-Quelt-Tenant"),
                                         req.get_header_value("X-Quelt-Collector"), req.get_header_value("X-Quelt-Batch"),
                                         "", "GET", req.target));
            bool good = req.get_header_value("X-Quelt-Signature-Version") == "2" &&
                        req.get_header_value("X-Quelt-Signature") == expected && req.body.empty();
            if (!good) got.refused = "bad version-2 signature";
        }
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(got);
        if (answers.empty()) {
            res.set_content("{}", "application/json");
            return;
        }
        Answer answer = answers.front();
        answers.pop_front();
        answer(res);
    }

    Json device() const {
        return {{"tenant_id", "t-17"}, {"collector_id", "c-0042"}, {"generation", 1},
                {"ingest_url", https.base() + "//"}};
    }
    Uplink client() const { return Uplink(device(), SECRET); }
    void script(std::vector<Answer> more) {
        std::lock_guard<std::mutex> guard(lock);
        for (Answer& answer : more) answers.push_back(std::move(answer));
    }
    std::int64_t stamp(std::size_t index) const { return std::stoll(received.at(index).headers.at("X-Quelt-Timestamp")); }

    test_support::TrustedHttpsServer https;
    std::mutex lock;
    std::deque<Answer> answers;
    std::vector<Received> received;
    double server_ahead = 0;  // seconds the server's clock runs ahead of this one
};

TEST_F(UplinkTest, APostIsSignedWithItsBodyAndAGetWithItsMethodAndPath) {
    Uplink uplink = client();
    EXPECT_FALSE(uplink.authenticated());
    net::Reply reply = uplink.send("/v1/device/pack", R"({"have":""})", "pack-c-0042-1", false);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(uplink.authenticated());
    uplink.send("/v1/device/today?date=2026-12-17", "", "today-c-0042-2", false, "GET");
    uplink.send("/v1/alerts", R"({"alerts":[]})", "c-0042:1-2:ab", true);
    ASSERT_EQ(received.size(), 3u);

    const Received& post = received[0];
    EXPECT_EQ(post.target, "/v1/device/pack") << "one slash between the base and the path";
    EXPECT_EQ(post.refused, std::nullopt);
    EXPECT_EQ(post.body, R"({"have":""})");
    EXPECT_EQ(post.headers.at("Content-Type"), "application/json");
    EXPECT_EQ(post.headers.at("User-Agent"), "quelt-local/" + std::string(VERSION));
    EXPECT_EQ(post.headers.at("X-Quelt-Auth-Reasons"), "1");
    EXPECT_EQ(post.headers.at("X-Quelt-Tenant"), "t-17");
    EXPECT_EQ(post.headers.at("X-Quelt-Collector"), "c-0042");
    EXPECT_EQ(post.headers.at("X-Quelt-Batch"), "pack-c-0042-1");
    EXPECT_FALSE(post.headers.contains("X-Quelt-Signature-Version"));
    EXPECT_FALSE(post.headers.contains("Content-Encoding"));
    EXPECT_NEAR(static_cast<double>(stamp(0)), wall_clock(), 5);

    const Received& get = received[1];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.target, "/v1/device/today?date=2026-12-17");
    EXPECT_EQ(get.refused, std::nullopt);
    EXPECT_EQ(get.headers.at("Content-Type"), "application/json");

    const Received& compressed = received[2];
    EXPECT_EQ(compressed.headers.at("Content-Encoding"), "gzip");
    EXPECT_EQ(compressed.body, R"({"alerts":[]})");
    EXPECT_EQ(compressed.refused, std::nullopt) << "the signature covers the compressed bytes";
}

TEST_F(UplinkTest, ARevokedDeviceRaisesRevokedWithItsFarewell) {
    script({status(401, R"({"reason": "revoked", "farewell": {"remove": true, "delete_logs": 1}})"),
            status(401, "", {{"X-Quelt-Auth-Reason", " Revoked "}}),
            status(401, R"({"reason": "revoked", "farewell": "bye"})")});
    std::vector<std::optional<Farewell>> farewells;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            client().send("/v1/ingest/events", "{}", "b", true);
            FAIL();
        } catch (const UplinkError&) {
            FAIL() << "a revocation is no failed call";
        } catch (const Revoked& revoked) {
            EXPECT_STREQ(revoked.what(), "/v1/ingest/events: 401 revoked");
            farewells.push_back(revoked.farewell());
        }
    }
    EXPECT_EQ(farewells, (std::vector<std::optional<Farewell>>{Farewell{true, false}, std::nullopt, std::nullopt}));
    EXPECT_EQ(received.size(), 3u);
}

TEST_F(UplinkTest, AStaleClockIsRepairedAndTheRequestSentAgain) {
    const std::string ahead = std::to_string(static_cast<std::int64_t>(wall_clock()) + 3600);
    script({status(401, "", {{"X-Quelt-Auth-Reason", "stale"}, {"X-Quelt-Server-Time", ahead}})});
    server_ahead = 3600;
    Uplink uplink = client();
    EXPECT_EQ(uplink.send("/v1/collectors/heartbeat", "{}", "hb", false).status, 200);
    EXPECT_TRUE(uplink.authenticated());
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NEAR(clock_offset(), 3600, 5);
    EXPECT_NEAR(static_cast<double>(stamp(1) - stamp(0)), 3600, 5);
    EXPECT_EQ(received[1].refused, std::nullopt);
    // Every later request of the process is signed ahead, whichever client sends it.
    client().call("/v1/device/alerts", Json::object(), "alerts");
    EXPECT_NEAR(static_cast<double>(stamp(2)) - wall_clock(), 3600, 5);
    EXPECT_EQ(received[2].refused, std::nullopt);
}

TEST_F(UplinkTest, StaleRefusalsGiveUpAfterThreeSendsOrAtOnce) {
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        std::size_t sends;
        double off;  // the distance the message gives
    };
    const double now = wall_clock();
    auto stale_at = [](double when) {
        return status(401, "", {{"X-Quelt-Auth-Reason", "stale"},
                                {"X-Quelt-Server-Time", std::to_string(static_cast<std::int64_t>(when))}});
    };
    const std::vector<Case> cases = {
        {"three refusals", {stale_at(now + 100), stale_at(now + 100), stale_at(now + 100)}, 3, 100},
        {"eight days off", {stale_at(now + 691200)}, 1, 691200},
        {"no server time", {status(401, R"({"reason": "stale"})")}, 1, 0},
    };
    for (const Case& c : cases) {
        set_clock_offset(0);
        received.clear();
        script(c.answers);
        try {
            client().send("/v1/ingest/events", "{}", "b", true);
            FAIL() << c.name;
        } catch (const AuthFailing& failing) {
            EXPECT_EQ(failing.reason(), "stale") << c.name;
            std::string text = failing.what();
            const std::string head = "/v1/ingest/events: 401 stale; this computer's clock is ";
            ASSERT_TRUE(text.starts_with(head)) << text;
            EXPECT_TRUE(text.ends_with(" s off")) << text;
            EXPECT_NEAR(std::stod(text.substr(head.size())), c.off, 5) << text;
        }
        EXPECT_EQ(received.size(), c.sends) << c.name;
        // What is not repaired leaves the offset as it was.
        if (c.sends == 1) EXPECT_EQ(clock_offset(), 0) << c.name;
    }
}

TEST_F(UplinkTest, AStaleRefusalWithADateHeaderOnlyIsRepairedFromIt) {
    // 2,000 s ahead, written as an HTTP date.
    const std::time_t ahead = static_cast<std::time_t>(wall_clock()) + 2000;
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&ahead));
    script({status(401, R"({"reason": "stale"})", {{"Date", date}})});
    server_ahead = 2000;
    EXPECT_EQ(client().send("/v1/x", "{}", "b", false).status, 200);
    EXPECT_NEAR(clock_offset(), 2000, 3);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].refused, std::nullopt);
}

TEST_F(UplinkTest, OtherRefusalsAndFailedCalls) {
    struct Case {
        Answer answer;
        std::string message;
        std::optional<std::string> reason;  // set for AuthFailing
        bool refusal;
    };
    const std::string long_body = std::string(199, 'a') + "\xC3\xA9";
    const std::vector<Case> cases = {
        {status(401, ""), "/v1/x: 401 (this server gives no reason)", std::nullopt, true},
        {status(401, "", {{"X-Quelt-Auth-Reason", "   "}}), "/v1/x: 401 (this server gives no reason)", std::nullopt, true},
        {status(401, R"({"reason": "unauthenticated"})"), "/v1/x: 401 unauthenticated", "unauthenticated", true},
        {status(500, "oops"), "/v1/x returned 500: oops", std::nullopt, false},
        {status(404, ""), "/v1/x returned 404: ", std::nullopt, false},
        {status(302, "", {{"Location", "https://elsewhere/"}}), "/v1/x returned 302: ", std::nullopt, false},
        {status(503, long_body), "/v1/x returned 503: " + std::string(199, 'a') + "\xEF\xBF\xBD", std::nullopt, false},
    };
    for (const Case& c : cases) {
        script({c.answer});
        Uplink uplink = client();
        try {
            uplink.send("/v1/x", "{}", "b", false);
            FAIL() << c.message;
        } catch (const AuthFailing& failing) {
            EXPECT_TRUE(c.refusal) << c.message;
            EXPECT_EQ(failing.what(), c.message);
            EXPECT_EQ(failing.reason(), c.reason);
        } catch (const UplinkError& error) {
            EXPECT_FALSE(c.refusal) << c.message;
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_FALSE(uplink.authenticated());
    }
}

TEST_F(UplinkTest, CallSendsCompactAsciiJsonUnderItsLabelAndReadsAnObject) {
    script({status(200, R"({"ok": true})"), status(200, ""), status(200, "[]"), status(200, "not json")});
    Uplink uplink = client();
    EXPECT_EQ(uplink.call("/v1/device/alerts/ack", {{"ids", {"a1", "b2"}}, {"note", "caf\u00e9"}}, "ack"),
              Json({{"ok", true}}));
    for (int index = 0; index < 3; ++index) EXPECT_EQ(uplink.call("/v1/x", Json::object(), "hb"), Json::object());
    EXPECT_EQ(received[0].body, R"({"ids":["a1","b2"],"note":"caf\u00e9"})");
    const std::string label = received[0].headers.at("X-Quelt-Batch");
    ASSERT_TRUE(label.starts_with("ack-c-0042-")) << label;
    EXPECT_NEAR(std::stod(label.substr(11)) / 1e9, wall_clock(), 5);
    EXPECT_EQ(received[0].refused, std::nullopt);
}

TEST_F(UplinkTest, RefusalsAreReadFromHeadersThenBody) {
    Refusal refusal = refusal_of({{"x-quelt-server-time", "abc"}}, R"({"server_time": 12.5, "reason": " STALE "})");
    EXPECT_EQ(refusal.reason, "stale");
    EXPECT_EQ(refusal.server_time, 12.5);
    EXPECT_EQ(refusal_of({}, R"({"server_time": true})").server_time, std::nullopt);
    EXPECT_EQ(refusal_of({}, R"({"server_time": {"a": 1}})").server_time, std::nullopt);
    EXPECT_EQ(refusal_of({}, R"({"server_time": " 7 "})").server_time, 7);
    EXPECT_EQ(refusal_of({{"X-Quelt-Auth-Reason", "revoked"}}, R"({"reason": "stale"})").reason, "revoked");
    EXPECT_EQ(refusal_of({}, R"({"reason": 3})").reason, std::nullopt);
    EXPECT_EQ(refusal_of({}, "[1]").reason, std::nullopt);
    EXPECT_EQ(refusal_of({{"date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, "").server_time, 784111777);
    EXPECT_EQ(http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(http_date("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(http_date("Sun, 06 Nov 1994 09:49:37 +0100"), 784111777);
    EXPECT_EQ(http_date("yesterday"), std::nullopt);
    EXPECT_EQ(http_date("Sun, 06 Nov 1994 08:49:37 GMT trailing"), std::nullopt);
    EXPECT_EQ(farewell_of(R"({"farewell": {"remove": "yes", "delete_logs": true}})"), (Farewell{false, true}));
    EXPECT_EQ(farewell_of("{"), std::nullopt);
    EXPECT_EQ(farewell_of(""), std::nullopt);
}

TEST_F(UplinkTest, TheClientBelongsToTheOwnerOfItsRecord) {
    Json record = device();
    EXPECT_THROW(Uplink(Json{{"collector_id", "c"}}, SECRET), support::ValueError);
    Uplink uplink(record, SECRET);
    EXPECT_EQ(uplink.owner(), "t-17/c-0042/1");
    EXPECT_FALSE(uplink.current());
    device::save(record);
    EXPECT_TRUE(uplink.current());
    record["generation"] = 2;
    device::save(record);
    EXPECT_FALSE(uplink.current());
    Json signed_out = record;
    signed_out.erase("collector_id");
    EXPECT_FALSE(Uplink(signed_out, SECRET).current());
    // An address that is no https is refused before anything is sent.
    Json plain = record;
    plain["ingest_url"] = "http://example.com";
    EXPECT_THROW(Uplink(plain, SECRET).send("/v1/x", "{}", "b", false), net::BadURL);
    EXPECT_TRUE(received.empty());
}

}  // namespace
