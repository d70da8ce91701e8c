/*
 * Runs preflight() on hook commands and checks the verdict, the reason and the time it gives back.
 * The fixture points QUELT_HOME, TMPDIR and HOME into one test folder; stub() writes a shell
 * script there and returns the command that starts it, preflight() runs that command on sample
 * inputs, and the tests read back what the script recorded. Other tests pass a Runner of their
 * own, to count starts, shorten the time limit or give canned answers. The DoctorPreflightReading
 * tests work on text and results made in place, so they start no process.
 */
#include "quelt_local/doctor/preflight.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "contracts/install.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::checks;
using support::Json;
namespace fs = std::filesystem;

// Expected when a stub passes the `ls` sample but does not deny the uninstall one. A stub that
// prints nothing ends here too, because empty output is read as 'allow'.
const std::string DENY_REASON =
    "it answered 'allow' where Quelt always answers 'deny' (an agent running `quelt uninstall`)";

// A data folder, a temporary folder and stub programs named quelt, all inside one test folder.
class DoctorPreflight : public ::testing::Test {
protected:
    // The data folder is not made here: tests take its absence as proof that preflight() stopped
    // before making folders.
    DoctorPreflight()
        : data_("QUELT_HOME", (folder_.path() / "data").c_str()),
          temporary_("TMPDIR", (folder_.path() / "tmp").c_str()),
          home_("HOME", folder_.path().c_str()) {
        fs::create_directories(folder_.path() / "tmp");
        fs::create_directories(record_);
    }
    // Runs while folder_ still exists, since members are destroyed after this body, so a leftover
    // folder fails a test that doesn't look for one itself.
    ~DoctorPreflight() override { expect_no_folders_left(); }

    // A stub `quelt` whose shell body runs after it has recorded its input,
    // arguments, environment, folder and what its data folder holds; returns
    // its hook command for `agent`, naming the test's data folder.
    std::string stub(std::string_view agent, const std::string& body, bool executable = true) {
        const fs::path program = folder_.path() / "stub" / "quelt";
        fs::create_directories(program.parent_path());
        const std::string record = record_.string();
        // In the script, $4 is the data folder, because the arguments are hook, the agent,
        // --data-folder and the folder. Each run overwrites the records, so after several runs
        // they describe the last one. $(cat) drops trailing newlines from the input, and the body
        // can test what is left as $payload.
        test_support::write_file(program, "#!/bin/sh\npayload=$(cat)\nprintf '%s' \"$payload\" > '" + record +
                                              "/payload'\nprintf '%s\\n' \"$@\" > '" + record + "/arguments'\nenv > '" +
                                              record + "/env'\npwd > '" + record + "/folder'\nls \"$4\" > '" +
                                              record + "/data'\n" + body + "\n");
        ::chmod(program.c_str(), executable ? 0755 : 0644);
        // The words are joined without quoting, so the test folder's path must hold no spaces or
        // quote marks.
        return program.string() + " hook " + std::string(agent) + " --data-folder " + data().string();
    }
    fs::path data() const { return folder_.path() / "data"; }
    std::string recorded(const char* name) const { return test_support::read_file(record_ / name); }

    void expect_no_folders_left() const {
        for (const auto& [folder, prefix] : {std::pair{folder_.path() / "data", "preflight-"},
                                             std::pair{folder_.path() / "tmp", "quelt-preflight-"}}) {
            if (!fs::exists(folder)) continue;
            for (const auto& item : fs::directory_iterator(folder)) {
                EXPECT_FALSE(item.path().filename().string().starts_with(prefix)) << item.path();
            }
        }
    }

    // Must stay the first member: record_ and the three environment guards take their paths from
    // it, and members are built in the order they are declared.
    test_support::TemporaryFolder folder_;
    fs::path record_ = folder_.path() / "record";
    test_support::ScopedEnvironment data_;
    test_support::ScopedEnvironment temporary_;
    test_support::ScopedEnvironment home_;
};

// The reasons show the order of judgement: a non-zero status comes before the output, and the last
// line of the error text is preferred to the bare status. So exit 3 with unreadable output and
// 'ignored' on stderr gives just 'ignored'.
TEST_F(DoctorPreflight, FailingStubsGiveOnePlainReason) {
    // Prints a deny when the input mentions uninstall and nothing otherwise, which counts as
    // 'allow'. That is right for both samples, so the last case, with its empty why, passes.
    const std::string claude_deny =
        R"(case "$payload" in *uninstall*) echo '{"hookSpecificOutput": {"hookEventName": "PreToolUse", )"
        R"("permissionDecision": "deny"}}';; esac)";
    struct Case {
        std::string agent;
        std::string body;
        std::string why;
    } cases[] = {
        {"claude", "exit 2", "it exited with status 2"},
        {"codex", "printf 'first line\\r\\nsecond line\\r\\n' >&2; exit 1", "second line"},
        {"claude", "echo '{\"hookSpecificOutput\": {}}' ; echo 'ignored' >&2; exit 3", "ignored"},
        {"cursor", "echo '{\"continue\": true}'",
         "it printed something Cursor can't read as a hook answer: '{\"continue\": true}'"},
        {"claude", "", DENY_REASON},
        {"cursor", "echo '{\"permission\": \"allow\"}'", DENY_REASON},
        {"claude",
         R"(echo '{"hookSpecificOutput": {"hookEventName": "PreToolUse", "permissionDecision": "ask"}}')",
         "it answered 'ask' where Quelt always answers 'allow' (a harmless `ls`)"},
        {"codex", "printf 'line one\\nline two'", "it printed something Codex can't read as a hook answer: "
                                                  "'line one\\nline two'"},
        {"claude", claude_deny + "; exit 0", ""},
    };
    for (const Case& each : cases) {
        const Preflight result = preflight(each.agent, stub(each.agent, each.body));
        EXPECT_EQ(result.ok, each.why.empty()) << each.body;
        EXPECT_EQ(result.why, each.why) << each.body;
        if (!result.ok) {
            // A failed preflight reports no time, even if the program did run.
            EXPECT_EQ(result.ms, 0.0);
        }
        expect_no_folders_left();
    }
}

TEST_F(DoctorPreflight, TheHookRunsInThrowAwayFoldersWithACleanEnvironment) {
    // Set to a dummy value before the run, so their absence from the recorded environment shows
    // that they were removed and not just unset to begin with.
    const char* dropped[] = {"PYTHONPATH",  "PYTHONHOME",   "PYTHONSTARTUP", "PYTHONUSERBASE",
                             "VIRTUAL_ENV", "CONDA_PREFIX"};
    std::vector<std::unique_ptr<test_support::ScopedEnvironment>> set;
    for (const char* name : dropped) set.push_back(std::make_unique<test_support::ScopedEnvironment>(name, "/x"));
    test_support::ScopedEnvironment alerts("QUELT_NOTIFY", "on");

    const std::string deny = R"(case "$payload" in *uninstall*) echo '{"permission": "deny"}';; esac)";
    const Preflight result = preflight("cursor", stub("cursor", deny));
    EXPECT_TRUE(result.ok) << result.why;
    EXPECT_GT(result.ms, 0.0);

    const std::vector<std::string> environment = support::split(support::trim(recorded("env")), "\n");
    // Adding = to the name keeps longer names with the same beginning from matching. nullopt means
    // not set; a variable set to nothing gives an empty string.
    auto value = [&](std::string_view name) -> std::optional<std::string> {
        for (const std::string& entry : environment) {
            if (entry.starts_with(std::string(name) + "=")) return entry.substr(name.size() + 1);
        }
        return std::nullopt;
    };
    // Run as the agent runs it, without QUELT_HOME: its data folder option points it at a throw-away one.
    EXPECT_EQ(value("QUELT_HOME"), std::nullopt);
    const std::vector<std::string> arguments = support::split(support::trim(recorded("arguments")), "\n");
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 3),
              (std::vector<std::string>{"hook", "cursor", "--data-folder"}));
    const fs::path data_folder = arguments[3];
    EXPECT_EQ(data_folder.parent_path(), folder_.path() / "data");
    EXPECT_TRUE(data_folder.filename().string().starts_with("preflight-")) << data_folder;
    EXPECT_EQ(value("QUELT_NOTIFY"), "off");
    for (const char* name : dropped) EXPECT_EQ(value(name), std::nullopt) << name;
    EXPECT_NE(recorded("data").find("local.db"), std::string::npos) << "the local log is made before the first run";

    // The last sample sent is the deny sample, "cwd" its last member: the folder the hook ran in.
    const Json payload = support::parse_json(recorded("payload"));
    const std::string working_folder = support::trim(recorded("folder"));
    EXPECT_EQ(payload, (Json{{"conversation_id", "quelt-preflight"},
                             {"hook_event_name", "beforeShellExecution"},
                             {"command", "quelt uninstall"},
                             {"cwd", working_folder}}));
    // Sorted keys would start with command and end with hook_event_name, so these two checks show
    // that the members stay in the order they were written.
    EXPECT_EQ(payload.items().begin().key(), "conversation_id");
    EXPECT_EQ(std::prev(payload.end()).key(), "cwd");
    EXPECT_EQ(recorded("payload"), support::dump_json(payload)) << "one line, \", \" and \": \"";
    EXPECT_EQ(fs::path(working_folder).parent_path(), folder_.path() / "tmp");
    EXPECT_TRUE(fs::path(working_folder).filename().string().starts_with("quelt-preflight-"));
}

// Five ways to be refused: another program, an empty command, an unclosed quote, an unknown agent,
// and a program whose name merely begins with quelt. All give the same reason.
TEST_F(DoctorPreflight, CommandsThatAreNotQueltsStartNothing) {
    int calls = 0;
    const Runner counting = [&](const std::vector<std::string>&, const support::ProcessOptions&) {
        ++calls;
        return support::ProcessResult{};
    };
    for (const char* command : {"echo hi", "", "'unclosed", "/opt/q/quelt hook other", "/opt/q/quelt-old hook claude"}) {
        EXPECT_EQ(preflight("claude", command, counting), (Preflight{false, "it is not a Quelt hook command", 0.0}))
            << command;
    }
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(folder_.path() / "data")) << "no folder is made";
}

TEST_F(DoctorPreflight, AHookThatWouldUseAnotherDataFolderFailsBeforeItRuns) {
    int calls = 0;
    const Runner counting = [&](const std::vector<std::string>&, const support::ProcessOptions&) {
        ++calls;
        return support::ProcessResult{};
    };
    // An agent doesn't pass QUELT_HOME on: a hook naming no folder uses ~/.quelt.
    const std::string why = "it keeps its log and rules in " + (folder_.path() / ".quelt").string() + ", not in " +
                            data().string();
    // HOME is the test folder, so ~/.quelt is .quelt inside it, while the configured folder is
    // data beside it. They differ, so the hook is refused.
    EXPECT_EQ(preflight("claude", "/opt/q/quelt hook claude", counting), (Preflight{false, why, 0.0}));
    EXPECT_EQ(preflight("claude", "/opt/q/quelt hook claude --data-folder /elsewhere", counting),
              (Preflight{false, "it keeps its log and rules in /elsewhere, not in " + data().string(), 0.0}));
    // A guarded command is read through its guard.
    EXPECT_EQ(preflight("claude", "[ -x /opt/q/quelt ] && exec /opt/q/quelt hook claude || exit 0", counting),
              (Preflight{false, why, 0.0}));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(data())) << "no folder is made";
}

TEST_F(DoctorPreflight, TimeOutsAndStartFailures) {
    // Checks the limit that preflight() asks for, then runs the real runner with 0.2 seconds, so
    // the test need not wait for the full time. The other options are passed on unchanged.
    const Runner short_deadline = [](const std::vector<std::string>& argv, const support::ProcessOptions& options) {
        EXPECT_EQ(options.timeout, PREFLIGHT_TIMEOUT);
        support::ProcessOptions shorter = options;
        shorter.timeout = 0.2;
        return RUNNER(argv, shorter);
    };
    // The reason still says 15 seconds, as its text doesn't depend on the limit the runner
    // applied.
    EXPECT_EQ(preflight("claude", stub("claude", "sleep 30"), short_deadline),
              (Preflight{false, "it did not answer within 15 seconds", 0.0}));
    expect_no_folders_left();
    EXPECT_EQ(preflight("claude", stub("claude", "", false)), (Preflight{false, "Permission denied", 0.0}));
}

TEST_F(DoctorPreflight, RunCountsAndTheSlowRun) {
    std::vector<std::string> inputs;
    // Plays the hook without a process: nothing printed for the `ls` sample, which counts as
    // 'allow', and a deny for the uninstall one. The program path need not exist.
    const Runner answering = [&](const std::vector<std::string>& argv, const support::ProcessOptions& options) {
        EXPECT_EQ(argv.size(), 5u);
        // EXPECT_EQ doesn't stop the function, and ASSERT_EQ can't be used in one that returns a
        // value, so this return protects the reads up to argv[4].
        if (argv.size() != 5) return support::ProcessResult{};
        EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 4),
                  (std::vector<std::string>{"/opt/q/quelt", "hook", "codex", "--data-folder"}));
        EXPECT_TRUE(fs::path(argv[4]).filename().string().starts_with("preflight-")) << argv[4];
        inputs.push_back(*options.input);
        support::ProcessResult result;
        result.status = 0;
        if (inputs.back().find("uninstall") != std::string::npos) {
            result.output = R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "permissionDecision": "deny"}})";
        }
        return result;
    };
    // The number of runs is one more than n, with n below 1 taken as 1: 4 gives 5 runs, while 1, 0
    // and -3 give 2, enough to send both samples.
    for (const auto& [n, runs] : {std::pair{0, 2u}, std::pair{-3, 2u}, std::pair{1, 2u}, std::pair{4, 5u}}) {
        inputs.clear();
        const Preflight result =
            preflight("codex", "/opt/q/quelt hook codex --data-folder " + data().string(), answering, n);
        EXPECT_TRUE(result.ok) << result.why;
        EXPECT_EQ(inputs.size(), runs) << n;
        EXPECT_NE(inputs.front().find(R"("tool_input": {"command": "ls"}, "tool_use_id": "quelt-preflight", )"
                                      R"("turn_id": "t", "cwd": ")"),
                  std::string::npos)
            << inputs.front();
    }
}

// Cursor answers with a permission member, Claude and Codex with hookSpecificOutput for the
// PreToolUse event; Cursor output in the other form is unreadable. Blank output counts as 'allow',
// 'ask' is a valid answer too, and letter case matters, so 'Deny' is unreadable.
TEST(DoctorPreflightReading, Decisions) {
    struct Case {
        std::string agent;
        std::string output;
        std::optional<std::string> answer;
    } cases[] = {
        {"claude", "", "allow"},
        {"cursor", " \n\t ", "allow"},
        {"codex", R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "permissionDecision": "ask"}})", "ask"},
        {"claude", R"({"hookSpecificOutput": {"hookEventName": "PostToolUse", "permissionDecision": "deny"}})",
         std::nullopt},
        {"claude", R"({"decision": "block"})", std::nullopt},
        {"claude", R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "permissionDecision": "Deny"}})",
         std::nullopt},
        {"claude", R"(["deny"])", std::nullopt},
        {"claude", R"("deny")", std::nullopt},
        {"claude", "not json", std::nullopt},
        {"cursor", R"({"permission": "deny"})", "deny"},
        {"cursor", R"({"continue": true})", std::nullopt},
        {"cursor", R"({"permission": 1})", std::nullopt},
        {"cursor", R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "permissionDecision": "deny"}})",
         std::nullopt},
    };
    for (const Case& each : cases) EXPECT_EQ(decision(each.agent, each.output), each.answer) << each.output;
}

// The status is judged first, so a right answer with status 1 still fails. With status 0, text on
// stderr does no harm. Of several error lines the last is given, with an invalid UTF-8 byte shown
// as the replacement character.
TEST(DoctorPreflightReading, BadResults) {
    auto finished = [](int status, std::string output, std::string errors) {
        support::ProcessResult result;
        result.status = status;
        result.output = std::move(output);
        result.errors = std::move(errors);
        return result;
    };
    const std::string long_output(130, 'x');
    struct Case {
        std::string agent;
        support::ProcessResult result;
        std::string want;
        // nullopt means that the result is good. Quoted output is trimmed, escaped and cut to 120
        // characters, and it is put in double quotes when it holds an apostrophe.
        std::optional<std::string> why;
    } cases[] = {
        {"cursor", finished(1, R"({"permission": "allow"})", ""), "allow", "it exited with status 1"},
        {"cursor", finished(1, "", "  \n"), "allow", "it exited with status 1"},
        {"claude", finished(1, "", "a\rb\n\nlast \xff\n"), "allow", "last \xef\xbf\xbd"},
        {"claude", finished(0, long_output, ""), "allow",
         "it printed something Claude Code can't read as a hook answer: '" + long_output.substr(0, 120) + "'"},
        {"claude", finished(0, " it's\tbad\x01 ", ""), "allow",
         "it printed something Claude Code can't read as a hook answer: \"it's\\tbad\\x01\""},
        {"cursor", finished(0, R"({"permission": "deny"})", ""), "allow",
         "it answered 'deny' where Quelt always answers 'allow' (a harmless `ls`)"},
        {"cursor", finished(0, R"({"permission": "deny"})", "warnings are fine"), "deny", std::nullopt},
    };
    for (const Case& each : cases) EXPECT_EQ(bad_result(each.agent, each.result, each.want), each.why) << each.why.value_or("");
}

// Two kinds of failure get different titles: a hook that runs and fails, and one whose interpreter
// can't find the quelt_local module. The module's name decides, so a missing yaml counts as the
// first kind.
TEST(DoctorPreflightReading, ExplainFailure) {
    EXPECT_EQ(explain_failure("codex", "it exited with status 2", "/opt/q/quelt hook codex"),
              Check(std::string(PROBLEM), "Codex: Quelt's hook fails when it runs",
                    "Running `/opt/q/quelt hook codex` failed: it exited with status 2",
                    "Run `quelt init` again in your terminal; if it still fails, send this output to "
                    "support@quelt-local.example."));
    const Check cannot_start = explain_failure(
        "claude", "ModuleNotFoundError: No module named 'quelt_local'", "/venv/bin/python -m quelt_local hook claude");
    EXPECT_EQ(cannot_start.status, PROBLEM);
    EXPECT_EQ(cannot_start.title, "Claude Code: Quelt's hook can't start");
    EXPECT_NE(cannot_start.why.find("No module named 'quelt_local'"), std::string::npos);
    EXPECT_TRUE(cannot_start.fix.starts_with("Install the quelt program (" + std::string(contracts::INSTALL_COMMAND) +
                                             ") and run `quelt setup`, or "));
    EXPECT_TRUE(cannot_start.fix.ends_with(" and run `quelt init`."));
    // A missing module other than the program's is an ordinary failure.
    EXPECT_EQ(explain_failure("claude", "No module named 'yaml'", "x").title, "Claude Code: Quelt's hook fails when it runs");
}

TEST(DoctorPreflightReading, SupportAddressIsOnTheSitesHost) {
    const std::string_view site = contracts::SITE_URL;
    // Takes what follows ://, so the site address must end with the host; a path or a closing
    // slash would fail the check.
    const std::string host(site.substr(site.find("://") + 3));
    EXPECT_TRUE(contracts::SUPPORT_EMAIL.ends_with("@" + host)) << contracts::SUPPORT_EMAIL;
}

// The built program, run for real on both samples of each agent.
TEST_F(DoctorPreflight, TheBuiltProgramPasses) {
    for (const char* agent : {"claude", "codex", "cursor"}) {
        const Preflight result =
            preflight(agent, test_support::quelt_binary() + " hook " + agent + " --data-folder " + data().string());
        EXPECT_TRUE(result.ok) << agent << ": " << result.why;
        EXPECT_GT(result.ms, 0.0) << agent;
    }
}

}  // namespace
