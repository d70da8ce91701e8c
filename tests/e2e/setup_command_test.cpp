// `quelt setup` through the built binary, in home and data folders of its own,
// standard input not a terminal: the gate, the dry run, and the check of
// --agents before anything else.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/text.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Tests compare this with the whole of standard output, so the wording and the closing newline
// both count. The same holds for the terminal refusal below.
const std::string AGENT_SHELL_REFUSAL =
    "quelt setup changes Quelt itself, so it only runs when you type it in your own terminal (this looks like a "
    "coding agent's shell: CLAUDECODE is set).\n";
const std::string TERMINAL_REFUSAL =
    "quelt setup asks before it changes anything, so it needs a terminal. Run it in your terminal, or use `quelt "
    "setup --yes` for an unattended install.\n";

// googletest builds a new fixture for each test, so every test starts with empty folders of its
// own and no state passes from one to the next.
class SetupCommandBinary : public ::testing::Test {
protected:
    // The folders are made before any run because `fs::is_empty` in nothing_written() throws on a
    // path that does not exist.
    SetupCommandBinary() {
        for (const fs::path& folder : {home(), data(), tools(), temporary()}) fs::create_directories(folder);
    }

    fs::path home() const { return folder_.path() / "home"; }
    fs::path data() const { return folder_.path() / "data"; }
    fs::path tools() const { return folder_.path() / "tools"; }
    fs::path temporary() const { return folder_.path() / "tmp"; }

    // Runs `quelt setup` with these words; `agent_shell` sets CLAUDECODE.
    RunResult setup(std::vector<std::string> words, const std::string& agent_shell = "") {
        // `words` is a copy, so putting the subcommand in front leaves the caller's list as it
        // was.
        words.insert(words.begin(), "setup");
        // PATH lists the tools folder first, so a script put there is found before the system's
        // program of the same name. The agent variables are passed empty unless a test sets
        // CLAUDECODE, so a run counts as typed outside an agent's shell. The bus address names a
        // path in the test's own folder, which keeps the run off the desktop session's bus.
        return run_quelt(words, "",
                         {"HOME=" + home().string(), "QUELT_HOME=" + data().string(),
                          "PATH=" + tools().string() + ":/usr/bin:/bin", "TMPDIR=" + temporary().string(),
                          "QUELT_NOTIFY=off", "CLAUDECODE=" + agent_shell,
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_.path() / "bus").string(),
                          "CODEX_SANDBOX=", "CODEX_SANDBOX_NETWORK_DISABLED=", "CURSOR_AGENT="},
                         folder_.path());
    }

    // Whether the home and data folders are still empty.
    bool nothing_written() const { return fs::is_empty(home()) && fs::is_empty(data()); }

    // The output's lines from the heading `from` on, a hook's run time written "N".
    static Lines lines_from(const std::string& out, const std::string& from) {
        // Anchored to the line's end, so only a closing time is replaced: "answers correctly (37
        // ms)" becomes "answers correctly (N ms)", while a number elsewhere in the line stays.
        static const std::regex TIME(R"(\(\d+ ms\)$)");
        Lines lines = support::split(out, "\n");
        // Output that ends in a newline can leave one empty item after the split; dropping it lets
        // expected lists end with the last printed line.
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        // The heading must equal a whole line. When it is missing, `start` is the end and the
        // result is empty, so callers check the size before they index.
        auto start = std::find(lines.begin(), lines.end(), from);
        Lines kept(start, lines.end());
        for (std::string& line : kept) line = std::regex_replace(line, TIME, "(N ms)");
        return kept;
    }

    TemporaryFolder folder_;
};

TEST_F(SetupCommandBinary, InsideAnAgentsShellItRefusesEvenWithYes) {
    // `--yes` answers the questions but does not lift the agent check.
    RunResult result = setup({"--yes"}, "1");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, AGENT_SHELL_REFUSAL);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(nothing_written());
}

TEST_F(SetupCommandBinary, WithoutATerminalItNeedsYesOrADryRun) {
    // CLAUDECODE is empty here, so the agent check passes and the missing terminal is what stops
    // the run.
    RunResult result = setup({});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, TERMINAL_REFUSAL);
    EXPECT_TRUE(nothing_written());
}

TEST_F(SetupCommandBinary, AnUnknownAgentStopsItBeforeTheGate) {
    // CLAUDECODE is set on purpose: the gate would refuse this call too, but with exit code 2 and
    // text on standard output. Code 1 and a message on standard error show that the agent names
    // were checked first.
    RunResult result = setup({"--agents", "claude,vim"}, "1");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quelt: unknown agent(s) vim; choose from claude, cursor, codex\n");
}

TEST_F(SetupCommandBinary, ADryRunShowsTheFirstStepsAndThePlanAndWritesNothing) {
    RunResult result = setup({"--dry-run", "--agents", "claude"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Canonical because the path is compared as text with the one setup prints, which has symbolic
    // links resolved.
    const std::string program = fs::canonical(quelt_binary()).string();
    const std::string folder = fs::path(program).parent_path().string();
    // The fixture's PATH lacks the program's folder, hence the note in step 1. The version is
    // written out here and has to change together with the program's.
    const Lines expected{"",
                         "Set up Quelt Local",
                         "",
                         "1/7  This install",
                         "     quelt 0.1.19, hooks will run " + program,
                         "     Note: `quelt` isn't on your PATH. Run it as " + folder + "/quelt, or add " + folder +
                             " to your PATH.",
                         "",
                         "2/7  Your coding agents",
                         "     Found: Claude Code. Quelt will:",
                         "     - create ~/.claude/settings.json with its hooks",
                         "     - start a small background agent (uploads, alerts)",
                         "     - start in observe mode: it records what your agents do and blocks only changes to Quelt itself and "
        "the use of its decoy files",
                         "     You can undo all of it with `quelt uninstall`.",
                         "",
                         "Dry run: nothing changes. This is what would be written:",
                         "--- " + (home() / ".claude" / "settings.json").string() + " (now)",
                         "+++ " + (home() / ".claude" / "settings.json").string() + " (after)"};
    const Lines lines = support::split(result.out, "\n");
    // Strictly more lines, since the plan's body follows the "+++" line; it also keeps the
    // iterator range below within `lines`.
    ASSERT_GT(lines.size(), expected.size());
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    // Searched for, as its place depends on the length of the plan above it. The newlines at both
    // ends make it match a whole line.
    EXPECT_NE(result.out.find("\n# would create " + (data() / "local.yaml").string() + " (every category: observe)\n"),
              std::string::npos);
    EXPECT_TRUE(nothing_written());
}

// Step 2 promises for each agent's file what the install will do to it.
TEST_F(SetupCommandBinary, StepTwoSaysWhatHappensToEachFile) {
    const fs::path settings = home() / ".claude" / "settings.json";
    struct Case {
        std::string content;  // none: no file
        std::string line;
    };
    const Case cases[] = {
        {"", "     - create ~/.claude/settings.json with its hooks"},
        {"{\"model\": \"x\"}\n",
         "     - add its hooks to ~/.claude/settings.json (a backup is saved first; nothing else in it changes)"},
        {"{\"hooks\": \n",
         "     - leave ~/.claude/settings.json alone: it is not valid JSON (Expecting value: line 2 column 1 (char "
         "11))"},
    };
    for (const Case& one : cases) {
        // Clears the previous case's file, so that empty content really means no file; removing an
        // absent file is no error.
        fs::remove(settings);
        if (!one.content.empty()) write_file(settings, one.content);
        const RunResult result = setup({"--dry-run", "--agents", "claude"});
        const Lines lines = support::split(result.out, "\n");
        ASSERT_GT(lines.size(), 9u) << result.out;
        // Counted from the opening blank line: title, blank, three lines of step 1, blank, then
        // step 2's heading and "Found:" line take 0 to 8, so 9 is the promise for the file.
        EXPECT_EQ(lines[9], one.line) << result.out;
        EXPECT_EQ(lines[10], "     - start a small background agent (uploads, alerts)") << result.out;
    }
}

// The script shadows the real `systemctl` through PATH, and needs its execute bit to be run.
TEST_F(SetupCommandBinary, UnattendedItSetsUpAndReportsWhatFailed) {
    // The service manager is a stand-in that refuses, so the background agent can't start.
    write_file(tools() / "systemctl", "#!/bin/sh\necho 'Failed to connect to bus' >&2\nexit 1\n");
    ::chmod((tools() / "systemctl").c_str(), 0755);
    RunResult result = setup({"--yes", "--agents", "claude"});
    // One failed part makes the exit code 1, yet the later steps still run, as the checks below
    // show.
    EXPECT_EQ(result.exit_code, 1) << result.err;
    const Lines lines = lines_from(result.out, "3/7  Hooks, local log and background agent");
    ASSERT_GE(lines.size(), 3u) << result.out;
    // Only the start is compared; the rest of the line is left open.
    EXPECT_TRUE(lines[1].starts_with("     background agent: NOT started: systemd would not start it")) << lines[1];
    EXPECT_EQ(lines[2], "     PROBLEM  Background agent: installed but not running");
    // Runs to the end of the output, so an extra line after step 7 would fail the comparison too.
    const Lines rest = lines_from(result.out, "4/7  Your Quelt account (optional)");
    const Lines expected{
        "4/7  Your Quelt account (optional)",
        "     Account: skipped (no terminal to approve the login from). Connect later with `quelt login`.",
        "     Activity recorded while signed out stays on this laptop. To upload it automatically once signed in: "
        "`quelt settings upload_earlier auto`.",
        "",
        "5/7  Recommended protections",
        "     None turned on (no terminal to ask). To turn them on later: quelt rules add --preset prod-deploys "
        "--preset publishes --preset public-uploads --preset ci-edits --preset test-config",
        "",
        "6/7  Checking each hook the way your agent runs it",
        "     OK       Claude Code: hook runs and answers correctly (N ms)",
        "     NOTE     Claude Code: hooks configured, no call seen yet",
        "              Sessions that were already open loaded their hooks when they started.",
        "              Fix: Start a new Claude Code session; Quelt shows it here after the first action.",
        "",
        "7/7  Next",
        "     Setup incomplete: fix the problems above, then run `quelt setup` again (it is safe to repeat). `quelt "
        "doctor` explains each one."};
    EXPECT_EQ(rest, expected);
    // The init step's own report stays hidden; what it does is done.
    EXPECT_EQ(result.out.find("hooks written to"), std::string::npos);
    EXPECT_TRUE(fs::exists(home() / ".claude" / "settings.json"));
    EXPECT_TRUE(fs::exists(data() / "local.yaml"));
    EXPECT_TRUE(fs::exists(data() / "local.db"));
    // No rules file, in keeping with step 5, which turned no protection on.
    EXPECT_FALSE(fs::exists(data() / "rules.json"));
}

}  // namespace
