/*
 * Runs the install, start, stop and uninstall calls of the service code for systemd, launchd and
 * Task Scheduler, and checks the files they write and the command lines they issue. No real
 * service manager is reached: the fixture puts one shell script under four tool names at the front
 * of PATH, and the script logs how it was called. A test makes its service calls and then compares
 * calls(), the log read back, with the expected lines in order. The log grows over a whole test,
 * so a later comparison includes earlier calls unless the test removes the file. Failures are
 * staged by naming one complete command line, and running agents are played by a forked child that
 * holds the lock.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "agent_stand_in.h"
#include "quelt_local/service/service.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace fs = std::filesystem;
namespace service = quelt_local::service;
using test_support::ScopedEnvironment;
using test_support::TemporaryFolder;

namespace {

// Stand-ins for systemctl, launchctl, schtasks and taskkill, first on PATH:
// each appends its name and arguments as one line to $TOOL_LOG and exits with
// $FAIL_STATUS when those words are $FAIL_ON.
constexpr std::string_view STAND_IN = R"(#!/bin/sh
line=$(basename "$0")
for word in "$@"; do line="$line $word"; done
printf '%s\n' "$line" >> "$TOOL_LOG"
if [ "$line" = "$FAIL_ON" ]; then exit "${FAIL_STATUS:-1}"; fi
exit 0
)";

// Home, data folder, PATH and log all point into one temporary folder for the length of a test.
// The environment guards are members, so the variables are in place before SetUp runs, while the
// tools themselves are written only in SetUp.
class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tools_);
        for (const char* tool : {"systemctl", "launchctl", "schtasks", "taskkill"}) {
            test_support::write_file(tools_ / tool, std::string(STAND_IN));
            fs::permissions(tools_ / tool, fs::perms::owner_all);
        }
    }

    // The tool lines written so far.
    std::vector<std::string> calls() const {
        // The log comes into being with the first tool call, so a missing file means that nothing
        // ran.
        if (!fs::exists(log_)) return {};
        return support::split_lines(test_support::read_file(log_));
    }

    // Makes one command line fail with `status` from now on, replacing the line chosen before. The
    // script compares the whole line, so `line` must hold the tool name and its arguments joined
    // by single spaces; a prefix matches nothing.
    void fail_on(const std::string& line, const char* status = "1") {
        // The earlier values go first: each puts back what it found.
        fail_status_.reset();
        fail_line_.reset();
        fail_on_.emplace(line);
        // Assigning over a guard that is still alive would build the new one first and destroy the
        // old one afterwards, whose restore would then wipe out the value just set. That is why
        // both pointers are emptied above.
        fail_line_ = std::make_unique<ScopedEnvironment>("FAIL_ON", fail_on_->c_str());
        fail_status_ = std::make_unique<ScopedEnvironment>("FAIL_STATUS", status);
    }

    // Members are built in this order and destroyed in reverse. The folder must come before the
    // paths derived from it, and the strings before the guards that receive their c_str(); on the
    // way out the environment is restored before the strings and the folder go.
    TemporaryFolder folder_;
    fs::path home_ = folder_.path() / "home";
    fs::path data_ = folder_.path() / "data";
    fs::path tools_ = folder_.path() / "tools";
    fs::path log_ = folder_.path() / "tools.log";
    // The system folders stay on the path because the script itself calls basename.
    std::string path_ = tools_.string() + ":/usr/bin:/bin";
    ScopedEnvironment home_variable_{"HOME", home_.c_str()};
    ScopedEnvironment data_variable_{"QUELT_HOME", data_.c_str()};
    ScopedEnvironment path_variable_{"PATH", path_.c_str()};
    ScopedEnvironment log_variable_{"TOOL_LOG", log_.c_str()};
    ScopedEnvironment no_ingest_{"QUELT_INGEST_URL", nullptr};
    // Declared before fail_line_, which is built from its characters, so the string also outlives
    // that guard.
    std::optional<std::string> fail_on_;
    std::unique_ptr<ScopedEnvironment> fail_line_;
    std::unique_ptr<ScopedEnvironment> fail_status_;
};

// With false as its first argument, install() writes the definition and leaves the service manager
// alone, so the log must stay empty.
TEST_F(ServiceControl, WritingTheUnitRunsNothing) {
    fs::path written = service::install(false);
    EXPECT_EQ(written, service::unit_path());
    EXPECT_EQ(written.parent_path(), home_ / ".config" / "systemd" / "user");
    EXPECT_EQ(test_support::read_file(written), service::unit(service::program(), service::environment()));
    // The data folder set by the fixture has to reach the unit, since a service started by systemd
    // does not inherit the environment of the shell that installed it.
    EXPECT_NE(test_support::read_file(written).find("Environment=\"QUELT_HOME=" + data_.string() + "\"\n"),
              std::string::npos);
    // No temporary file may be left beside the finished unit.
    EXPECT_FALSE(fs::exists(written.string() + ".quelt-tmp"));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(service::installed());
    EXPECT_TRUE(service::registered());
}

// The order matters: systemd must reread its unit files before it can enable the new one, and
// `enable --now` does not restart a unit that is already running, so the restart is what brings a
// changed definition into effect.
TEST_F(ServiceControl, SystemdInstallReloadsEnablesAndRestarts) {
    std::string unit = service::unit_name();
    EXPECT_EQ(service::install(), service::unit_path());
    EXPECT_EQ(calls(), (std::vector<std::string>{"systemctl --user daemon-reload",
                                                 "systemctl --user enable --now " + unit,
                                                 "systemctl --user restart " + unit}));
}

TEST_F(ServiceControl, ASystemdRefusalNamesTheCommandAndStops) {
    std::string unit = service::unit_name();
    // The status 5 is chosen to differ from the default 1, so finding it in the message shows that
    // the tool's own exit code is passed on.
    fail_on("systemctl --user enable --now " + unit, "5");
    try {
        service::install();
        FAIL() << "no ServiceError";
    } catch (const service::ServiceError& error) {
        EXPECT_EQ(std::string(error.what()), "systemd would not start it (`systemctl --user enable --now " + unit +
                                                 "` exit 5); check `systemctl --user status " + unit +
                                                 "` (a user session bus is needed)");
    }
    EXPECT_EQ(calls().size(), 2u);  // no restart
    EXPECT_TRUE(service::installed());  // the definition stays for the next install
}

TEST_F(ServiceControl, AMissingServiceManagerShowsExitMinusOne) {
    // This folder is never created, so the search for systemctl finds nothing. The guard lies over
    // the fixture's PATH and is undone first, at the end of the test.
    ScopedEnvironment no_tools("PATH", (folder_.path() / "empty").c_str());
    try {
        service::install();
        FAIL() << "no ServiceError";
    } catch (const std::system_error& error) {  // an operating-system failure like the others
        EXPECT_EQ(std::string(error.what()), "systemd would not start it (`systemctl --user daemon-reload` exit -1); "
                                             "check `systemctl --user status " + service::unit_name() +
                                             "` (a user session bus is needed)");
    }
}

// Follows one unit through its life, and the log comparison at the end covers the whole sequence.
// Without a definition start() returns false and logs nothing, whereas uninstall() still issues
// the disable but skips the reload.
TEST_F(ServiceControl, StopStartAndUninstallWithSystemd) {
    std::string unit = service::unit_name();
    EXPECT_FALSE(service::start());  // no definition: nothing runs
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(service::uninstall(), std::nullopt);  // no definition: no reload
    EXPECT_EQ(calls(), (std::vector<std::string>{"systemctl --user disable --now " + unit}));

    service::install(false);
    EXPECT_TRUE(service::stop());  // no agent runs
    EXPECT_TRUE(service::start());
    // The same start line succeeded just before, so it appears twice in the log; a refused start
    // is reported as false and not as an exception.
    fail_on("systemctl --user start " + unit);
    EXPECT_FALSE(service::start());
    EXPECT_EQ(service::uninstall(), service::unit_path());
    EXPECT_FALSE(service::installed());
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "systemctl --user disable --now " + unit, "systemctl --user stop " + unit,
                           "systemctl --user start " + unit, "systemctl --user start " + unit,
                           "systemctl --user disable --now " + unit, "systemctl --user daemon-reload"}));
}

TEST_F(ServiceControl, StopWaitsForTheAgentToLeave) {
    fs::create_directories(data_);
    // The child holds the lock for 300 ms and then exits, which releases it. The constructor
    // returns once the lock is taken, so stop() is sure to meet a running agent.
    service_test::AgentStandIn agent(data_, "4242", {{.after_ms = 300, .pid = std::nullopt, .leave = true}});
    EXPECT_TRUE(service::stop());  // waits for it to leave
}

TEST_F(ServiceControl, LaunchdUnloadsThenBootstrapsUpToFourTimes) {
    std::string domain = "gui/" + std::to_string(::getuid());
    fs::path plist = service::install(true, "launchd");
    EXPECT_EQ(plist, service::plist_path());
    EXPECT_EQ(test_support::read_file(plist), service::plist(service::program(), service::environment()));
    std::string bootstrap = "launchctl bootstrap " + domain + " " + plist.string();
    EXPECT_EQ(calls(), (std::vector<std::string>{"launchctl bootout " + domain + "/" + service::label(), bootstrap}));

    // Starting a new log lets the count below cover the second install alone.
    fs::remove(log_);
    // Each attempt issues the same line, so this one setting makes all of them fail: one bootout
    // and four bootstraps give the 5 lines expected below.
    fail_on(bootstrap, "37");
    try {
        service::install(true, "launchd");
        FAIL() << "no ServiceError";
    } catch (const service::ServiceError& error) {
        EXPECT_EQ(std::string(error.what()), "launchd would not start it (launchctl bootstrap exit 37); try `quelt "
                                             "init` again, or log out and back in");
    }
    EXPECT_EQ(calls().size(), 5u);  // bootout and four attempts
}

TEST_F(ServiceControl, TaskSchedulerWritesTheLauncherAndTheTask) {
    fs::path task = service::install(false, "schtasks");
    EXPECT_EQ(task, service::task_path());
    std::vector<std::string> argv = service::program();
    // The installed program runs with this extra argument, so the expected task and launcher have
    // to be built from the extended list.
    argv.emplace_back("--headless");
    EXPECT_EQ(test_support::read_file(task),
              service::utf16le_with_mark(service::task_definition(argv, service::environment())));
    // QUELT_HOME is set, so the task runs the launcher.
    EXPECT_EQ(test_support::read_file(service::script_path()), service::launcher(argv, service::environment()));
    EXPECT_TRUE(calls().empty());

    std::string name = service::label();
    fail_on("schtasks /Create /TN " + name + " /XML " + task.string() + " /F");
    try {
        service::install(true, "schtasks");
        FAIL() << "no ServiceError";
    } catch (const service::ServiceError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Task Scheduler would not start it (`schtasks` exit 1); check `schtasks /Query /TN " + name + " /V`");
    }
    // The old task is ended before the new one is created, and a refused create is the last
    // command issued.
    EXPECT_EQ(calls(), (std::vector<std::string>{"schtasks /End /TN " + name,
                                                 "schtasks /Create /TN " + name + " /XML " + task.string() + " /F"}));
    EXPECT_TRUE(service::registered("schtasks"));
    // This replaces the refused create. Registration is judged by the exit status of the query, so
    // the answer turns false although the task file is still on disk.
    fail_on("schtasks /Query /TN " + name);
    EXPECT_FALSE(service::registered("schtasks"));
}

TEST_F(ServiceControl, TaskSchedulerKillsAnAgentThatOutlivesTheGrace) {
    fs::create_directories(data_);
    std::string name = service::label();
    {
        service_test::AgentStandIn agent(data_, "4242");
        service::end_task(name);
    }
    {
        // The lock is held again, but "abc" is no process id, so the log gains an /End line and no
        // taskkill.
        service_test::AgentStandIn unknown(data_, "abc");
        service::end_task(name);
    }
    EXPECT_EQ(calls(), (std::vector<std::string>{"schtasks /End /TN " + name, "taskkill /PID 4242 /T /F",
                                                 "schtasks /End /TN " + name}));
    EXPECT_TRUE(service::uninstall("schtasks") == std::nullopt);
    EXPECT_FALSE(fs::exists(service::script_path()));
}

}  // namespace
