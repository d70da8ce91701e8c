#pragma once
// The product's server as the sign-in tests meet it: an HTTPS server on
// 127.0.0.1 with a trusted test certificate that answers each path from a
// script, records every request and checks the signature of signed ones
// against the secret it knows for their collector. The data folder is a
// fresh temporary folder with the default secret store.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quelt_local/store/store.h"
#include "quelt_local/uplink/signing.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace account_tests {

using support::Json;

struct Received {
    std::string path;
    Json body;
    std::string collector;  // empty for an unsigned request
    bool signature_ok = false;
};

struct Scripted {
    int status = 200;
    std::string body = "{}";
    std::map<std::string, std::string> headers{};
    double delay = 0;  // seconds before the answer
};

class AccountServerTest : public ::testing::Test, protected test_support::HookHome {
protected:
    void SetUp() override {
        quelt_local::uplink::set_clock_offset(0);
        https.routes().Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            std::function<void(const std::string&)> hook;
            Scripted answer;
            {
                std::lock_guard<std::mutex> guard(lock);
                Received seen{request.path, support::parse_json(request.body.empty() ? "{}" : request.body), "", false};
                seen.collector = request.get_header_value("X-Quelt-Collector");
                if (!seen.collector.empty()) {
                    std::map<std::string, std::string> headers(request.headers.begin(), request.headers.end());
                    headers.try_emplace("X-Quelt-Tenant", "");
                    auto secret = secrets.find(seen.collector);
                    // The HTTP library hands a gzip body over decompressed: compress it again as it was signed.
                    const bool gz = request.get_header_value("Content-Encoding") == "gzip";
                    seen.signature_ok =
                        secret != secrets.end() &&
                        !quelt_local::signing::verify(secret->second, headers,
                                                      gz ? quelt_local::uplink::gzip(request.body) : request.body,
                                                      quelt_local::uplink::wall_seconds());
                }
                received.push_back(seen);
                auto queued = script.find(request.path);
                if (queued != script.end() && !queued->second.empty()) {
                    answer = queued->second.front();
                    queued->second.pop_front();
                }
                hook = on_request;
            }
            if (hook) hook(request.path);
            if (answer.delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(answer.delay));
            for (const auto& [name, value] : answer.headers) response.set_header(name, value);
            response.status = answer.status;
            response.set_content(answer.body, "application/json");
        });
        https.start();
    }
    void TearDown() override { quelt_local::uplink::set_clock_offset(0); }

    void answer(const std::string& path, int status, const Json& body) {
        std::lock_guard<std::mutex> guard(lock);
        script[path].push_back({status, body.dump()});
    }
    void answer_scripted(const std::string& path, Scripted scripted) {
        std::lock_guard<std::mutex> guard(lock);
        script[path].push_back(std::move(scripted));
    }
    void answer_raw(const std::string& path, int status, const std::string& body) {
        std::lock_guard<std::mutex> guard(lock);
        script[path].push_back({status, body});
    }
    std::vector<Received> requests() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }
    std::vector<Received> requests_to(const std::string& path) {
        std::vector<Received> out;
        for (const Received& seen : requests())
            if (seen.path == path) out.push_back(seen);
        return out;
    }

    // A device record of this server signing with `secret` (kept in the default store).
    Json identity(const std::string& tenant, const std::string& collector, const std::string& secret,
                  int generation = 1) {
        Json record{{"tenant_id", tenant}, {"collector_id", collector}, {"ingest_url", https.base()},
                    {"generation", generation}};
        quelt_local::device::put_secret(record, secret);
        std::lock_guard<std::mutex> guard(lock);
        secrets[collector] = secret;
        return record;
    }
    // The same, saved as device.json.
    Json signed_in(const std::string& tenant, const std::string& collector, const std::string& secret,
                   int generation = 1) {
        Json record = identity(tenant, collector, secret, generation);
        quelt_local::device::save(record);
        return record;
    }

    test_support::ScopedEnvironment default_store{"QUELT_SECRET_STORE", nullptr};
    test_support::ScopedEnvironment no_server_variable{"QUELT_INGEST_URL", nullptr};
    test_support::TrustedHttpsServer https;
    std::mutex lock;
    std::map<std::string, std::deque<Scripted>> script;
    std::vector<Received> received;
    std::map<std::string, std::string> secrets;
    std::function<void(const std::string& path)> on_request;
};

}  // namespace account_tests
