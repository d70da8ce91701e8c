// The agent's log and its single-instance lock.
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "quelt_local/agent/agent.h"
#include "quelt_local/base/flock.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local;

// Checks the agent's log rotation, its lock and one forced round, in a temporary data folder named
// through QUELT_HOME. The folder does not exist at first, so the code under test has to create it.
// Calling main with a forced round is tried twice: once with the lock free, then while the test
// itself holds it.
class AgentProcessTest : public ::testing::Test {
protected:
    test_support::TemporaryFolder folder_;
    // Built from folder_ and then handed to data_variable_, so these three members must keep their
    // order: members are initialised from top to bottom.
    fs::path data_ = folder_.path() / "not-yet" / "data";
    test_support::ScopedEnvironment data_variable_{"QUELT_HOME", data_.c_str()};
};

TEST_F(AgentProcessTest, TheLogIsRotatedOnceLargerThanItsLimit) {
    agent::log("first");  // creates the data folder
    const std::string first = test_support::read_file(data_ / "agent.log");
    ASSERT_TRUE(first.ends_with(" first\n")) << first;
    // Compares lengths because the time itself varies: 19 characters of time, a space, the word
    // and a newline make 26.
    EXPECT_EQ(first.size(), std::string("2026-01-01T00:00:00 first\n").size());

    // A file of exactly LOG_MAX bytes is not over the limit, so the next line is appended. The
    // same text plus one byte, further down, is moved to agent.log.1.
    const std::string exactly(agent::LOG_MAX, 'x');
    test_support::write_file(data_ / "agent.log", exactly);
    agent::log("stays");
    EXPECT_FALSE(fs::exists(data_ / "agent.log.1"));
    EXPECT_TRUE(test_support::read_file(data_ / "agent.log").ends_with(" stays\n"));

    // An agent.log.1 already in place shows that rotation replaces it.
    test_support::write_file(data_ / "agent.log.1", "older");
    test_support::write_file(data_ / "agent.log", exactly + "x");
    agent::log("fresh");
    EXPECT_EQ(test_support::read_file(data_ / "agent.log.1"), exactly + "x");
    const std::vector<std::string> lines = support::split_lines(test_support::read_file(data_ / "agent.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" fresh"));
}

TEST_F(AgentProcessTest, TheLockIsTakenOnceAndNamesItsHolder) {
    std::optional<int> held = agent::take_lock();
    ASSERT_TRUE(held);
    EXPECT_EQ(test_support::read_file(data_ / "agent.pid"), std::to_string(::getpid()));
    // Close-on-exec keeps programs the agent starts from inheriting the descriptor and holding the
    // lock after the agent has ended.
    EXPECT_TRUE(::fcntl(*held, F_GETFD) & FD_CLOEXEC);
    // Another open of the lock file is refused while the first holds it.
    fs::remove(data_ / "agent.pid");
    EXPECT_FALSE(agent::take_lock());
    // The file was removed above, so its absence shows that a refused attempt writes no pid.
    EXPECT_FALSE(fs::exists(data_ / "agent.pid"));
    ::close(*held);
    std::optional<int> again = agent::take_lock();
    ASSERT_TRUE(again);
    ::close(*again);
}

class PidWatchingAgent : public agent::Agent {
public:
    bool pid_during_round = false;
    // Runs inside the round, where agent.pid can still be seen; main removes it before returning.
    // The 3 turns up in the printed result.
    std::int64_t git(store::Store&) override {
        pid_during_round = fs::exists(paths::agent_pid_path());
        return 3;
    }
};

TEST_F(AgentProcessTest, OnceRunsOneForcedRoundAndPrintsIt) {
    test_support::ScopedEnvironment no_update{"QUELT_UPDATE_CHECK", "off"};
    PidWatchingAgent watching;
    watching.next["git"] = 1e12;  // forced anyway
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(agent::main(true, &watching), 0);
    // Nobody is signed in here and the update check is off, so even a forced round prints the
    // local steps alone.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "{\"pruned\": 0, \"retired\": 0, \"git\": 3, \"hooks\": {\"claude\": \"none\", \"codex\": \"none\", "
              "\"cursor\": \"none\"}}\n");
    EXPECT_TRUE(watching.pid_during_round);
    EXPECT_FALSE(fs::exists(paths::agent_pid_path()));
    EXPECT_FALSE(fs::exists(paths::agent_log_path()));

    // While another holds the lock: refused, agent.pid untouched, no round.
    flock::FileLock held(paths::agent_lock_path());
    // Stands for the holder's pid; the refused run must neither overwrite nor delete it.
    test_support::write_file(paths::agent_pid_path(), "12345");
    PidWatchingAgent refused;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // An agent that finds another one running still returns 0.
    EXPECT_EQ(agent::main(true, &refused), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quelt agent is already running.\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(refused.pid_during_round);
    EXPECT_EQ(test_support::read_file(paths::agent_pid_path()), "12345");
    EXPECT_TRUE(test_support::read_file(paths::agent_log_path())
                    .ends_with(" quelt agent (pid " + std::to_string(::getpid()) + "): another one holds the lock; exiting\n"));
}

}  // namespace
