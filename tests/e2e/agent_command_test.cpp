// `quelt agent` through the built binary: one agent per data folder, its
// orderly stop on SIGTERM, its log, and `quelt agent --once`.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <sys/wait.h>

#include "quelt_local/base/hk.h"
#include "quelt_local/service/service.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

class AgentCommand : public ::testing::Test {
protected:
    std::vector<std::string> environment() const {
        return {"QUELT_HOME=" + data_.string(), "HOME=" + folder_.path().string(), "QUELT_UPDATE_CHECK=off",
                "QUELT_NOTIFY=off", "PATH=/nonexistent"};
    }
    // Starts `quelt agent` as a child that runs on its own; its process id.
    // No terminal (as a service manager starts it): the agent runs in this very process.
    pid_t start_agent() const {
        const pid_t child = start_quelt({"agent"}, environment());
        EXPECT_GT(child, 0);
        return child;
    }
    // Waits (at most about ten seconds) until `ready` holds.
    static bool wait_for(const std::function<bool()>& ready) {
        for (int step = 0; step < 200; ++step) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ready();
    }
    std::vector<std::string> log_lines() const {
        if (!fs::exists(data_ / "agent.log")) return {};
        std::vector<std::string> lines;
        // Each line: the local time to the second, a blank, the message.
        for (const std::string& line : support::split_lines(read_file(data_ / "agent.log"))) {
            EXPECT_GT(line.size(), 20u);
            EXPECT_EQ(line[10], 'T') << line;
            EXPECT_EQ(line[19], ' ') << line;
            lines.push_back(line.substr(20));
        }
        return lines;
    }

    TemporaryFolder folder_;
    fs::path data_ = folder_.path() / "data";
    ScopedEnvironment data_variable_{"QUELT_HOME", data_.c_str()};
};

TEST_F(AgentCommand, OneAgentRunsUntilSigterm) {
    const pid_t child = start_agent();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_for([] { return quelt_local::service::running_pid().has_value(); }));
    EXPECT_EQ(quelt_local::service::running_pid(), static_cast<long long>(child));

    RunResult second = run_quelt({"agent"}, "", environment());
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.err, "quelt agent is already running.\n");
    EXPECT_EQ(quelt_local::service::running_pid(), static_cast<long long>(child));

    ASSERT_TRUE(wait_for([&] {
        std::vector<std::string> lines = log_lines();
        return std::find(lines.begin(), lines.end(), "quelt agent started (pid " + std::to_string(child) + ")") !=
               lines.end();
    }));
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(data_ / "agent.pid"));
    EXPECT_TRUE(fs::exists(data_ / "agent.lock"));
    EXPECT_FALSE(quelt_local::service::running_pid());

    const std::string id = std::to_string(child);
    std::vector<std::string> mine;
    for (const std::string& line : log_lines())
        if (line.find("(pid " + id) != std::string::npos || line.find("pid " + id + ")") != std::string::npos ||
            line.starts_with("quelt agent got") || line == "quelt agent stopped")
            mine.push_back(line);
    EXPECT_EQ(mine, (std::vector<std::string>{
                        "quelt agent starting (pid " + id + ", linux, no console)",
                        "quelt agent started (pid " + id + ")",
                        "quelt agent got SIGTERM; stopping",
                        "quelt agent stopped",
                        "quelt agent exiting (pid " + id + ")",
                    }));
    bool refused = false;
    for (const std::string& line : log_lines())
        refused = refused || (line.ends_with("): another one holds the lock; exiting") &&
                              line.starts_with("quelt agent (pid "));
    EXPECT_TRUE(refused);
}

TEST_F(AgentCommand, StartedAtATerminalItLeavesIt) {
    // The command gives the terminal back at once and says where the agent runs.
    const RunResult started = run_quelt_at_terminal({"agent"}, "", environment());
    EXPECT_EQ(started.exit_code, 0);
    EXPECT_EQ(started.err, "");
    const std::optional<long long> pid = quelt_local::service::running_pid();
    ASSERT_TRUE(pid.has_value());
    const std::string id = std::to_string(*pid);
    EXPECT_EQ(started.out, "quelt agent is running in the background (pid " + id + "); it logs to " +
                               (data_ / "agent.log").string() + ". `kill " + id + "` stops it.\n");
    EXPECT_EQ(::getsid(static_cast<pid_t>(*pid)), static_cast<pid_t>(*pid));  // a session of its own

    const RunResult second = run_quelt_at_terminal({"agent"}, "", environment());
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "quelt agent is already running.\n");
    EXPECT_EQ(quelt_local::service::running_pid(), pid);

    ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGTERM), 0);
    EXPECT_TRUE(wait_for([&] { return !fs::exists(data_ / "agent.pid"); }));
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "quelt agent: left its terminal"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "quelt agent started (pid " + id + ")"), lines.end());
}

TEST_F(AgentCommand, AFailingRoundIsLoggedAndTheAgentGoesOn) {
    // A folder where the local log should be: every round fails to open it.
    fs::create_directories(data_ / "local.db");
    const pid_t child = start_agent();
    ASSERT_GT(child, 0);
    auto failed_rounds = [&] {
        int count = 0;
        for (const std::string& line : log_lines()) count += line.starts_with("round failed: ") ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(wait_for([&] { return failed_rounds() >= 1; }));
    EXPECT_TRUE(quelt_local::service::running_pid().has_value());
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "quelt agent stopped"), lines.end());
}

TEST_F(AgentCommand, OnceSignedOutPrintsTheLocalSteps) {
    RunResult once = run_quelt({"agent", "--once"}, "", environment());
    EXPECT_EQ(once.exit_code, 0) << once.err;
    EXPECT_EQ(once.out,
              "{\"pruned\": 0, \"retired\": 0, \"git\": 0, \"hooks\": {\"claude\": \"none\", \"codex\": \"none\", "
              "\"cursor\": \"none\"}}\n");
    for (const std::string& line : log_lines()) EXPECT_FALSE(line.starts_with("quelt agent")) << line;
    EXPECT_FALSE(fs::exists(data_ / "agent.pid"));
    EXPECT_TRUE(fs::exists(data_ / "local.db"));
}

TEST_F(AgentCommand, OnceSignedInRunsTheNetworkJobsAgainstTheServer) {
    TrustedHttpsServer server;
    std::vector<std::string> paths;
    std::mutex paths_lock;
    const std::string secret = "e2e-s3cret";
    server.routes().Post(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> guard(paths_lock);
            paths.push_back(req.path);
        }
        if (req.path == "/v1/device/pack") {
            const std::string body = R"({"version": "v1", "bait_hashes": ["h"]})";
            res.set_header("X-Quelt-Signature", quelt_local::hk::hmac_sha256_hex(secret, body));
            res.set_content(body, "application/json");
            return;
        }
        res.set_content(req.path == "/v1/device/alerts" ? R"({"alerts": []})" : "{}", "application/json");
    });
    server.start();
    quelt_local::device::save(support::Json{{"tenant_id", "t-1"}, {"collector_id", "c-1"}, {"generation", 1},
                                            {"ingest_url", server.base()}, {"secret_store", "file"},
                                            {"secret", secret}});
    std::vector<std::string> variables = environment();
    for (const std::string& entry : server.trust_environment()) variables.push_back(entry);

    RunResult once = run_quelt({"agent", "--once"}, "", variables);
    EXPECT_EQ(once.exit_code, 0) << once.err;
    const support::Json result = support::parse_json(once.out);
    EXPECT_EQ(result["upload"], support::Json::object()) << once.out;
    EXPECT_EQ(result["rules"], support::Json::object());
    EXPECT_EQ(result["alerts"], 0);
    EXPECT_EQ(result["pack"], "v1");
    EXPECT_EQ(result["heartbeat"]["agents_installed"], support::Json::array());
    EXPECT_EQ(result["heartbeat"]["inventory"], nullptr);
    EXPECT_EQ(paths, (std::vector<std::string>{"/v1/device/alerts", "/v1/device/pack", "/v1/collectors/heartbeat"}));
    EXPECT_EQ(read_file(data_ / "pack.json"), R"({"version": "v1", "bait_hashes": ["h"]})");
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pack v1: 1 bait hashes"), lines.end());
}

}  // namespace
