/*
 * Each POST goes to serve, which checks its signature, records it in sent and answers with the
 * next scripted reply for that path, or through serve_default when none is queued. SetUp starts
 * the server and saves a device record that points at it, so jobs that load the saved device and
 * jobs given client() both arrive here. A test sets the served values or calls script, runs a job,
 * then reads paths or sent_to. Requests are handled on the server's threads, so sent and scripted
 * are shared under lock.
 */
#pragma once
// A stand-in for the product's server on 127.0.0.1 (HTTPS, trusted test
// certificate) for the background agent's network jobs: it checks the
// signature of every request under the test device's secret and serves the
// upload batches, alerts and their acknowledgement, the signed rule pack, the
// rules sync and the heartbeat, each from a script or its default answer.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quelt_local/agent/agent.h"
#include "quelt_local/base/hk.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/uplink/signing.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace agent_tests {

using support::Json;
namespace ql = quelt_local;

inline const std::string DEVICE_SECRET = "agent-s3cret";

// One answer of the server: given the request's JSON body, fills the reply.
using Answer = std::function<void(const Json& body, httplib::Response& res)>;

// The lambda captures the status and the body by value, because it runs later, when the caller's
// strings may be gone.
inline Answer answer_with(int code, const std::string& body) {
    return [code, body](const Json&, httplib::Response& res) {
        res.status = code;
        res.set_content(body, "application/json");
    };
}

// A reply body signed under the device secret, as the rule pack comes.
inline void signed_body(httplib::Response& res, const std::string& body, const std::string& secret = DEVICE_SECRET) {
    // The signature covers the exact bytes of the body, so a caller dumps its JSON once and passes
    // that text here. Dumping again with other spacing would give another signature.
    res.set_header("X-Quelt-Signature", ql::hk::hmac_sha256_hex(secret, body));
    res.set_content(body, "application/json");
}

// HookHome supplies the folder and the settings writer that derived tests use to place files for
// the code under test.
class AgentServerTest : public ::testing::Test, protected test_support::HookHome {
protected:
    struct Sent {
        std::string path;
        Json body;
        std::string raw;      // the body as sent
        std::string refused;  // the signature check's complaint; empty when it held
    };

    void SetUp() override {
        // The clock offset belongs to the whole process and not to one Uplink. It is reset before
        // and after each test, so that no test signs with an offset left by another.
        ql::uplink::set_clock_offset(0);
        // The pattern takes every POST path, so a call to an unexpected endpoint also shows up in
        // paths() instead of being lost as a 404.
        https.routes().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        https.start();
        // Saved after the start, because the record holds https.base() as its ingest_url.
        ql::device::save(record());
    }
    void TearDown() override { ql::uplink::set_clock_offset(0); }

    // The secret sits in the record itself, under the "file" secret store. Tests copy this record
    // and change one member to get a revoked, unreachable or secretless device.
    Json record() const {
        return Json{{"tenant_id", "t-17"},      {"collector_id", "c-0042"},        {"generation", 1},
                    {"ingest_url", https.base()}, {"secret_store", "file"}, {"secret", DEVICE_SECRET}};
    }
    // Built from a fresh record() and not from the saved device, so a test that saves a changed
    // record does not change this client.
    ql::uplink::Uplink client() const { return ql::uplink::Uplink(record(), DEVICE_SECRET); }

    // Answers for one path queue up and serve one request each, in order. After the last one the
    // path goes back to its default answer.
    void script(const std::string& path, Answer answer) {
        std::lock_guard<std::mutex> guard(lock);
        scripted[path].push_back(std::move(answer));
    }
    std::vector<std::string> paths() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        for (const Sent& one : sent) out.push_back(one.path);
        return out;
    }
    // Returns copies taken under the lock, so a test can look at them without holding it.
    std::vector<Sent> sent_to(const std::string& path) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Sent> out;
        for (const Sent& one : sent)
            if (one.path == path) out.push_back(one);
        return out;
    }
    // A log that does not exist reads as empty text, which lets a test compare with "" to show
    // that nothing was logged.
    std::string agent_log() const {
        std::error_code missing;
        const auto path = ql::paths::agent_log_path();
        return std::filesystem::exists(path, missing) ? test_support::read_file(path) : std::string();
    }
    // Whether agent.log holds a line ending with `text`.
    bool logged(const std::string& text) const { return agent_log().find(" " + text + "\n") != std::string::npos; }

    test_support::TrustedHttpsServer https;
    // Guards sent and scripted, and the served values while a default answer reads them. Tests
    // assign the served values between job runs.
    std::mutex lock;
    std::vector<Sent> sent;
    std::map<std::string, std::deque<Answer>> scripted;
    // What the default answers serve.
    Json served_alerts = Json::array();
    // Null leaves pack_version out of the alerts reply. Other values go out as they are, even a
    // number, so tests can send a hint of the wrong type.
    Json pack_version = nullptr;
    Json pack_reply = Json{{"unchanged", true}};

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        std::map<std::string, std::string> headers(req.headers.begin(), req.headers.end());
        const bool gz = req.get_header_value("Content-Encoding") == "gzip";
        // The sender signs the bytes it puts on the wire, but req.body is already unpacked here. A
        // gzip body is therefore packed again with the uplink's own function, which must give the
        // same bytes for the same input.
        std::optional<std::string> refused =
            ql::signing::verify(DEVICE_SECRET, headers, gz ? ql::uplink::gzip(req.body) : req.body,
                                ql::uplink::wall_seconds());
        Json body = support::parse_json(req.body.empty() ? "null" : req.body);
        Answer answer;
        {
            // The lock covers only the recording and the choice of answer. serve_default takes the
            // same mutex, which is not recursive, so holding it any longer would deadlock.
            std::lock_guard<std::mutex> guard(lock);
            sent.push_back({req.path, body, req.body, refused.value_or("")});
            auto found = scripted.find(req.path);
            if (found != scripted.end() && !found->second.empty()) {
                answer = std::move(found->second.front());
                found->second.pop_front();
            }
        }
        // By now the request is recorded with its complaint, and it has used up a scripted answer
        // if one was queued.
        if (refused) {
            res.status = 400;
            return;
        }
        if (answer) return answer(body, res);
        serve_default(req.path, body, res);
    }

    void serve_default(const std::string& path, const Json& body, httplib::Response& res) {
        std::lock_guard<std::mutex> guard(lock);
        if (path == "/v1/ingest/events" || path == "/v1/workflow-events" || path == "/v1/alerts") {
            const std::string list = path == "/v1/alerts" ? "alerts" : "events";
            // Every item counts as accepted: a batch of two events answers received 2, accepted 2
            // and nothing rejected.
            const std::size_t count = body[list].size();
            res.set_content(Json{{"batch_id", body["batch_id"]},
                                 {"received", count},
                                 {"accepted", count},
                                 {"duplicates", 0},
                                 {"rejected", Json::array()}}
                                .dump(),
                            "application/json");
        } else if (path == "/v1/device/alerts") {
            Json reply = {{"alerts", served_alerts}};
            if (!pack_version.is_null()) reply["pack_version"] = pack_version;
            res.set_content(reply.dump(), "application/json");
        } else if (path == "/v1/device/pack") {
            signed_body(res, pack_reply.dump());
        } else if (path == "/v1/device/rules/sync") {
            Json results = Json::array();
            // One result for each op sent, all applied at revision 10.
            for (std::size_t i = 0; i < body["ops"].size(); ++i) results.push_back(Json{{"status", "applied"}, {"rev", 10}});
            res.set_content(Json{{"results", results}}.dump(), "application/json");
        } else {
            res.set_content("{}", "application/json");
        }
    }
};

}  // namespace agent_tests
