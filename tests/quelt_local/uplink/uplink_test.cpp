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
#include "quelt_local/store/store.h"
#include "quelt_local/uplink/signing.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace {

using namespace quelt_local;
using namespace quelt_local::uplink;
using support::Json;

const std::string SECRET = "s3cret";

// Seconds since the epoch with their fraction; the test server and the expected timestamps both
// read this clock.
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

// The answer runs later, when a request arrives, so the code, body and headers are captured by
// value.
Answer status(int code, std::string body = "", std::map<std::string, std::string> headers = {}) {
    return [=](httplib::Response& res) {
        res.status = code;
        for (const auto& [name, value] : headers) res.set_header(name.c_str(), value);
        res.set_content(body, "application/json");
    };
}

// Each request goes through serve(), which records it with the verdict on its signature and then
// answers from the queue. A bad signature does not change the answer, so a test that cares must
// look at the recorded verdict.
class UplinkTest : public ::testing::Test, protected test_support::HookHome {
protected:
    void SetUp() override {
        // The clock offset is shared by every client in the process; a value left by another test
        // would shift the timestamps signed here.
        set_clock_offset(0);
        auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        https.server.routes().Post(R"(/.*)", handle);
        https.server.routes().Get(R"(/.*)", handle);
        https.server.start();
    }
    void TearDown() override { set_clock_offset(0); }

    void serve(const httplib::Request& req, httplib::Response& res) {
        Received got{req.method, req.target, req.body, {}, std::nullopt};
        // The map keeps one value per header name; if a name came twice, the later value would
        // replace the earlier one.
        for (const auto& [name, value] : req.headers) got.headers[name] = value;
        const double server_now = wall_clock() + server_ahead;
        if (req.method == "POST") {
            // The server reads the body decompressed; the signature covers the bytes sent.
            bool gz = req.get_header_value("Content-Encoding") == "gzip";
            // The body arrives already unpacked, so it is compressed again to get back the signed
            // bytes. That works only while gzip() gives the same output here as it gave the
            // client.
            got.refused = signing::verify(SECRET, got.headers, gz ? gzip(req.body) : req.body, server_now);
        } else {
            // A GET is checked by rebuilding the version-2 message from its own headers and its
            // target, query included, so a change to the path or date after signing would show.
            std::string expected = hk::hmac_sha256_hex(
                SECRET, signing::message(req.get_header_value("X-Quelt-Timestamp"), req.get_header_value("X-Quelt-Tenant"),
                                         req.get_header_value("X-Quelt-Collector"), req.get_header_value("X-Quelt-Batch"),
                                         "", "GET", req.target));
            bool good = req.get_header_value("X-Quelt-Signature-Version") == "2" &&
                        req.get_header_value("X-Quelt-Signature") == expected && req.body.empty();
            if (!good) got.refused = "bad version-2 signature";
        }
        // Requests are handled on the server's side while the test fills the queue, so the record
        // and the script are touched under the lock.
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(got);
        // With no scripted answer left, `otherwise` decides, and without that an empty object with
        // the default success status goes back. Tests use this for the request that follows a
        // scripted refusal.
        if (answers.empty()) {
            if (otherwise) {
                otherwise(req, res);
            } else {
                res.set_content("{}", "application/json");
            }
            return;
        }
        Answer answer = answers.front();
        answers.pop_front();
        answer(res);
    }

    // The address ends in two slashes on purpose, so that joining it with a path has something to
    // clean up.
    Json device() const {
        return {{"tenant_id", "t-17"}, {"collector_id", "c-0042"}, {"generation", 1},
                {"ingest_url", https.base() + "//"}};
    }
    // Builds a new client per call. Two calls share no `authenticated` state, only what the
    // process or the store holds.
    Uplink client() const { return Uplink(device(), SECRET); }
    // Adds to the end of the queue. An answer that no request used would be served to the next
    // one, so a script must match the number of sends exactly.
    void script(std::vector<Answer> more) {
        std::lock_guard<std::mutex> guard(lock);
        for (Answer& answer : more) answers.push_back(std::move(answer));
    }
    // Both lookups throw when the request or its header is absent, which fails the test instead of
    // reading past the end.
    std::int64_t stamp(std::size_t index) const { return std::stoll(received.at(index).headers.at("X-Quelt-Timestamp")); }

    test_support::TrustedHttpsServer https;
    std::mutex lock;
    std::deque<Answer> answers;
    std::vector<Received> received;
    double server_ahead = 0;  // seconds the server's clock runs ahead of this one
    // The answer once the script is spent (none: an empty object).
    std::function<void(const httplib::Request&, httplib::Response&)> otherwise;
};

TEST_F(UplinkTest, APostIsSignedWithItsBodyAndAGetWithItsMethodAndPath) {
    Uplink uplink = client();
    // Having a secret is not enough: the flag turns true only after the server has accepted a
    // request.
    EXPECT_FALSE(uplink.authenticated());
    net::Reply reply = uplink.send("/v1/device/pack", R"({"have":""})", "pack-c-0042-1", false);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(uplink.authenticated());
    uplink.send("/v1/device/today?date=2026-12-17", "", "today-c-0042-2", false, "GET");
    // The last argument before the method asks for compression; the two sends above pass false.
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
    // A POST keeps the version-one form, so no version header goes with it; the GET is the one
    // signed with method and path.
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
    // The reason may come in the body or in a header, where spaces and case do not matter. The
    // third reply has a farewell of the wrong type.
    script({status(401, R"({"reason": "revoked", "farewell": {"remove": true, "delete_logs": 1}})"),
            status(401, "", {{"X-Quelt-Auth-Reason", " Revoked "}}),
            status(401, R"({"reason": "revoked", "farewell": "bye"})")});
    std::vector<std::optional<Farewell>> farewells;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            client().send("/v1/ingest/events", "{}", "b", true);
            FAIL();
        } catch (const UplinkError&) {
            // This handler stands before the one for Revoked, so it would catch the exception
            // first if Revoked were a kind of UplinkError. Code that retries failed calls must not
            // swallow a revocation.
            FAIL() << "a revocation is no failed call";
        } catch (const Revoked& revoked) {
            EXPECT_STREQ(revoked.what(), "/v1/ingest/events: 401 revoked");
            farewells.push_back(revoked.farewell());
        }
    }
    // Only the boolean true switches a farewell flag on, so "delete_logs": 1 stays false. A
    // missing farewell, or one that is a string, gives none, and the device still counts as
    // revoked.
    EXPECT_EQ(farewells, (std::vector<std::optional<Farewell>>{Farewell{true, false}, std::nullopt, std::nullopt}));
    EXPECT_EQ(received.size(), 3u);
}

// The refusal carries the server's time. The client stores the difference as the process-wide
// offset, signs again with it and repeats the request without the caller noticing.
TEST_F(UplinkTest, AStaleClockIsRepairedAndTheRequestSentAgain) {
    const std::string ahead = std::to_string(static_cast<std::int64_t>(wall_clock()) + 3600);
    script({status(401, "", {{"X-Quelt-Auth-Reason", "stale"}, {"X-Quelt-Server-Time", ahead}})});
    // Makes the server's own check run an hour ahead too, so the second send passes it only if its
    // timestamp was really moved.
    server_ahead = 3600;
    Uplink uplink = client();
    EXPECT_EQ(uplink.send("/v1/collectors/heartbeat", "{}", "hb", false).status, 200);
    EXPECT_TRUE(uplink.authenticated());
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NEAR(clock_offset(), 3600, 5);
    // The two sends are moments apart, so nearly all of the 3600 seconds between their stamps is
    // the repair.
    EXPECT_NEAR(static_cast<double>(stamp(1) - stamp(0)), 3600, 5);
    EXPECT_EQ(received[1].refused, std::nullopt);
    // Every later request of the process is signed ahead, whichever client sends it.
    client().call("/v1/device/alerts", Json::object(), "alerts");
    EXPECT_NEAR(static_cast<double>(stamp(2)) - wall_clock(), 3600, 5);
    EXPECT_EQ(received[2].refused, std::nullopt);
}

// A stale refusal is worth repeating only while a usable server time comes with it, and for three
// sends at most; then it surfaces as AuthFailing.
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
    // In the first row each refusal names a time 100 seconds ahead. The message still says about
    // 100 after the repairs, so the distance is taken from the computer's own clock and not from
    // the corrected one. Eight days (691200 s) is too far to be repaired, and without a server
    // time the distance is 0; both stop after one send.
    const std::vector<Case> cases = {
        {"three refusals", {stale_at(now + 100), stale_at(now + 100), stale_at(now + 100)}, 3, 100},
        {"eight days off", {stale_at(now + 691200)}, 1, 691200},
        {"no server time", {status(401, R"({"reason": "stale"})")}, 1, 0},
    };
    for (const Case& c : cases) {
        // The first row leaves an offset behind, and the rows with one send must show that theirs
        // stayed 0.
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
            // std::stod reads the leading number and stops at " s off".
            EXPECT_NEAR(std::stod(text.substr(head.size())), c.off, 5) << text;
        }
        EXPECT_EQ(received.size(), c.sends) << c.name;
        // What is not repaired leaves the offset as it was.
        if (c.sends == 1) { EXPECT_EQ(clock_offset(), 0) << c.name; }
    }
}

TEST_F(UplinkTest, AStaleRefusalWithADateHeaderOnlyIsRepairedFromIt) {
    // 2,000 s ahead, written as an HTTP date.
    const std::time_t ahead = static_cast<std::time_t>(wall_clock()) + 2000;
    char date[64];
    // The text is GMT by its format, hence gmtime and not localtime. Whole seconds are all it can
    // carry.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&ahead));
    // The reason comes from the body and the time from the Date header, so the two parts of a
    // refusal may have different sources.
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
    // The text is 201 bytes long, because its last character takes two. A cut at 200 bytes splits
    // that character, and the half left over must become a replacement character instead of
    // invalid UTF-8 in the message.
    const std::string long_body = std::string(199, 'a') + "\xC3\xA9";
    // A blank reason header counts as no reason. A redirect is reported as a failed call, not
    // followed.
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
            // Caught before UplinkError, so that a refusal cannot be mistaken for an ordinary
            // failed call; the `refusal` flag then proves which handler ran.
            FAIL() << c.message;
        } catch (const AuthFailing& failing) {
            EXPECT_TRUE(c.refusal) << c.message;
            EXPECT_EQ(failing.what(), c.message);
            EXPECT_EQ(failing.reason(), c.reason);
        } catch (const UplinkError& error) {
            EXPECT_FALSE(c.refusal) << c.message;
            EXPECT_EQ(error.what(), c.message);
        }
        // Neither a refusal nor a server failure shows that the credential works, so the flag
        // stays false.
        EXPECT_FALSE(uplink.authenticated());
    }
}

TEST_F(UplinkTest, CallSendsCompactAsciiJsonUnderItsLabelAndReadsAnObject) {
    // After the first reply come an empty body, a list and a text that is no JSON. With status
    // 200, call() turns each of them into an empty object instead of failing.
    script({status(200, R"({"ok": true})"), status(200, ""), status(200, "[]"), status(200, "not json")});
    Uplink uplink = client();
    EXPECT_EQ(uplink.call("/v1/device/alerts/ack", {{"ids", {"a1", "b2"}}, {"note", "caf\u00e9"}}, "ack"),
              Json({{"ok", true}}));
    for (int index = 0; index < 3; ++index) EXPECT_EQ(uplink.call("/v1/x", Json::object(), "hb"), Json::object());
    EXPECT_EQ(received[0].body, R"({"ids":["a1","b2"],"note":"caf\u00e9"})");
    const std::string label = received[0].headers.at("X-Quelt-Batch");
    ASSERT_TRUE(label.starts_with("ack-c-0042-")) << label;
    // "ack-c-0042-" is 11 characters long; what follows is the time in nanoseconds, hence the
    // division by 1e9.
    EXPECT_NEAR(std::stod(label.substr(11)) / 1e9, wall_clock(), 5);
    EXPECT_EQ(received[0].refused, std::nullopt);
}

TEST_F(UplinkTest, RefusalsAreReadFromHeadersThenBody) {
    // The header's time "abc" cannot be read, so the body's 12.5 is used. The reason is trimmed
    // and put in lower case.
    Refusal refusal = refusal_of({{"x-quelt-server-time", "abc"}}, R"({"server_time": 12.5, "reason": " STALE "})");
    EXPECT_EQ(refusal.reason, "stale");
    EXPECT_EQ(refusal.server_time, 12.5);
    // A boolean must not be read as the number 1, and an object is no time at all; a number
    // written as text is accepted.
    EXPECT_EQ(refusal_of({}, R"({"server_time": true})").server_time, std::nullopt);
    EXPECT_EQ(refusal_of({}, R"({"server_time": {"a": 1}})").server_time, std::nullopt);
    EXPECT_EQ(refusal_of({}, R"({"server_time": " 7 "})").server_time, 7);
    // When both name a reason, the header wins over the body.
    EXPECT_EQ(refusal_of({{"X-Quelt-Auth-Reason", "revoked"}}, R"({"reason": "stale"})").reason, "revoked");
    EXPECT_EQ(refusal_of({}, R"({"reason": 3})").reason, std::nullopt);
    EXPECT_EQ(refusal_of({}, "[1]").reason, std::nullopt);
    // The Date header serves as the server's time when nothing more exact is given. The same
    // instant is then read in the three forms HTTP allows and with a numeric offset: 09:49:37 at
    // +0100 is 08:49:37 GMT.
    EXPECT_EQ(refusal_of({{"date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, "").server_time, 784111777);
    EXPECT_EQ(http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(http_date("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(http_date("Sun, 06 Nov 1994 09:49:37 +0100"), 784111777);
    EXPECT_EQ(http_date("yesterday"), std::nullopt);
    // The whole text must be a date; anything after the zone makes it unreadable.
    EXPECT_EQ(http_date("Sun, 06 Nov 1994 08:49:37 GMT trailing"), std::nullopt);
    // The flags are read one by one: the string "yes" leaves `remove` false without spoiling
    // `delete_logs`.
    EXPECT_EQ(farewell_of(R"({"farewell": {"remove": "yes", "delete_logs": true}})"), (Farewell{false, true}));
    EXPECT_EQ(farewell_of("{"), std::nullopt);
    EXPECT_EQ(farewell_of(""), std::nullopt);
}

TEST_F(UplinkTest, TheClientBelongsToTheOwnerOfItsRecord) {
    Json record = device();
    // Without a tenant the client cannot be built at all, whereas a missing collector only makes
    // it not current, as shown further down.
    EXPECT_THROW(Uplink(Json{{"collector_id", "c"}}, SECRET), support::ValueError);
    Uplink uplink(record, SECRET);
    EXPECT_EQ(uplink.owner(), "t-17/c-0042/1");
    // current() compares the client's owner with the device record saved at that moment. Nothing
    // is saved yet, so the answer is no.
    EXPECT_FALSE(uplink.current());
    device::save(record);
    EXPECT_TRUE(uplink.current());
    // A new generation is a different owner, even with the same tenant and collector, so a client
    // built before it goes out of date.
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

// ---- Upload batches and flushing ------------------------------------------------------

// Acknowledges every batch whole, as a server that stored everything.
void acknowledge_all(const httplib::Request& req, httplib::Response& res) {
    Json body = support::parse_json(req.body);
    // Alerts travel under their own key; the two other kinds both use "events".
    std::size_t count = body.contains("alerts") ? body["alerts"].size() : body["events"].size();
    // The counts must add up to the number sent, or the client refuses the acknowledgement and
    // keeps the batch.
    Json ack = {{"batch_id", body["batch_id"]}, {"received", count}, {"accepted", count}, {"duplicates", 0},
                {"rejected", Json::array()}};
    res.set_content(ack.dump(), "application/json");
}

// Adds a store with an outbox and a saved device. Rows are queued under that device's owner unless
// a test names another.
class FlushTest : public UplinkTest {
protected:
    void SetUp() override {
        UplinkTest::SetUp();
        // A flush stops at once when the client's owner is not the saved one, so the record has to
        // be in place before any test runs.
        device::save(device());
        otherwise = acknowledge_all;
    }
    // Returns the new row's id, which later appears in the batch label.
    std::int64_t queue(const std::string& kind, const Json& body, const std::string& owner = "t-17/c-0042/1") {
        return log.enqueue(kind, body, std::nullopt, std::nullopt, owner);
    }
    // Writes the row straight into the table, so that a body which is no JSON object can get there
    // at all.
    std::int64_t queue_text(const std::string& kind, const std::string& body) {
        log.db.execute("INSERT INTO outbox (ts, kind, body, owner) VALUES (?, ?, ?, ?)",
                       {0.0, kind, body, std::string("t-17/c-0042/1")});
        return log.db.query_one("SELECT MAX(id) AS id FROM outbox")->at("id").as_integer();
    }
    // Counts one owner's rows, so rows left for another owner do not hide in the total.
    std::int64_t queued(const std::string& owner = "t-17/c-0042/1") {
        return log.db.query_one("SELECT COUNT(*) AS n FROM outbox WHERE owner=?", {owner})->at("n").as_integer();
    }
    store::Store log;
};

TEST_F(FlushTest, AWorkflowRowGoesOutFrozenCompressedAndIsAcknowledged) {
    // These rows belong to another owner and take the ids 1 to 6, so that the id 7 in the batch
    // label can only be the row's own.
    for (int index = 0; index < 6; ++index) queue("workflow", {{"event_id", "x"}}, "other/c/1");
    EXPECT_EQ(queue("workflow", {{"event_id", "e1"}, {"tenant_id", "local"}}), 7);
    Json sent = client().flush(log);
    EXPECT_EQ(sent, Json({{"event", 0}, {"workflow", 1}, {"alert", 0}}));
    ASSERT_EQ(received.size(), 1u);
    const Received& post = received[0];
    // The label is built from the collector, the first and last row id and a hash: "7-7" is a
    // batch of one row. The same label goes in the header and in the body, and the record's tenant
    // "local" is replaced by the device's.
    EXPECT_EQ(post.target, "/v1/workflow-events");
    EXPECT_EQ(post.headers.at("Content-Encoding"), "gzip");
    // The workflow redaction always gives the record its (here empty) artifacts list.
    EXPECT_EQ(post.body,
              R"({"batch_id":"c-0042:7-7:9e27e1c6181a588c","events":[{"event_id":"e1","tenant_id":"t-17","artifacts":[]}]})");
    EXPECT_EQ(post.headers.at("X-Quelt-Batch"), "c-0042:7-7:9e27e1c6181a588c");
    EXPECT_EQ(post.refused, std::nullopt);
    EXPECT_EQ(queued(), 0);
    // The other owner's rows are neither sent nor deleted.
    EXPECT_EQ(queued("other/c/1"), 6);
    // The frozen batch is forgotten once it is acknowledged; a leftover would be sent again by the
    // next flush.
    EXPECT_EQ(log.meta("inflight:workflow"), std::nullopt);
    EXPECT_EQ(log.meta("acked_owner:t-17/c-0042/1"), "1");
    EXPECT_TRUE(log.meta("last_upload").has_value());
}

// The alerts were queued after the events but go first, then workflow rows, then events. Alerts
// are cut at 100 per request and events at 1000, so 150 becomes 100 + 50 and 2500 becomes 1000 +
// 1000 + 500.
TEST_F(FlushTest, KindsGoInOrderAndInBatchesOfTheirSize) {
    for (int index = 0; index < 2500; ++index) queue("event", {{"event_id", "e" + std::to_string(index)}});
    for (int index = 0; index < 150; ++index) queue("alert", {{"alert_id", "a" + std::to_string(index)}, {"x", 1}});
    queue("workflow", {{"event_id", "w"}});
    Json sent = client().flush(log);
    EXPECT_EQ(sent, Json({{"event", 2500}, {"workflow", 1}, {"alert", 150}}));
    std::vector<std::pair<std::string, std::size_t>> requests;
    for (const Received& post : received) {
        Json body = support::parse_json(post.body);
        requests.emplace_back(post.target, body.contains("alerts") ? body["alerts"].size() : body["events"].size());
    }
    EXPECT_EQ(requests, (std::vector<std::pair<std::string, std::size_t>>{{"/v1/alerts", 100},
                                                                          {"/v1/alerts", 50},
                                                                          {"/v1/workflow-events", 1},
                                                                          {"/v1/ingest/events", 1000},
                                                                          {"/v1/ingest/events", 1000},
                                                                          {"/v1/ingest/events", 500}}));
    // Request 3 is the first one with events. Its ends, e0 and e999, show that rows keep their
    // queue order within a batch.
    Json first_events = support::parse_json(received[3].body)["events"];
    EXPECT_EQ(first_events[0]["event_id"], "e0");
    EXPECT_EQ(first_events[999]["event_id"], "e999");
    Json alert = support::parse_json(received[0].body)["alerts"][0];
    // The unknown field "x" is dropped and an empty "resource" is added, so an alert leaves in a
    // fixed shape.
    EXPECT_EQ(alert, Json({{"alert_id", "a0"}, {"resource", ""}})) << "no tenant, only the alert fields";
    EXPECT_EQ(queued(), 0);
}

// A batch is frozen in the store before it is sent. When the reply cannot be trusted to be about
// this batch, both the rows and the frozen text stay, so the server can recognise the repeat by
// its label.
TEST_F(FlushTest, AnAcknowledgementThatFailsKeepsTheBatchForAByteIdenticalResend) {
    queue("event", {{"event_id", "e1"}});
    script({status(200, R"({"batch_id": "other"})")});
    try {
        client().flush(log);
        FAIL();
    } catch (const UplinkError& error) {
        EXPECT_STREQ(error.what(), "/v1/ingest/events: the reply is for batch 'other', not ours; kept the batch");
    }
    EXPECT_EQ(queued(), 1);
    ASSERT_TRUE(log.meta("inflight:event").has_value());
    // Rows queued meanwhile do not change the batch.
    queue("event", {{"event_id", "e2"}});
    // This flush sends two requests: first the frozen batch with e1 alone, then a new one with e2.
    client().flush(log);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].body, received[0].body);
    EXPECT_EQ(received[1].headers.at("X-Quelt-Batch"), received[0].headers.at("X-Quelt-Batch"));
    EXPECT_NE(received[2].body, received[0].body);
    EXPECT_EQ(queued(), 0);
}

TEST_F(FlushTest, RefusedRecordsAreKeptWithTheirReason) {
    queue("event", {{"event_id", "e1"}});
    queue("event", {{"event_id", "e2"}});
    queue("event", {{"event_id", "e3"}});
    // The reply is written for a batch of exactly three records: two accepted and one refused make
    // up the three received.
    otherwise = [](const httplib::Request& req, httplib::Response& res) {
        Json body = support::parse_json(req.body);
        Json ack = {{"batch_id", body["batch_id"]}, {"received", 3}, {"accepted", 2}, {"duplicates", 0},
                    {"rejected", Json::array({{{"index", 1}, {"reason", "bad event"}}})}};
        res.set_content(ack.dump(), "application/json");
    };
    Json sent = client().flush(log);
    // The count of sent events holds the accepted ones only; the refused record is reported
    // separately.
    EXPECT_EQ(sent, Json({{"event", 2}, {"workflow", 0}, {"alert", 0}, {"rejected", 1}}));
    EXPECT_EQ(queued(), 0);
    std::vector<sqlite::Row> kept = log.read_all("SELECT * FROM rejected");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text("reason"), "bad event");
    // Index 1 is the second record of the batch, counted from zero, so e2 is the one set aside.
    // Its body is kept next to the reason.
    EXPECT_NE(kept[0].text("body")->find("\"e2\""), std::string::npos);
    EXPECT_EQ(log.meta("inflight:event"), std::nullopt);
}

TEST_F(FlushTest, RowsThatCannotBeDecodedAreQuarantined) {
    // Three of these are valid JSON, but not objects, and are treated like the broken ones: a
    // record has to be an object.
    for (const char* body : {"", "null", "[]", "{", "42"}) queue_text("event", std::string(body));
    Json sent = client().flush(log);
    EXPECT_EQ(sent, Json({{"event", 0}, {"workflow", 0}, {"alert", 0}, {"quarantined", 5}}));
    // With all rows set aside there is nothing to send, and no empty batch goes out.
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(queued(), 0);
    std::vector<sqlite::Row> kept = log.read_all("SELECT * FROM rejected ORDER BY id");
    ASSERT_EQ(kept.size(), 5u);
    for (const sqlite::Row& row : kept) {
        EXPECT_EQ(row.text("reason"), "corrupt outbox row (not valid JSON); quarantined locally, not sent");
        // The mark tells rows set aside on this computer from records the server refused.
        EXPECT_EQ(row.integer("local"), 1);
    }
    EXPECT_EQ(log.meta("inflight:event"), std::nullopt);
    // "{}" is a record: it goes out holding only the tenant.
    queue_text("event", std::string("{}"));
    client().flush(log);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].body.find(R"("events":[{"tenant_id":"t-17"}])"), std::string::npos) << received[0].body;
}

TEST_F(FlushTest, DamagedOrForeignInFlightRecordsAreDroppedAndTheRowsFrozenAgain) {
    const std::int64_t row = queue("event", {{"event_id", "e1"}});
    // In order: no JSON; a batch label that is a number; a group without rows; one group for a
    // payload with no events; a payload that is a list; and a sound record that belongs to another
    // tenant.
    const std::vector<std::string> damaged = {
        "not json",
        R"({"owner":"t-17/c-0042/1","batch":5,"groups":[[1]],"payload":"{}"})",
        R"({"owner":"t-17/c-0042/1","batch":"b","groups":[[]],"payload":"{}"})",
        R"({"owner":"t-17/c-0042/1","batch":"b","groups":[[1]],"payload":"{\"events\":[]}"})",
        R"({"owner":"t-17/c-0042/1","batch":"b","groups":[[1]],"payload":"[1]"})",
        R"({"owner":"t-99/c-1/1","batch":"b","groups":[[1]],"payload":"{\"events\":[{}]}"})",
    };
    for (const std::string& stored : damaged) {
        log.set_meta("inflight:event", stored);
        // KINDS[2] is the event kind, in keeping with the order in which a flush sends them. A
        // record that cannot be used is deleted as it is read, so it does not block the kind for
        // good.
        EXPECT_EQ(client().frozen(log, KINDS[2]), std::nullopt) << stored;
        EXPECT_EQ(log.meta("inflight:event"), std::nullopt) << stored;
    }
    // Another enrolment of the same tenant: re-owned when one of its rows is ours, with the same bytes.
    const std::string batch = "c-0042:" + std::to_string(row) + "-" + std::to_string(row) + ":x";
    const std::string payload = R"({"batch_id":")" + batch + R"(","events":[{"event_id":"e1"}]})";
    // Each inner list of "groups" holds the row ids behind one record of the payload, so a single
    // event needs a single group. Only the generation in the owner differs from the current one.
    Json earlier = {{"owner", "t-17/c-0042/0"}, {"batch", batch}, {"groups", {{row}}}, {"payload", payload}};
    log.set_meta("inflight:event", wire_json(earlier));
    std::optional<Json> taken = client().frozen(log, KINDS[2]);
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken)["owner"], "t-17/c-0042/1");
    // The payload is not rebuilt for the new owner: the event still lacks the tenant_id that a
    // fresh batch would have. The changed owner is written back to the store.
    EXPECT_EQ((*taken)["payload"], payload);
    EXPECT_EQ(log.meta("inflight:event"), wire_json(*taken));
    client().flush(log);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, payload);
    // None of its rows ours: dropped.
    earlier["groups"] = {{row + 100}};
    log.set_meta("inflight:event", wire_json(earlier));
    EXPECT_EQ(client().frozen(log, KINDS[2]), std::nullopt);
    EXPECT_EQ(log.meta("inflight:event"), std::nullopt);
}

// The owner is checked before anything is frozen or sent. The result is marked "stale" instead of
// an exception, and the row stays for its owner.
TEST_F(FlushTest, AnOwnerNoLongerCurrentStopsTheFlushWithoutFailures) {
    queue("event", {{"event_id", "e1"}});
    device::remove();
    EXPECT_EQ(client().flush(log), Json({{"event", 0}, {"workflow", 0}, {"alert", 0}, {"stale", true}}));
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(queued(), 1);
}

TEST_F(FlushTest, FailuresOfKindsAreGatheredAndARefusalEndsTheFlush) {
    queue("alert", {{"alert_id", "a"}});
    queue("event", {{"event_id", "e"}});
    // Alerts go first, so they receive the 500. The events that follow get the normal
    // acknowledgement, and the error is thrown only after the other kinds had their turn.
    script({status(500, "down")});
    try {
        client().flush(log);
        FAIL();
    } catch (const AuthFailing&) {
        FAIL();
    } catch (const UplinkError& error) {
        EXPECT_STREQ(error.what(), "/v1/alerts returned 500: down");
    }
    EXPECT_EQ(queued(), 1) << "the events went, the alert waits";
    // The waiting alert meets the refusal first. A 401 would meet the other kinds as well, so the
    // flush ends there and the last request seen is the alert, not the new event.
    script({status(401, R"({"reason": "unauthenticated"})")});
    queue("event", {{"event_id", "e2"}});
    EXPECT_THROW(client().flush(log), AuthFailing);
    EXPECT_EQ(received.back().target, "/v1/alerts");
}

TEST(Acknowledgements, AreCheckedBeforeAnythingIsRecorded) {
    const std::string batch = "c:1-3:h";
    // Starts from a complete, correct reply for three records and replaces the members given, so
    // each case below differs only in what it names.
    auto ack = [&](Json extra) {
        Json reply = {{"batch_id", batch}, {"received", 3}, {"accepted", 3}, {"duplicates", 0}, {"rejected", Json::array()}};
        for (auto member = extra.begin(); member != extra.end(); ++member) reply[member.key()] = member.value();
        return reply.dump();
    };
    EXPECT_EQ(acknowledged("/v1/ingest/events", ack({}), batch, 3), Refusals{});
    // The reason for a refused record is its "reason", or "detail" when that is empty, or the word
    // "rejected" when both are missing. A reason that is a number is kept as text.
    EXPECT_EQ(acknowledged("/v1/ingest/events",
                           ack({{"accepted", 2}, {"rejected", Json::array({{{"index", 1}, {"reason", ""}, {"detail", "d"}}})}}),
                           batch, 3),
              (Refusals{{1, "d"}}));
    EXPECT_EQ(acknowledged("/v1/alerts", ack({{"accepted", 1}, {"rejected", Json::array({{{"index", 0}}, {{"index", 2}, {"reason", 5}}})}}),
                           batch, 3),
              (Refusals{{0, "rejected"}, {2, "5"}}));
    // A reason of 5000 characters is cut to 1000, which bounds what is stored for a refused
    // record.
    EXPECT_EQ(acknowledged("/v1/ingest/events",
                           ack({{"accepted", 2}, {"rejected", Json::array({{{"index", 0}, {"reason", std::string(5000, 'r')}}})}}),
                           batch, 3)[0].second.size(),
              1000u);
    Json no_duplicates = support::parse_json(ack({}));
    // Alerts may leave out "duplicates". The same reply for events is incomplete, as the list
    // below shows.
    no_duplicates.erase("duplicates");
    EXPECT_EQ(acknowledged("/v1/alerts", no_duplicates.dump(), batch, 3), Refusals{});

    const std::string head = "/v1/ingest/events: ";
    // The checks go from the outside in: JSON, object, batch, types of the counts, number read,
    // each rejection, and last the sum. Counts must be integers, so 3.0 and true fail. Indexes run
    // from 0 to 2 for three records. Index 1 given twice would make the sum right (1 + 2 = 3), so
    // repeats are refused on their own; 2 + 2 + 1 is 5 and fails the sum.
    const std::vector<std::pair<std::string, std::string>> failing = {
        {"", "the reply is not JSON; kept the batch"},
        {"plain text", "the reply is not JSON; kept the batch"},
        {"[]", "the reply is not an object; kept the batch"},
        {ack({{"batch_id", "other"}}), "the reply is for batch 'other', not ours; kept the batch"},
        {no_duplicates.dump(), "incomplete acknowledgement "},
        {ack({{"duplicates", nullptr}}), "incomplete acknowledgement "},
        {ack({{"received", 3.0}}), "incomplete acknowledgement "},
        {ack({{"received", true}}), "incomplete acknowledgement "},
        {ack({{"rejected", Json::object()}}), "incomplete acknowledgement "},
        {ack({{"received", 2}}), "Quelt read 2 of 3 records; kept the batch"},
        {ack({{"rejected", Json::array({{{"index", 3}}})}}), "malformed rejection "},
        {ack({{"rejected", Json::array({{{"index", -1}}})}}), "malformed rejection "},
        {ack({{"rejected", Json::array({{{"index", "1"}}})}}), "malformed rejection "},
        {ack({{"rejected", Json::array({"x"})}}), "malformed rejection 'x'; kept the batch"},
        {ack({{"accepted", 1}, {"rejected", Json::array({{{"index", 1}}, {{"index", 1}}})}}), "malformed rejection "},
        {ack({{"accepted", 2}, {"duplicates", 2}, {"rejected", Json::array({{{"index", 0}}})}}),
         "2 accepted + 2 duplicates + 1 rejected is not 3; kept the batch"},
    };
    // Only the start of each message is compared, because some of them go on to quote the reply.
    for (const auto& [body, message] : failing) {
        try {
            acknowledged("/v1/ingest/events", body, batch, 3);
            FAIL() << body;
        } catch (const UplinkError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(head + message)) << error.what();
        }
    }
    try {
        acknowledged("/v1/ingest/events", ack({{"received", 5}}), batch, 6);
        FAIL();
    } catch (const UplinkError& error) {
        EXPECT_STREQ(error.what(), "/v1/ingest/events: Quelt read 5 of 6 records; kept the batch");
    }
}

TEST_F(FlushTest, OptionalEventFieldsFollowThePacksAccepts) {
    const Json event = {{"event_id", "e"}, {"turn", 2}, {"session_state", {{"tz", "UTC"}}}};
    // Clearing the record makes request 0 the one from this flush. The pack file stays between
    // calls, so the case without a pack has to come first.
    auto sent_event = [&](const std::optional<std::string>& pack) {
        if (pack) test_support::write_file(folder.path() / "pack.json", *pack);
        queue("event", event);
        received.clear();
        client().flush(log);
        return support::parse_json(received.at(0).body)["events"][0];
    };
    // Without a pack, both optional fields are held back, and the event carries only what any
    // server takes.
    EXPECT_EQ(sent_event(std::nullopt), Json({{"event_id", "e"}, {"tenant_id", "t-17"}}));
    // "session_state" alone is not enough: its members need their own entries, and with none
    // accepted the whole object is left out. The next case adds "session_state.tz" and it appears.
    // Unknown names are ignored.
    EXPECT_EQ(sent_event(R"({"accepts": ["session_state", "turn", "nonsense"]})"),
              Json({{"event_id", "e"}, {"turn", 2}, {"tenant_id", "t-17"}}));
    EXPECT_EQ(sent_event(R"({"accepts": ["session_state", "session_state.tz"]})"),
              Json({{"event_id", "e"}, {"session_state", {{"tz", "UTC"}}}, {"tenant_id", "t-17"}}));
    // A pack whose "accepts" is no list, or that is no object, counts as accepting nothing
    // optional.
    EXPECT_EQ(sent_event(R"({"accepts": 5})"), Json({{"event_id", "e"}, {"tenant_id", "t-17"}}));
    EXPECT_EQ(sent_event("[1]"), Json({{"event_id", "e"}, {"tenant_id", "t-17"}}));
}

// ---- Device endpoints -----------------------------------------------------------------

TEST_F(UplinkTest, ThePackIsTakenOnlyWithTheServersSignature) {
    const std::string body = R"({"version": "7", "bait_hashes": []})";
    const std::string signature = hk::hmac_sha256_hex(SECRET, body);
    // The first two replies carry no signature and a wrong one. The third is right but in upper
    // case with a trailing space, which is accepted. The last three are signed correctly and
    // differ in their content.
    script({status(200, body), status(200, body, {{"X-Quelt-Signature", "00"}}),
            status(200, body, {{"X-Quelt-Signature", support::upper(signature) + " "}}),
            status(200, R"({"unchanged": true})", {{"X-Quelt-Signature", hk::hmac_sha256_hex(SECRET, R"({"unchanged": true})")}}),
            status(200, "[]", {{"X-Quelt-Signature", hk::hmac_sha256_hex(SECRET, "[]")}}),
            status(200, "", {{"X-Quelt-Signature", hk::hmac_sha256_hex(SECRET, "")}})});
    Uplink uplink = client();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            uplink.pack("");
            FAIL();
        } catch (const UplinkError& error) {
            EXPECT_STREQ(error.what(), "the pack's signature does not verify; kept the old one");
        }
    }
    EXPECT_EQ(uplink.pack("6"), support::parse_json(body));
    // Nothing is returned for an "unchanged" reply, nor for a signed list, while a signed empty
    // body gives an empty object. A caller has to tell these two results apart.
    EXPECT_EQ(uplink.pack("7"), std::nullopt);
    EXPECT_EQ(uplink.pack("7"), std::nullopt);
    EXPECT_EQ(uplink.pack("7"), Json::object());
    EXPECT_EQ(received[0].body, R"({"have": ""})");
    EXPECT_TRUE(received[0].headers.at("X-Quelt-Batch").starts_with("pack-c-0042-"));
    EXPECT_EQ(received[0].refused, std::nullopt);
}

TEST_F(UplinkTest, TheDayViewFallsBackToPostOnlyWhenTheGetIsMissing) {
    // These two codes mean that the server has no such GET, so the date is sent again in the body
    // of a POST to the same endpoint.
    for (int missing : {404, 405}) {
        received.clear();
        script({status(missing, ""), status(200, R"({"date": "2026-10-23"})")});
        EXPECT_EQ(client().today("2026-10-23"), Json({{"date", "2026-10-23"}}));
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].method, "GET");
        EXPECT_EQ(received[0].target, "/v1/device/today?date=2026-10-23");
        EXPECT_EQ(received[1].method, "POST");
        EXPECT_EQ(received[1].body, R"({"date":"2026-10-23"})");
    }
    received.clear();
    // A 500 comes from a server that does have the GET, so there is no second attempt and the
    // error reaches the caller.
    script({status(500, "")});
    EXPECT_THROW(client().today("a b"), UplinkError);
    ASSERT_EQ(received.size(), 1u);
    // The date goes into the query percent-encoded, so a space cannot break the target that is
    // signed and sent.
    EXPECT_EQ(received[0].target, "/v1/device/today?date=a%20b");
    // Only an empty body passes as an empty view. A list or a text that is no JSON raises an error
    // here, unlike in call(), which gives an empty object for both.
    script({status(200, ""), status(200, "[]"), status(200, "nope")});
    EXPECT_EQ(client().today(), Json::object());
    // Without a date there is no query at all, not an empty one.
    EXPECT_EQ(received.back().target, "/v1/device/today");
    try {
        client().today();
        FAIL();
    } catch (const UplinkError& error) {
        EXPECT_STREQ(error.what(), "/v1/device/today: the reply is not an object");
    }
    try {
        client().today();
        FAIL();
    } catch (const UplinkError& error) {
        EXPECT_STREQ(error.what(), "/v1/device/today: the reply is not JSON");
    }
}

TEST_F(UplinkTest, AlertsAcknowledgementsDraftsBacktestsAndTheHeartbeat) {
    // One answer per request in the order of the calls below; the acknowledgement of no alerts
    // must send nothing, or each later answer would reach the wrong call.
    script({status(200, R"({"pack_version": "9", "alerts": [{"id": "a1"}, {"id": ""}, "text", {"title": "x"}]})"),
            status(200, R"({"pack_version": 3})"), status(200, "{}"), status(200, "{}"),
            status(200, R"({"history": []})"), status(200, R"({"history": {"hits": 2}})"), status(200, "{}")});
    Uplink uplink = client();
    // Only objects with a non-empty id are kept: the empty id, the plain text and the item without
    // an id drop out.
    EXPECT_EQ(uplink.alerts(), (std::vector<Json>{{{"id", "a1"}}}));
    EXPECT_EQ(uplink.pack_version, "9");
    EXPECT_TRUE(uplink.alerts().empty());
    // A version that is no string clears the one from the previous reply, rather than leaving "9"
    // standing.
    EXPECT_EQ(uplink.pack_version, std::nullopt);
    uplink.ack({});
    EXPECT_EQ(received.size(), 2u) << "no acknowledgement of no alerts";
    uplink.ack({"a1"});
    EXPECT_EQ(received.back().body, R"({"ids":["a1"]})");
    const std::string token = "ghp_" + std::string(36, 'A');
    uplink.draft_rules("block pushes with " + token, "");
    // The token in the rule's text is redacted before the request is made, so it must not occur
    // anywhere in the body received. An empty second argument leaves its field out.
    EXPECT_EQ(received.back().body.find(token), std::string::npos);
    EXPECT_EQ(received.back().body.find("effect"), std::string::npos);
    // The "history" of the first reply is a list and counts as no result; only an object, as in
    // the second reply, is returned.
    EXPECT_EQ(uplink.backtest_rules(Json::array({{{"name", "r"}, {"pattern", token}}})), Json::object());
    EXPECT_EQ(received.back().body.find(token), std::string::npos) << "rules are redacted before they leave";
    EXPECT_EQ(uplink.backtest_rules(Json::array()), Json({{"hits", 2}}));
    uplink.heartbeat(Json::object());
    // The caller's record was empty: the heartbeat adds the program's version itself.
    EXPECT_EQ(received.back().body, R"({"version":")" + std::string(VERSION) + R"("})");
    EXPECT_TRUE(received.back().headers.at("X-Quelt-Batch").starts_with("hb-c-0042-"));
    // Only strings are redacted. Numbers, booleans, null and the shape of the tree stay as they
    // are, and the key's name alone does not blank the value under it.
    EXPECT_EQ(uplink.redact_tree({{"api_key", {1, true, nullptr, token}}}),
              Json({{"api_key", {1, true, nullptr, uplink.redactor().text(token)}}}));
}

}  // namespace
