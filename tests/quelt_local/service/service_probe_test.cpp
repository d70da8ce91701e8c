#include <gtest/gtest.h>

#include <filesystem>

#include "agent_stand_in.h"
#include "quelt_local/service/service.h"
#include "test_support/helpers.h"

namespace fs = std::filesystem;
namespace service = quelt_local::service;
using service_test::AgentStandIn;
using service_test::AgentStep;
using test_support::ScopedEnvironment;
using test_support::TemporaryFolder;

namespace {

// folder_ must be declared before data_, whose initializer takes the folder's path.
class Probe : public ::testing::Test {
protected:
    TemporaryFolder folder_;
    ScopedEnvironment data_{"QUELT_HOME", folder_.path().c_str()};
};

TEST_F(Probe, ReadsTheIdOnlyWhileTheLockIsHeld) {
    struct Case {
        std::optional<std::string> pid;
        std::optional<long long> expected;
    };
    // Three answers are told apart: a number, -1 for an agent whose id is missing or unreadable,
    // and no value when the lock is free. Blanks around the number are accepted.
    const Case cases[] = {
        {"4242\n", 4242}, {" 4242 ", 4242}, {"abc", -1}, {"", -1}, {std::nullopt, -1},
    };
    for (const Case& c : cases) {
        // Without this, an id left by the previous case could be read in the case that writes
        // none.
        fs::remove(folder_.path() / "agent.pid");
        AgentStandIn agent(folder_.path(), c.pid);
        EXPECT_EQ(service::running_pid(), c.expected) << c.pid.value_or("(none)");
        EXPECT_TRUE(service::running());
    }
}

TEST_F(Probe, AFreeLockWithAStaleIdMeansNoAgent) {
    test_support::write_file(folder_.path() / "agent.lock", "");
    test_support::write_file(folder_.path() / "agent.pid", "4242");
    EXPECT_EQ(service::running_pid(), std::nullopt);
    EXPECT_FALSE(service::running());
    // A time of 0 checks the present state without waiting.
    EXPECT_TRUE(service::wait_stopped(0));
    EXPECT_FALSE(service::stays_up());
}

TEST_F(Probe, NoDataFolderMeansNoAgentAndNothingIsCreated) {
    fs::path missing = folder_.path() / "missing";
    ScopedEnvironment data("QUELT_HOME", missing.c_str());
    EXPECT_EQ(service::running_pid(), std::nullopt);
    EXPECT_FALSE(service::wait_running(0));
    // Probing must leave the disk as it was, even when the folder is absent.
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Probe, WaitsForAnAgentToLeave) {
    AgentStandIn agent(folder_.path(), "4242", {{.after_ms = 300, .pid = std::nullopt, .leave = true}});
    EXPECT_FALSE(service::wait_stopped(0));
    EXPECT_TRUE(service::wait_stopped(20));
    EXPECT_EQ(service::running_pid(), std::nullopt);
}

TEST_F(Probe, WaitRunningSkipsThePreviousAgentsId) {
    {
        AgentStandIn agent(folder_.path(), "4242");
        EXPECT_TRUE(service::wait_running(0));
        // The second argument is an id to ignore. The lock is held, but by 4242 throughout, so the
        // wait runs out.
        EXPECT_FALSE(service::wait_running(0.5, 4242));
    }
    AgentStandIn replaced(folder_.path(), "4242", {{.after_ms = 300, .pid = "4343"}});
    EXPECT_TRUE(service::wait_running(20, 4242));
    EXPECT_EQ(service::running_pid(), 4343);
}

TEST_F(Probe, StaysUpUnlessTheAgentLeavesOrIsReplaced) {
    {
        AgentStandIn steady(folder_.path(), "4242");
        EXPECT_TRUE(service::stays_up(0));
        EXPECT_TRUE(service::stays_up(0.5));
    }
    {
        AgentStandIn replaced(folder_.path(), "4242", {{.after_ms = 200, .pid = "4343"}});
        // The lock stays held here; the change from 4242 to 4343 is enough to fail.
        EXPECT_FALSE(service::stays_up(20));
    }
    {
        AgentStandIn leaving(folder_.path(), "4242", {{.after_ms = 200, .pid = std::nullopt, .leave = true}});
        EXPECT_FALSE(service::stays_up(20));
    }
    // An unreadable id only asks that the lock stays held.
    AgentStandIn unknown(folder_.path(), "abc", {{.after_ms = 100, .pid = "4343"}});
    // The id changes after 100 ms, well inside the half second, and must not count as a
    // replacement.
    EXPECT_TRUE(service::stays_up(0.5));
}

}  // namespace
