// The removal the server orders for a revoked device, with a stand-in
// systemctl first on PATH (nothing reaches the machine's service manager).
#include <gtest/gtest.h>

#include <filesystem>

#include "quelt_local/base/paths.h"
#include "quelt_local/farewell/removal.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/install/install.h"
#include "quelt_local/service/service.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local;
using support::Json;
using test_support::ScopedEnvironment;

// Points each path and variable the code under test reads at one temporary folder, so a test can
// order a removal and then look at what is left. The members are initialised in the order they are
// declared: the paths are built from folder_, and the scoped variables take their text from those
// paths, so moving one above its source would read an unbuilt member.
class RemovalTest : public ::testing::Test {
protected:
    using Out = farewell::Out;

    void SetUp() override {
        fs::create_directories(tools_);
        // The stub succeeds at whatever it is asked and appends its arguments to the file named by
        // TOOL_LOG, so that file exists only once a service command has run.
        test_support::write_file(tools_ / "systemctl", "#!/bin/sh\necho \"systemctl $*\" >> \"$TOOL_LOG\"\nexit 0\n");
        // Without the execute bit the search along PATH would pass over the stub and go on to a
        // systemctl in /usr/bin.
        fs::permissions(tools_ / "systemctl", fs::perms::owner_all);
        fs::create_directories(data_);
    }
    // Signed in, with the program's hooks in Claude Code, a rules file, a pack, the local log and agent.log.
    void installed() {
        Json record{{"tenant_id", "u-1"}, {"collector_id", "c-1"}, {"generation", 1}};
        device::put_secret(record, "s-1");
        device::save(record);
        // The callback builds the hook command for one agent; for "claude" it gives
        // "/opt/quelt/bin/quelt hook claude".
        std::vector<install::Change> plan = install::plan_install(
            {"claude"}, [](std::string_view agent) { return "/opt/quelt/bin/quelt hook " + std::string(agent); });
        install::apply_install(plan);
        ASSERT_TRUE(install::installed("claude"));
        // Only the presence of these files matters to the tests, so one byte of content is enough.
        for (const fs::path& file : {fs::path(paths::rules_file()), paths::pack_path(), paths::db_path(),
                                     paths::agent_log_path()})
            test_support::write_file(file, "x");
    }
    // The returned function holds this fixture's pointer and adds to lines, so it must not be kept
    // beyond the test.
    Out collect() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    test_support::TemporaryFolder folder_;
    fs::path home_ = folder_.path() / "home";
    fs::path data_ = folder_.path() / "data";
    fs::path tools_ = folder_.path() / "tools";
    fs::path tool_log_ = folder_.path() / "tools.log";
    std::string path_ = tools_.string() + ":/usr/bin:/bin";
    ScopedEnvironment home_variable_{"HOME", home_.c_str()};
    ScopedEnvironment data_variable_{"QUELT_HOME", data_.c_str()};
    ScopedEnvironment path_variable_{"PATH", path_.c_str()};
    ScopedEnvironment log_variable_{"TOOL_LOG", tool_log_.c_str()};
    ScopedEnvironment default_store_{"QUELT_SECRET_STORE", nullptr};
    std::vector<std::string> lines;
};

TEST_F(RemovalTest, NoRemovalOrderDoesNothing) {
    installed();
    // The first flag orders the removal and the second asks for the logs to go too. The second
    // means nothing alone, so {false, true} must do as little as {false, false}.
    for (const uplink::Farewell& order : {uplink::Farewell{false, false}, uplink::Farewell{false, true}}) {
        EXPECT_EQ(farewell::act(order, collect()), farewell::Removal{});
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(farewell::stood_down());
    EXPECT_TRUE(install::installed("claude"));
    EXPECT_TRUE(device::load());
    EXPECT_TRUE(fs::exists(paths::db_path()));
    EXPECT_FALSE(fs::exists(tool_log_));
}

TEST_F(RemovalTest, RemovalKeepingTheLogs) {
    installed();
    // Installed after the environment is set, so that the unit is written under the temporary
    // home; its path is kept to check that the removal deletes it.
    fs::path unit = service::install(false);
    farewell::Removal done = farewell::act({true, false}, collect());
    EXPECT_EQ(done, (farewell::Removal{1, 0, true}));
    EXPECT_EQ(lines, std::vector<std::string>{"farewell: Quelt was removed from this laptop on the dashboard: 1 "
                                              "agent(s) unhooked, its rules deleted, logs kept"});
    EXPECT_TRUE(farewell::stood_down());
    EXPECT_EQ(support::parse_json(test_support::read_file(data_ / "removed"))["why"], "farewell");
    EXPECT_FALSE(install::installed("claude"));
    EXPECT_FALSE(device::load());
    EXPECT_FALSE(fs::exists(data_ / "device.json"));
    for (const fs::path& file : farewell::account_files()) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(paths::db_path()));
    EXPECT_TRUE(fs::exists(paths::agent_log_path()));
    EXPECT_FALSE(fs::exists(unit));
}

TEST_F(RemovalTest, RemovalWithTheLogsAndAFailingHookRemoval) {
    installed();
    // An install record that cannot be written makes the hook removal fail.
    fs::remove(data_ / "state.json");
    // A folder at this path cannot be written as a file. The file had to be removed first, because
    // create_directories fails where something other than a folder exists.
    fs::create_directories(data_ / "state.json");
    farewell::Removal done = farewell::act({true, true}, collect());
    // The failed unhooking leaves the first count at 0 but does not stop the rest. Two logs are
    // counted because installed() wrote just the database and agent.log; the other names in
    // log_files() are missing and add nothing.
    EXPECT_EQ(done, (farewell::Removal{0, 2, false}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("farewell: removing hooks: ")) << lines[0];
    EXPECT_EQ(lines[1], "farewell: Quelt was removed from this laptop on the dashboard: 0 agent(s) unhooked, its "
                        "rules deleted, 2 log file(s) deleted");
    EXPECT_FALSE(fs::exists(paths::db_path()));
    EXPECT_FALSE(fs::exists(paths::agent_log_path()));
    EXPECT_FALSE(device::load());
}

TEST_F(RemovalTest, DeletingFilesSkipsMissingOnesAndReportsTheRest) {
    test_support::write_file(data_ / "a", "x");
    fs::create_directories(data_ / "folder");
    std::vector<fs::path> deleted =
        farewell::delete_files({data_ / "missing", data_ / "folder", data_ / "a"}, collect());
    EXPECT_EQ(deleted, std::vector<fs::path>{data_ / "a"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("  could not delete " + (data_ / "folder").string() + ": ")) << lines[0];
    EXPECT_TRUE(fs::exists(data_ / "folder"));
    const std::vector<fs::path> logs = farewell::log_files();
    // The positions checked below fix the order of the list as well as its content: the database's
    // write-ahead log is second and the rotated agent log is last.
    EXPECT_EQ(logs.size(), 5u);
    EXPECT_EQ(logs[1], data_ / "local.db-wal");
    EXPECT_EQ(logs[4], data_ / "agent.log.1");
    EXPECT_EQ(farewell::account_files()[2], data_ / "rules.json.tmp");
}

}  // namespace
