// `quelt init` in this process, where no agent gets hooked (an agent file that
// can't be read is left out), so no hook command of this test program is ever
// run: the choice of agents, the dry run, the local log, the settings file and
// the background agent's lines. Runs that hook agents go through the built
// binary (tests/e2e/init_command_test.cpp).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/cli/cli.h"
#include "quelt_local/cli/init_cli.h"
#include "quelt_local/service/agent_stand_in.h"
#include "quelt_local/service/service.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::cli;
namespace install = quelt_local::install;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Cut off at the bracket, because the JSON reader's own description follows. Lines with this tail
// are compared by their beginning.
const std::string BROKEN_FILE_ERROR_TAIL = " is not valid JSON (";

// The message with which the command stops, or "" when it returns.
std::string stop_message(const std::function<void()>& run) {
    try {
        run();
    } catch (const ExitRequest& request) {
        // The status of an ExitRequest can hold something other than text. That case gets a
        // wording of its own, so it isn't mistaken for a normal return, which gives "".
        const auto* text = std::get_if<std::string>(&request.status());
        return text ? *text : "(another status)";
    }
    return "";
}

// Absent and empty options both mean "no choice made". Otherwise the names are split at commas,
// and the first mention of each fixes its place in the order.
TEST(InitAgents, NamesAreTrimmedLowerCasedAndKeptOnce) {
    EXPECT_EQ(agents_option(std::nullopt), std::nullopt);
    EXPECT_EQ(agents_option(""), std::nullopt);
    // Only separators were given, so a choice was made but it names nobody: an empty list, which
    // is not the same as std::nullopt.
    EXPECT_EQ(agents_option(" , ,"), Lines{});
    EXPECT_EQ(agents_option("  Claude, ,CODEX "), (Lines{"claude", "codex"}));
    EXPECT_EQ(agents_option("codex,claude,Codex"), (Lines{"codex", "claude"}));
    // All unknown names are gathered into one message, in their lower-cased form, so a user can
    // correct them in one go.
    EXPECT_EQ(stop_message([] { agents_option("claude,foo, Bar"); }),
              "quelt: unknown agent(s) foo, bar; choose from claude, cursor, codex");
}

// The diff works on texts, not on parsed JSON, so it shows the layout and escapes that will really
// be in the file.
TEST(InitDiff, TheDiffIsOfTheBytesOnDiskAndTheBytesToBeWritten) {
    install::Change created;
    created.agent = "claude";
    created.path = "/h/.claude/settings.json";
    created.before = support::Json::object();
    created.after = support::parse_json(R"({"hooks": {"Stop": []}, "é": 1})");
    // With no earlier text to follow, the layout is two blanks per level and "é" is written as an
    // escape. That makes six lines, hence +1,6, and the missing file counts as 0,0.
    created.after_text = install::config_bytes("", created.after);
    EXPECT_EQ(change_diff(created),
              "--- /h/.claude/settings.json (now)\n+++ /h/.claude/settings.json (after)\n@@ -0,0 +1,6 @@\n+{\n"
              "+  \"hooks\": {\n+    \"Stop\": []\n+  },\n+  \"\\u00e9\": 1\n+}");
    // A file laid out with four blanks keeps them: only the added lines show.
    install::Change edited = created;
    edited.existed = true;
    edited.before = support::parse_json(R"({"model": "opus"})");
    // The text on disk is passed to config_bytes as the model for the layout. With the default two
    // blanks every line inside the braces would show as changed.
    edited.before_text = "{\n    \"model\": \"opus\"\n}\n";
    edited.after = support::parse_json(R"({"model": "opus", "hooks": {}})");
    edited.after_text = install::config_bytes(edited.before_text, edited.after);
    // The model line appears as removed and added because it gains a comma once another key
    // follows it. Three lines become four.
    EXPECT_EQ(change_diff(edited),
              "--- /h/.claude/settings.json (now)\n+++ /h/.claude/settings.json (after)\n@@ -1,3 +1,4 @@\n {\n"
              "-    \"model\": \"opus\"\n+    \"model\": \"opus\",\n+    \"hooks\": {}\n }");
    // The parsed `before` and `after` still differ here, but equal texts give an empty diff, so
    // there is nothing to show.
    install::Change same = edited;
    same.after_text = same.before_text;
    EXPECT_EQ(change_diff(same), "");
}

// A home, data and temporary folder of their own, a tools folder first on the
// PATH, the working folder inside, and every line of the command collected.
class InitCommand : public ::testing::Test {
protected:
    // The environment is set in the initialisers, and folder_ must already exist by then, because
    // each path is built from it.
    InitCommand()
        : home_("HOME", home().c_str()),
          data_("QUELT_HOME", data().c_str()),
          temporary_("TMPDIR", (folder_.path() / "tmp").c_str()),
          path_("PATH", (tools().string() + ":/usr/bin:/bin").c_str()),
          log_("TOOL_LOG", (folder_.path() / "tools.log").c_str()) {
        // The data folder is deliberately not created: several tests check whether the command
        // made it, and others put a file in its place.
        fs::create_directories(home());
        fs::create_directories(tools());
        fs::create_directories(folder_.path() / "tmp");
    }

    fs::path home() const { return folder_.path() / "home"; }
    fs::path data() const { return folder_.path() / "data"; }
    fs::path tools() const { return folder_.path() / "tools"; }
    // Follows HOME, which the fixture points at its own folder, so a developer's real settings
    // file is not touched.
    fs::path claude_file() const { return home() / ".claude" / "settings.json"; }

    // A stand-in systemctl that notes its words and exits with `status`.
    void systemctl(int status) const {
        // The tools folder comes first on the PATH, so this script is found before the system's
        // own systemctl.
        const fs::path program = tools() / "systemctl";
        // Each call adds one line of arguments to the file in TOOL_LOG. If that file is missing,
        // the script was never run.
        test_support::write_file(program, "#!/bin/sh\necho \"$@\" >> \"$TOOL_LOG\"\nexit " + std::to_string(status) + "\n");
        ::chmod(program.c_str(), 0755);
    }

    // Claude Code's file, unreadable for the installer, so nothing is hooked.
    void broken_claude_file() const { test_support::write_file(claude_file(), "{\"hooks\": "); }

    // Starts from an empty list, so after a second run in one test `lines` holds that run alone.
    // Each line is copied, because a string_view promises nothing about its text after the
    // callback returns.
    int init(const InitOptions& options) {
        lines.clear();
        return cmd_init(options, [this](std::string_view line) { lines.emplace_back(line); });
    }

    // The broken Claude Code line as the command prints it.
    std::string not_installed() const {
        // Only the beginning of the line, for use with starts_with.
        return "  claude: NOT installed: " + claude_file().string() + BROKEN_FILE_ERROR_TAIL;
    }

    // Must stay the first member: members are built in the order they are declared, and the ones
    // below take their paths from it. It is also destroyed last, after the environment settings.
    test_support::TemporaryFolder folder_;
    test_support::ScopedEnvironment home_;
    test_support::ScopedEnvironment data_;
    test_support::ScopedEnvironment temporary_;
    test_support::ScopedEnvironment path_;
    test_support::ScopedEnvironment log_;
    // A user session bus to reach the stand-in systemctl by.
    test_support::ScopedEnvironment bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
    // What the command printed in the latest run, one entry per line and without newlines.
    Lines lines;
};

// Printed at the end as long as the computer isn't signed in, even when the setup itself was
// incomplete.
const std::string LOGIN_LINE =
    "Next: run `quelt login` to connect this computer to your Quelt account (dashboard and alerts). Until then "
    "everything works locally and events wait in a capped queue.";

// The home is empty, so detection finds nothing. A list made of separators ends the same way, and
// in neither case is the data folder created.
TEST_F(InitCommand, NoAgentFound) {
    EXPECT_EQ(init({}), 1);
    EXPECT_EQ(lines, (Lines{"No supported agent found (Claude Code, Cursor, Codex CLI). Install one, or name it: quelt "
                            "init --agents claude"}));
    EXPECT_EQ(init({.agents = " , "}), 1);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_FALSE(fs::exists(data()));
}

// The plan has a diff for each file that would change, then one note for each remaining point.
// Nothing on disk may differ afterwards.
TEST_F(InitCommand, ADryRunShowsThePlanAndWritesNothing) {
    fs::create_directories(home() / ".cursor");  // found by detection
    // Valid JSON, but an array where an object is needed. The plan reports it and leaves it out,
    // and the dry run still ends with code 0.
    test_support::write_file(home() / ".codex" / "hooks.json", "[]");
    EXPECT_EQ(init({.agents = "cursor,codex", .dry_run = true}), 0);
    ASSERT_GE(lines.size(), 4u);
    const std::string cursor_file = (home() / ".cursor" / "hooks.json").string();
    EXPECT_EQ(lines[0], "--- " + cursor_file + " (now)");
    EXPECT_EQ(lines[1], "+++ " + cursor_file + " (after)");
    EXPECT_TRUE(lines[2].starts_with("@@ -0,0 +1,")) << lines[2];
    // "@@ -0,0 +1," is 11 characters long, so the number of added lines starts at position 11, and
    // stoul stops at the blank after it. Reading it keeps the test independent of how many hooks
    // are written.
    const std::size_t added = std::stoul(lines[2].substr(11));
    // Three header lines, the added lines, then three notes: Codex, the settings file and the
    // background agent.
    ASSERT_EQ(lines.size(), 3 + added + 3);
    EXPECT_EQ(lines[3 + added],
              "# codex: " + (home() / ".codex" / "hooks.json").string() + " is not a JSON object; left untouched");
    EXPECT_EQ(lines[4 + added], "# would create " + (data() / "local.yaml").string() + " (every category: observe)");
    EXPECT_TRUE(lines[5 + added].starts_with("# would install the background agent: " +
                                             (home() / ".config" / "systemd" / "user").string() + "/quelt-agent-"))
        << lines[5 + added];
    // Detection finds Cursor alone; with the settings there and no service nothing else is named.
    fs::remove_all(home() / ".codex");
    test_support::write_file(data() / "local.yaml", "default_mode: observe\n");
    // With no agents named, detection decides. Codex's folder is gone, the settings file exists
    // and the service is switched off, so each of the three notes drops out and only the diff is
    // left.
    EXPECT_EQ(init({.agents = std::nullopt, .dry_run = true, .no_service = true}), 0);
    EXPECT_EQ(lines.size(), 3 + added);
    // Checked after both runs, so it covers the named and the detected agents.
    EXPECT_FALSE(fs::exists(home() / ".cursor" / "hooks.json"));
    EXPECT_FALSE(fs::exists(data() / "local.db"));
    EXPECT_FALSE(fs::exists(home() / ".config"));
}

TEST_F(InitCommand, ALocalLogThatCantBeCreatedStopsBeforeAnythingIsWritten) {
    // A plain file stands where the data folder should be, so the log inside it can't be created.
    test_support::write_file(data(), "not a folder");
    EXPECT_EQ(init({.agents = "cursor"}), 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("  Quelt's local log (" + (data() / "local.db").string() + ") can't be created: "))
        << lines[0];
    EXPECT_EQ(lines[1], "Setup incomplete: nothing was hooked in. Fix that, then run `quelt init` again.");
    // The log is tried first for this reason: a hook that is installed without a log would have
    // nowhere to record.
    EXPECT_FALSE(fs::exists(home() / ".cursor"));
}

// Three runs over the same folders show what is created once, what is left alone and which lines
// depend on the state found.
TEST_F(InitCommand, NothingHookedAndTheSettingsCreatedOnce) {
    broken_claude_file();
    EXPECT_EQ(init({.agents = "claude", .no_service = true}), 1);
    // The settings line, the agent's line, a blank line, the summary and the login advice.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Created " + (data() / "local.yaml").string() +
                            ": every category starts in observe mode (log only).");
    EXPECT_TRUE(lines[1].starts_with(not_installed())) << lines[1];
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Setup incomplete (partial): 1 problem above (claude). Fix it and run `quelt init` again; "
                        "`quelt doctor` explains it.");
    EXPECT_EQ(lines[4], LOGIN_LINE);
    EXPECT_TRUE(fs::exists(data() / "local.db"));
    // Exactly read and write for the owner. Masking with `all` compares the nine permission bits
    // and leaves out the special ones.
    EXPECT_EQ(fs::status(data() / "local.yaml").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // A file that can't be parsed must keep its bytes, since it may hold settings the user still
    // wants to repair.
    EXPECT_EQ(test_support::read_file(claude_file()), "{\"hooks\": ");

    // An existing settings file, even an invalid one, is left alone; a signed-in computer gets no login line;
    // rules count only once an agent is hooked.
    test_support::write_file(data() / "local.yaml", "default_mode: [\n");
    test_support::write_file(data() / "device.json", R"({"collector_id": "c-1"})");
    test_support::write_file(data() / "rules.json", R"({"format": 1, "rules": [{"id": "r1"}]})");
    EXPECT_EQ(init({.agents = "claude", .no_service = true}), 1);
    // The settings line and the login advice are gone, which leaves the agent's line, the blank
    // one and the summary.
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with(not_installed()));
    EXPECT_EQ(test_support::read_file(data() / "local.yaml"), "default_mode: [\n");

    // Codex's file left out: no re-trust advice.
    test_support::write_file(home() / ".codex" / "hooks.json", "[]");
    // The earlier files are still in place, so again no settings or login line appears and the
    // whole output can be compared.
    EXPECT_EQ(init({.agents = "codex", .no_service = true}), 1);
    EXPECT_EQ(lines, (Lines{"  codex: NOT installed: " + (home() / ".codex" / "hooks.json").string() +
                                " is not a JSON object; left untouched",
                            "",
                            "Setup incomplete (partial): 1 problem above (codex). Fix it and run `quelt init` again; "
                            "`quelt doctor` explains it."}));
}

// An error from the file system is not counted as one agent's problem. It ends the command with a
// message, before any line is printed.
TEST_F(InitCommand, AFileSystemErrorEndsTheCommand) {
    broken_claude_file();
    // A folder can't be opened for writing as a file, and this holds even for a user whom file
    // permissions don't stop.
    fs::create_directories(data() / "local.yaml.lock");  // the settings lock can't be opened
    EXPECT_TRUE(stop_message([&] { init({.agents = "claude", .no_service = true}); }).starts_with("quelt: "));
    EXPECT_EQ(lines, Lines{});
    EXPECT_FALSE(fs::exists(data() / "local.yaml"));
}

TEST_F(InitCommand, TheServiceManagerRefuses) {
    broken_claude_file();
    // The script exits with 1, so the service can't be started. That adds a second problem to the
    // unreadable agent file.
    systemctl(1);
    EXPECT_EQ(init({.agents = "claude"}), 1);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[2].starts_with("  background agent: NOT started: ")) << lines[2];
    EXPECT_NE(lines[2].find("systemctl"), std::string::npos) << lines[2];
    // The first 33 characters end just after the count, so the test fixes the number of problems
    // and not the wording that follows.
    EXPECT_EQ(lines[4].substr(0, 33), "Setup incomplete (partial): 2 pro");
}

TEST_F(InitCommand, WithoutASessionBusTheAgentIsWrittenAndQueltAgentNamed) {
    broken_claude_file();
    systemctl(0);
    // Replaces the address the fixture sets. XDG_RUNTIME_DIR has to go as well, because the user
    // bus can also be found through that folder.
    const test_support::ScopedEnvironment no_bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    const test_support::ScopedEnvironment no_runtime{"XDG_RUNTIME_DIR", nullptr};
    EXPECT_EQ(init({.agents = "claude"}), 1);
    ASSERT_EQ(lines.size(), 6u);
    // Computed while the fixture's HOME is in force, so it names the unit file this run has
    // written.
    const fs::path unit = quelt_local::service::unit_path();
    EXPECT_EQ(lines[2], "  background agent: NOT started: this login has no user session bus, so systemd can't run "
                        "it (" + unit.string() + " is written for a login that has one). Start it by hand with `quelt "
                        "agent`.");
    EXPECT_TRUE(fs::exists(unit));
    // The script is ready and would succeed, so a missing log shows that the bus is checked before
    // systemctl is called.
    EXPECT_FALSE(fs::exists(folder_.path() / "tools.log"));  // systemctl is not asked
}

// The result is still 1, because the agent file can't be read. What shows the success is the
// running line and a summary that counts a single problem.
TEST_F(InitCommand, TheBackgroundAgentRunsAndStaysUp) {
    broken_claude_file();
    systemctl(0);
    fs::create_directories(data());
    // The old agent (pid 100) is replaced by a new one (pid 200) that stays.
    service_test::AgentStandIn agent(data(), "100", {{.after_ms = 500, .pid = "200"}});
    EXPECT_EQ(init({.agents = "claude"}), 1);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[2].starts_with("  background agent: running (" +
                                     (home() / ".config" / "systemd" / "user").string() + "/quelt-agent-"))
        << lines[2];
    EXPECT_EQ(lines[4].substr(0, 33), "Setup incomplete (partial): 1 pro");
    const std::string calls = test_support::read_file(folder_.path() / "tools.log");
    // The manager has to read its unit files again before it knows a newly written one.
    EXPECT_NE(calls.find("--user daemon-reload"), std::string::npos) << calls;
}

TEST_F(InitCommand, TheBackgroundAgentStopsAgain) {
    broken_claude_file();
    systemctl(0);
    fs::create_directories(data());
    // The new pid appears after 500 ms and then leaves. The two delays add up to 2 s, which is
    // inside the 3 s that the message names.
    service_test::AgentStandIn agent(data(), "100", {{.after_ms = 500, .pid = "200"}, {.after_ms = 1500, .pid = std::nullopt, .leave = true}});
    EXPECT_EQ(init({.agents = "claude"}), 1);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "  background agent: NOT staying up: it started but stopped again within 3 s. Run `quelt "
                        "doctor`; its log is " + (data() / "agent.log").string());
}

// The script reports success, but the pid never changes. The command must therefore compare the
// running agent with the one seen before, and not rely on the exit code of systemctl.
TEST_F(InitCommand, TheOldBackgroundAgentKeepsRunning) {
    broken_claude_file();
    systemctl(0);
    fs::create_directories(data());
    // No steps are given, so the first pid stays for the whole run, and the message has to name
    // that same number.
    service_test::AgentStandIn agent(data(), "4242");
    EXPECT_EQ(init({.agents = "claude"}), 1);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "  background agent: NOT restarted: the old one (pid 4242) is still running the previous "
                        "version. Log out and back in, or run `quelt init` again.");
}

TEST_F(InitCommand, NoBackgroundAgentIsSeen) {
    broken_claude_file();
    systemctl(0);
    EXPECT_EQ(init({.agents = "claude"}), 1);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[2].starts_with("  background agent: setup pending: started, but not seen running within 5 s (" +
                                     home().string() + "/.config/systemd/user/quelt-agent-"))
        << lines[2];
    // The beginning and the end of the line are checked separately, because the part of the unit's
    // name between "quelt-agent-" and ".service" is left open.
    EXPECT_TRUE(lines[2].ends_with(".service). Run `quelt doctor` in a minute; if it is still not running, its log is " +
                                   (data() / "agent.log").string()))
        << lines[2];
}

}  // namespace
