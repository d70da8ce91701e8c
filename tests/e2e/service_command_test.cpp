// `quelt service stop|start` through the built binary, with a stand-in
// systemctl first on PATH (nothing reaches the machine's own service manager).
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/helpers.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

class ServiceCommand : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tools_);
        write_file(tools_ / "systemctl", "#!/bin/sh\necho \"$@\" >> \"$TOOL_LOG\"\nexit 0\n");
        fs::permissions(tools_ / "systemctl", fs::perms::owner_all);
    }

    RunResult run(const std::string& action) {
        return run_quelt({"service", action}, "",
                         {"HOME=" + folder_.path().string(), "QUELT_HOME=" + (folder_.path() / "data").string(),
                          "PATH=" + tools_.string() + ":/usr/bin:/bin", "TOOL_LOG=" + log_.string(),
                          // A login with a user session bus, whatever this machine has: the stand-in
                          // systemctl answers for systemd.
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_.path() / "bus").string()});
    }

    TemporaryFolder folder_;
    fs::path tools_ = folder_.path() / "tools";
    fs::path log_ = folder_.path() / "tools.log";
};

TEST_F(ServiceCommand, StopWithNoAgentRunning) {
    RunResult result = run("stop");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "The Quelt background agent is stopped.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(read_file(log_).starts_with("--user stop quelt-agent-")) << read_file(log_);
}

TEST_F(ServiceCommand, StartWithoutARegisteredAgent) {
    RunResult result = run("start");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "quelt: the background agent could not be started (is it installed? `quelt init` installs it).\n");
    EXPECT_FALSE(fs::exists(log_));
}

TEST_F(ServiceCommand, StartARegisteredAgent) {
    fs::path units = folder_.path() / ".config" / "systemd" / "user";
    fs::create_directories(units);
    // The unit name of this data folder, as `stop` reports it to systemctl.
    ASSERT_EQ(run("stop").exit_code, 0);
    std::string unit = read_file(log_).substr(std::string("--user stop ").size());
    unit.pop_back();
    write_file(units / unit, "[Unit]\n");
    RunResult result = run("start");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "The Quelt background agent is started.\n");
}

}  // namespace
