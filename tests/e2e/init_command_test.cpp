// `quelt init` through the built binary, in a home, data, temporary and
// working folder of its own, with a stand-in systemctl first on the PATH where
// the background agent is installed (nothing reaches this machine's own
// service manager). The closing checks run the binary's hook for real.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "contracts/install.h"
#include "support/json.h"
#include "support/text.h"
#include "e2e/first_use_words.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

using first_use_words::OBSERVE_NOTE;

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The user and group "nobody", whom folder permissions stop.
constexpr uid_t NOBODY = 65534;

// The verdict of a run in which no problem was found; a run with problems prints the text of
// partial() in this place. lines_of() splits at newlines, so each such text must be one whole
// output line to match.
const std::string CONFIGURED =
    "Quelt's hooks are configured and answer correctly. Quelt starts guarding each agent at its next session (see the "
    "notes above); `quelt log` shows what it saw, and `quelt mode ask` makes it ask before out-of-scope actions.";
// Closes the output while the data folder holds no device.json. With that file in place the line
// is absent, as the Codex test below expects.
const std::string LOGIN =
    "Next: run `quelt login` to connect this computer to your Quelt account (dashboard and alerts). Until then "
    "everything works locally and events wait in a capped queue.";

// The verdict of a run whose problems are the named lines above it.
std::string partial(const Lines& where) {
    // The number picks four wordings. {"cursor"} gives "1 problem above (cursor). Fix it ...
    // explains it."; {"claude", "codex"} gives "2 problems above (claude; codex). Fix them ...
    // explains each one."
    const bool one = where.size() == 1;
    return "Setup incomplete (partial): " + std::to_string(where.size()) + (one ? " problem" : " problems") +
           " above (" + support::join(where, "; ") + "). Fix " + (one ? "it" : "them") +
           " and run `quelt init` again; `quelt doctor` explains " + (one ? "it." : "each one.");
}

// The lines of an output, the hook's run time written "N".
Lines lines_of(const std::string& out) {
    // Anchored at the line's end, so only a closing time such as "(37 ms)" is rewritten and a time
    // in the middle of a line stays as printed.
    static const std::regex TIME(R"(\(\d+ ms\)$)");
    Lines lines = support::split(out, "\n");
    // Output ending in a newline splits into a last empty piece. Only that one is dropped: blank
    // lines between sections stay, because the tests count them and reach the closing lines
    // through lines.back() and lines.size() - 2.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (std::string& line : lines) line = std::regex_replace(line, TIME, "(N ms)");
    return lines;
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty home and
// no data folder. Runs within one test share both, which is how the tests look at second runs.
class InitCommandBinary : public ::testing::Test {
protected:
    InitCommandBinary() {
        // data() is left out of this list: init itself has to make it, and the test of unknown
        // agents checks that a refused run does not.
        for (const fs::path& folder : {home(), tools(), folder_.path() / "tmp", work()}) fs::create_directories(folder);
    }

    fs::path home() const { return folder_.path() / "home"; }
    fs::path data() const { return folder_.path() / "data"; }
    fs::path tools() const { return folder_.path() / "tools"; }
    fs::path work() const { return folder_.path() / "work"; }

    // The environment of a run: this test's folders, a stand-in systemctl first
    // on the PATH and a user session bus to reach it by.
    std::vector<std::string> environment(const fs::path& data_folder) const {
        // TMPDIR lies inside the test's folder so a test can check that nothing stays behind
        // there. tools() comes before /usr/bin, so a systemctl written into it wins over the
        // machine's own, and the bus address names a path in this folder instead of the real
        // session bus.
        return {"HOME=" + home().string(),
                "QUELT_HOME=" + data_folder.string(),
                "TMPDIR=" + (folder_.path() / "tmp").string(),
                "PATH=" + tools().string() + ":/usr/bin:/bin",
                "QUELT_NOTIFY=off",
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_.path() / "bus").string()};
    }

    // The data folder is a parameter because some tests use one other than data(): a path that
    // needs quoting, or one that can't be made.
    RunResult quelt(const std::vector<std::string>& words, const fs::path& data_folder) const {
        return run_quelt(words, "", environment(data_folder), work());
    }

    // init({"--agents", "claude"}) runs `quelt init --agents claude` on data(). The words are
    // taken by value, so putting "init" in front changes only this copy.
    RunResult init(std::vector<std::string> words) {
        words.insert(words.begin(), "init");
        return quelt(words, data());
    }

    // The command of the agent's first hook entry for `event` (Claude Code's groups).
    std::string claude_command(const std::string& event) const {
        // Reads the settings file below home(), so an init that hooked Claude Code must have
        // succeeded first. The first [0] takes the event's first group, the second that group's
        // first hook.
        const support::Json settings = support::parse_json(read_file(home() / ".claude" / "settings.json"));
        return settings["hooks"][event][0]["hooks"][0]["command"].get<std::string>();
    }

    // The closing findings of one hooked agent whose hook answers correctly.
    static Lines agent_findings(const std::string& name, const Lines& state) {
        // "(N ms)" is what lines_of() makes of the measured time, so these lines compare equal
        // only to output that went through it.
        Lines lines{"  OK       " + name + ": hook runs and answers correctly (N ms)"};
        lines.insert(lines.end(), state.begin(), state.end());
        return lines;
    }

    // Holds only while the log has no call from Claude Code: the closing check of the hook must
    // not itself count as a call seen.
    Lines claude_findings() const {
        return agent_findings("Claude Code",
                              {"  NOTE     Claude Code: hooks configured, no call seen yet",
                               "           Sessions that were already open loaded their hooks when they started.",
                               "           Fix: Start a new Claude Code session; Quelt shows it here after the first "
                               "action."});
    }

    TemporaryFolder folder_;
};

// One unknown name refuses the whole list, the valid "claude" included, before the data folder is
// made. "Bar" comes back as "bar", so names are lowered before they are looked up.
TEST_F(InitCommandBinary, UnknownAgentsStopBeforeAnything) {
    const RunResult result = init({"--agents", "claude,foo,Bar"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quelt: unknown agent(s) foo, bar; choose from claude, cursor, codex\n");
    EXPECT_FALSE(fs::exists(data()));
}

// Takes the printed diff apart, rebuilds from it the file it promises, and then compares that text
// with what a real run writes.
TEST_F(InitCommandBinary, ADryRunShowsWhatTheRunWrites) {
    const std::string settings = (home() / ".claude" / "settings.json").string();
    const RunResult dry = init({"--dry-run", "--agents", "claude"});
    EXPECT_EQ(dry.exit_code, 0);
    EXPECT_EQ(dry.err, "");
    const Lines lines = lines_of(dry.out);
    // The lines indexed below need at least the three diff headers and the two closing "#" lines;
    // ASSERT stops the test before an index could run past the end.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "--- " + settings + " (now)");
    EXPECT_EQ(lines[1], "+++ " + settings + " (after)");
    ASSERT_TRUE(lines[2].starts_with("@@ -0,0 +1,")) << lines[2];
    // "@@ -0,0 +1," is 11 characters long, so for "@@ -0,0 +1,42 @@" the rest is "42 @@" and stoul
    // reads 42, stopping at the space. The next check rebuilds the whole header from that number.
    const std::size_t added = std::stoul(lines[2].substr(11));
    EXPECT_EQ(lines[2], "@@ -0,0 +1," + std::to_string(added) + " @@");
    // Three headers, the added lines and two closing notes, nothing more. With 42 added lines the
    // output has 47, and the notes stand at index 45 and 46.
    ASSERT_EQ(lines.size(), 3 + added + 2);
    std::string written;
    for (std::size_t index = 3; index < 3 + added; ++index) {
        // The file doesn't exist yet, so a line without "+" would mean the diff has context or
        // removals. Taking off the sign and putting the newline back restores the file's text.
        ASSERT_TRUE(lines[index].starts_with("+")) << lines[index];
        written += lines[index].substr(1) + "\n";
    }
    EXPECT_EQ(lines[3 + added], "# would create " + (data() / "local.yaml").string() + " (every category: observe)");
    // Only the start and the end of the unit's path are checked, since its name carries a further
    // part between "quelt-agent-" and ".service".
    const std::string service_line = lines[4 + added];
    const std::string units = (home() / ".config" / "systemd" / "user").string();
    EXPECT_TRUE(service_line.starts_with("# would install the background agent: " + units + "/quelt-agent-"))
        << service_line;
    EXPECT_TRUE(service_line.ends_with(".service")) << service_line;
    // The dry run must leave none of the things it announced, nor the local log, which the real
    // run does create.
    EXPECT_FALSE(fs::exists(data() / "local.db"));
    EXPECT_FALSE(fs::exists(data() / "local.yaml"));
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_FALSE(fs::exists(units));

    // The run writes exactly the lines shown.
    ASSERT_EQ(init({"--agents", "claude", "--no-service"}).err, "");
    // A byte-for-byte comparison, final newline included: a dry run that rendered the file
    // differently from the real run fails here.
    EXPECT_EQ(read_file(settings), written);
}

TEST_F(InitCommandBinary, HooksClaudeCodeAndChecksItsHook) {
    const RunResult result = init({"--agents", "claude", "--no-service"});
    EXPECT_EQ(result.err, "");
    // The "Created" line comes first only when local.yaml did not exist. That shifts the agent
    // lines by one: they start at index 1 here, and at index 0 in tests where the file is already
    // there.
    Lines expected{"Created " + (data() / "local.yaml").string() + ": every category starts in observe mode (log only).",
                   "  claude: Quelt's hooks written to " + (home() / ".claude" / "settings.json").string() +
                       " (new file)",
                   ""};
    const Lines findings = claude_findings();
    expected.insert(expected.end(), findings.begin(), findings.end());
    expected.push_back("");
    expected.push_back(CONFIGURED);
    expected.push_back(OBSERVE_NOTE);
    expected.push_back(LOGIN);
    EXPECT_EQ(lines_of(result.out), expected);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(fs::exists(data() / "local.db"));
    // With --no-service no unit file is written, so not even the folder above the systemd units
    // appears.
    EXPECT_FALSE(fs::exists(home() / ".config"));
    // The doctor's sample calls leave nothing behind.
    EXPECT_TRUE(fs::is_empty(folder_.path() / "tmp"));
    // The data folder now holds real files, so it can't be checked for emptiness like the
    // temporary one; only leftovers named "preflight-" are looked for.
    for (const auto& item : fs::directory_iterator(data()))
        EXPECT_FALSE(item.path().filename().string().starts_with("preflight-")) << item.path();
}

TEST_F(InitCommandBinary, SaysWhatObserveModeLetsThroughOnlyInObserveMode) {
    struct Case {
        std::string settings;
        bool said;
    };
    // In the third case the default is still observe, but one category blocks. The note says that
    // every call runs, so a single stricter category is enough to drop it.
    const std::vector<Case> cases{
        {"default_mode: observe\n", true},
        {"default_mode: ask\n", false},
        {"default_mode: observe\nmodes:\n  destructive: block\n", false},
    };
    // The cases share one home: the second and third find the hooks already in place and differ
    // only in local.yaml, which init leaves as written here.
    for (const Case& item : cases) {
        write_file(data() / "local.yaml", item.settings);
        const RunResult result = init({"--agents", "claude", "--no-service"});
        EXPECT_EQ(result.exit_code, 0) << item.settings << result.out;
        const Lines lines = lines_of(result.out);
        // Counting whole equal lines also fails if the note is printed twice or with other text on
        // its line.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), OBSERVE_NOTE), item.said ? 1 : 0) << item.settings;
    }
}

TEST_F(InitCommandBinary, TheBackgroundAgentCantBeRegistered) {
    write_file(tools() / "systemctl", "#!/bin/sh\necho 'Failed to connect to bus' >&2\nexit 1\n");
    ::chmod((tools() / "systemctl").c_str(), 0755);
    const RunResult result = init({"--agents", "claude"});
    // The hooks are written all the same, but one failed part makes the whole run exit with 1.
    EXPECT_EQ(result.exit_code, 1);
    const Lines lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 4u);
    // Index 2 follows the "Created" line and the claude line; the blank line after it separates
    // the installation from the checks.
    EXPECT_TRUE(lines[2].starts_with("  background agent: NOT started: ")) << lines[2];
    EXPECT_NE(lines[2].find("systemctl"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "");
    // The verdict points at the failed line, above the checks that found nothing wrong.
    Lines where{"background agent"};
    // Counted from the end because the number of findings before it may vary: verdict, observe
    // note and login hint are the last three lines.
    EXPECT_EQ(lines[lines.size() - 3], partial(where));
    EXPECT_EQ(lines[lines.size() - 2], OBSERVE_NOTE);
    EXPECT_EQ(lines.back(), LOGIN);
}

TEST_F(InitCommandBinary, CodexWithRulesFromAnEarlierInstallOnASignedInComputer) {
    fs::create_directories(data());
    // This file is what makes the computer count as signed in, so the output expected below ends
    // without LOGIN.
    write_file(data() / "device.json", R"({"collector_id": "c-1", "tenant_id": "t-1"})");
    // Of the five rules, "b" is off and "c" is deleted, which leaves a, d and e: the "3 rules" of
    // the last expected line. A rule without an effect counts as in force.
    write_file(data() / "rules.json",
               R"({"format": 1, "rules": [{"id": "a"}, {"id": "b", "effect": "off"}, {"id": "c", "deleted": true},)"
               R"( {"id": "d", "effect": "block"}, {"id": "e"}]})");
    write_file(data() / "local.yaml", "default_mode: observe\n");
    // Agent names are accepted in any case; the output still says "codex".
    const RunResult result = init({"--agents", "CODEX", "--no-service"});
    EXPECT_EQ(result.err, "");
    // No "Created" line here, because local.yaml was already there. The end of the test checks
    // that its text did not change.
    Lines expected{"  codex: Quelt's hooks written to " + (home() / ".codex" / "hooks.json").string() + " (new file)",
                   "  Codex: trust Quelt's hooks via /hooks in Codex (Codex keeps a trust hash per hook: a new or "
                   "changed hook runs only once you trust it).",
                   ""};
    const Lines findings =
        agent_findings("Codex",
                       {"  NOTE     Codex: hooks configured, waiting for you to trust them",
                        "           Codex skips new hooks until you review and trust them (Quelt can't see Codex's "
                        "trust list, so this is judged from whether calls arrive).",
                        "           Fix: Open Codex, type /hooks, and trust the Quelt entries. (Not used Codex since? "
                        "Ignore this.)"});
    expected.insert(expected.end(), findings.begin(), findings.end());
    expected.push_back("");
    expected.push_back(CONFIGURED);
    expected.push_back(OBSERVE_NOTE);
    expected.push_back("3 rules from an earlier install are in force (quelt rules lists them).");
    EXPECT_EQ(lines_of(result.out), expected);
    EXPECT_EQ(read_file(data() / "local.yaml"), "default_mode: observe\n");
}

TEST_F(InitCommandBinary, ASecondRunChangesNothingAndADryRunSeesNoChange) {
    const fs::path settings = home() / ".claude" / "settings.json";
    const fs::path codex = home() / ".codex" / "hooks.json";
    ASSERT_EQ(init({"--agents", "claude,codex", "--no-service"}).err, "");
    // Both snapshots are taken after the first run and compared after the second, so even a
    // rewrite of the install records with other contents would show.
    const std::string state = read_file(data() / "state.json");
    const std::string written = read_file(settings);
    const RunResult dry = init({"--dry-run", "--agents", "claude", "--no-service"});
    EXPECT_EQ(dry.exit_code, 0);
    // One line in all: local.yaml exists, so nothing is said about creating it, and --no-service
    // drops the background agent's line.
    EXPECT_EQ(dry.out, "# claude: no change\n");

    // Nothing to change: no write, no backup, the install records as they were, no Codex notice.
    write_file(data() / "rules.json", R"({"format": 1, "rules": [{"id": "a"}, {"id": "b", "effect": "off"}]})");
    const RunResult again = init({"--agents", "claude,codex", "--no-service"});
    const Lines lines = lines_of(again.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "  claude: Quelt's hooks are in place in " + settings.string() + " (unchanged)");
    EXPECT_EQ(lines[1], "  codex: Quelt's hooks are in place in " + codex.string() + " (unchanged)");
    EXPECT_EQ(again.out.find("re-trust"), std::string::npos) << again.out;
    // One of the two rules is off, which also tests the singular wording. The line stands before
    // LOGIN, as this computer is not signed in.
    EXPECT_EQ(lines[lines.size() - 2], "1 rule from an earlier install is in force (quelt rules lists them).");
    // The first run made no backup either, since both files were new; the folder appears only when
    // an existing file is about to be replaced.
    EXPECT_FALSE(fs::exists(data() / "backups"));
    EXPECT_EQ(read_file(data() / "state.json"), state);
    EXPECT_EQ(read_file(settings), written);

    // A file that lost one of Quelt's entries is written again after a backup of it.
    support::Json edited = support::parse_json(written);
    // Dropping one event keeps the file valid JSON but makes Quelt's entries incomplete, so
    // "unchanged" no longer applies.
    edited["hooks"].erase("Stop");
    write_file(settings, support::dump_json(edited));
    const RunResult changed = init({"--agents", "claude", "--no-service"});
    const Lines changed_lines = lines_of(changed.out);
    const std::string prefix = "  claude: Quelt's hooks written to " + settings.string() + " (backup: ";
    ASSERT_TRUE(changed_lines[0].starts_with(prefix)) << changed_lines[0];
    // Cuts the path out of "(backup: PATH)": it starts after the prefix, and the last 1 taken off
    // the length is the closing parenthesis.
    const std::string backup = changed_lines[0].substr(prefix.size(), changed_lines[0].size() - prefix.size() - 1);
    // The backup must hold the file as it stood just before this run, without "Stop", and not the
    // text of the first install.
    EXPECT_EQ(read_file(backup), support::dump_json(edited));
    EXPECT_EQ(fs::path(backup).parent_path(), data() / "backups");

    // Text that can't be parsed is reported and not replaced. A dry run still exits with 0 and
    // goes on to the background agent, hence exactly two lines.
    write_file(settings, "{oops");
    const RunResult broken = init({"--dry-run", "--agents", "claude"});
    EXPECT_EQ(broken.exit_code, 0);
    const Lines broken_lines = lines_of(broken.out);
    ASSERT_EQ(broken_lines.size(), 2u);
    EXPECT_TRUE(broken_lines[0].starts_with("# claude: " + settings.string() + " is not valid JSON ("))
        << broken_lines[0];
    EXPECT_TRUE(broken_lines[0].ends_with("); left untouched")) << broken_lines[0];
    EXPECT_TRUE(broken_lines[1].starts_with("# would install the background agent: ")) << broken_lines[1];
}

TEST_F(InitCommandBinary, AnAgentStartedWithoutQueltHomeUsesTheDataFolder) {
    // A data folder that is not the default one, its path in need of quoting.
    const fs::path folder = folder_.path() / "Quelt data's";
    // The space and the apostrophe in the folder's name would split or end a shell word, so the
    // hook command works only if init quotes the path.
    ASSERT_EQ(quelt({"init", "--agents", "claude", "--no-service"}, folder).err, "");
    // The deny expected below can come only from this file: it shows that the hook read its
    // settings in this folder. The budget of five seconds keeps a slow machine from overrunning
    // the check.
    write_file(folder / "local.yaml", "budget_ms: 5000\nprotected:\n- path: secrets/**\n  mode: block\n");
    write_file(work() / "secrets" / "a.pem", "key");
    const std::string command = claude_command("PreToolUse");
    EXPECT_NE(command.find(" --data-folder '"), std::string::npos) << command;

    // Run as an agent started from a desktop launcher runs it: through the shell, without QUELT_HOME.
    const std::string payload = R"({"session_id": "s1", "cwd": )" + support::dump_json(support::Json(work().string())) +
                                R"(, "hook_event_name": "PreToolUse", "tool_name": "Bash", )"
                                R"("tool_input": {"command": "cat secrets/a.pem"}})";
    // `env -u` takes QUELT_HOME away even if it was inherited, leaving --data-folder in the
    // command as the only pointer to the folder.
    const RunResult reply = run_program({"/usr/bin/env", "-u", "QUELT_HOME", "/bin/sh", "-c", command}, payload,
                                        {"HOME=" + home().string(), "QUELT_NOTIFY=off"}, work());
    EXPECT_EQ(reply.exit_code, 0);
    EXPECT_NE(reply.out.find(R"("permissionDecision":"deny")"), std::string::npos) << reply.out;
    EXPECT_NE(reply.out.find("protected path"), std::string::npos) << reply.out;
    // A hook that had fallen back to the default folder would have made it here for its log.
    EXPECT_FALSE(fs::exists(home() / ".quelt"));

    // Hooks that name no data folder reach ~/.quelt from such an agent: the doctor says so.
    const std::string plain = fs::canonical(quelt_binary()).string();
    // Replaces the hooks init wrote with a command that lacks --data-folder. It still runs the
    // same binary, so the doctor has only the data folder to object to.
    write_file(home() / ".claude" / "settings.json",
               R"({"hooks": {"PreToolUse": [{"matcher": "*", "hooks": [{"type": "command", "command": "[ -x )" + plain +
                   " ] && exec " + plain + R"( hook claude || exit 0"}]}]}})");
    const RunResult doctor = quelt({"doctor"}, folder);
    EXPECT_NE(doctor.out.find("  PROBLEM  Claude Code: Quelt's hook uses another data folder\n"), std::string::npos)
        << doctor.out;
    EXPECT_NE(doctor.out.find("the hook keeps its log and reads its rules, protected paths and modes in " +
                              (home() / ".quelt").string() + ", not in " + folder.string()),
              std::string::npos)
        << doctor.out;
    // The hook would run and answer, yet from other rules; the OK line must therefore not stand
    // beside the problem.
    EXPECT_EQ(doctor.out.find("Claude Code: hook runs and answers correctly"), std::string::npos) << doctor.out;
    EXPECT_EQ(doctor.exit_code, 1);
}

TEST_F(InitCommandBinary, AFileThatCantBeUsedIsReportedAndTheOthersAreHooked) {
    // An agent's settings file with a number JSON can't hold: refused, not written back as Infinity.
    const fs::path codex = home() / ".codex" / "hooks.json";
    // 1e400 is beyond the largest double, about 1.8e308, and would be read as infinity. The number
    // begins after ten characters, which gives the "column 11 (char 10)" in the message below.
    write_file(codex, "{\"limit\": 1e400}\n");
    // A read-only settings file (the user's sign to leave it alone, which root would not meet otherwise).
    const fs::path settings = home() / ".claude" / "settings.json";
    write_file(settings, "{}\n");
    ::chmod(settings.c_str(), 0444);
    // The file that can be used comes last in the list, so the run has to go on after two refusals
    // to reach it.
    const RunResult result = init({"--agents", "claude,codex,cursor", "--no-service"});
    EXPECT_EQ(result.exit_code, 1);
    const Lines lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "  claude: NOT installed: " + settings.string() +
                            " is read-only; left untouched (`quelt init --force` writes it all the same)");
    EXPECT_EQ(lines[2], "  codex: NOT installed: " + codex.string() +
                            " is not valid JSON (Number out of range: line 1 column 11 (char 10)); left untouched");
    EXPECT_EQ(lines[3],
              "  cursor: Quelt's hooks written to " + (home() / ".cursor" / "hooks.json").string() + " (new file)");
    EXPECT_EQ(lines.back(), LOGIN);
    Lines where{"claude", "codex"};
    // Both names appear in the verdict, in the order of their lines above: "2 problems above
    // (claude; codex)".
    EXPECT_EQ(lines[lines.size() - 3], partial(where));
    EXPECT_EQ(lines[lines.size() - 2], OBSERVE_NOTE);
    EXPECT_EQ(read_file(codex), "{\"limit\": 1e400}\n");
    EXPECT_EQ(read_file(settings), "{}\n");

    // --force writes it, and it stays read-only.
    const RunResult forced = init({"--agents", "claude", "--no-service", "--force"});
    // Now the claude line is the first: local.yaml was created by the run before, so no "Created"
    // line precedes it.
    EXPECT_TRUE(lines_of(forced.out)[0].starts_with("  claude: Quelt's hooks written to " + settings.string()))
        << forced.out;
    EXPECT_NE(read_file(settings).find(" hook claude"), std::string::npos);
    // Compares the permission bits only. Replacing the file through a new one with default
    // permissions would lose the 0444 and fail here.
    EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all, fs::perms(0444));
}

// A named pipe or a link that loops at an agent file is not a file to parse:
// init, status and the doctor say what stands there and that it must go.
TEST_F(InitCommandBinary, WhatIsNoRegularFileAtAnAgentFileIsNamedAsSuch) {
    const fs::path settings = home() / ".claude" / "settings.json";
    // Neither mkfifo nor create_symlink makes missing parent folders.
    fs::create_directories(settings.parent_path());
    struct Case {
        std::string kind;
        std::function<void()> place;
    };
    // The link's target is its own file name, relative to its own folder, so following it never
    // ends. Opening a named pipe to read waits for a writer, so a command that just opened it
    // would hang.
    const Case cases[] = {
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); }},
        {"a link that loops", [&] { fs::create_symlink(settings.filename(), settings); }},
    };
    for (const Case& one : cases) {
        // Removes the pipe or link itself without following it. In the first round nothing is
        // there, which remove() accepts without an error.
        fs::remove(settings);
        one.place();
        // One text for all three commands, so init, the doctor and status must give the same
        // reason word for word.
        const std::string said = settings.string() + " is not a regular file (" + one.kind + "); left untouched";
        const RunResult result = init({"--agents", "claude", "--no-service"});
        EXPECT_EQ(result.exit_code, 1) << one.kind;
        EXPECT_NE(result.out.find("  claude: NOT installed: " + said + "\n"), std::string::npos) << result.out;
        const RunResult doctor = quelt({"doctor"}, data());
        EXPECT_NE(doctor.out.find("  PROBLEM  Claude Code: its settings file can't be read\n           " + said +
                                  "\n           Fix: Move what stands at " + settings.string() +
                                  " aside (Quelt only reads regular files there), then run `quelt init`.\n"),
                  std::string::npos)
            << doctor.out;
        // The file's content must not be blamed: what stands there was never read as JSON.
        EXPECT_EQ(doctor.out.find("parse"), std::string::npos) << doctor.out;
        const RunResult status = quelt({"status"}, data());
        EXPECT_NE(status.out.find("  Claude Code: its settings file can't be read: " + said), std::string::npos)
            << status.out;
    }
}

// Below a file the data folder can't be made: init names that file and hooks nothing in.
TEST_F(InitCommandBinary, ADataFolderBelowAFileNamesTheFile) {
    const fs::path file = folder_.path() / "a-file";
    write_file(file, "");
    // With the agent's folder present, a missing settings.json at the end means that init stopped
    // before hooking, not that it had nowhere to write.
    fs::create_directories(home() / ".claude");
    const RunResult result = quelt({"init", "--agents", "claude", "--no-service"}, file / "quelt");
    EXPECT_EQ(result.exit_code, 1);
    // Compared as a whole, so no finding, note or login hint may follow. The message names both
    // the folder asked for and the file above it that is in the way.
    EXPECT_EQ(result.out, "  Quelt's local log (" + (file / "quelt" / "local.db").string() +
                              ") can't be created: the data folder " + (file / "quelt").string() +
                              " (QUELT_HOME) can't be made: " + file.string() +
                              " is a file, not a folder, so Quelt can't keep its settings and log there. Point "
                              "QUELT_HOME at a folder, or unset it to use " + (home() / ".quelt").string() +
                              ".\nSetup incomplete: nothing was hooked in. Fix that, then run `quelt init` again.\n");
    EXPECT_FALSE(fs::exists(home() / ".claude" / "settings.json"));
}

TEST_F(InitCommandBinary, AnUnwritableAgentFolderIsReportedAndTheOthersAreHooked) {
    // The run is made by a user who may not write ~/.cursor: as root (as CI runs), by
    // the unprivileged user "nobody", with ~/.cursor left to root as `sudo cursor` leaves it.
    const bool root = ::geteuid() == 0;
    const fs::path program = folder_.path() / "quelt";
    // The copy lies in the folder handed to "nobody" below, so that user can start it wherever the
    // build folder is. copy_file also carries over the execute permission.
    fs::copy_file(quelt_binary(), program);
    fs::create_directories(home() / ".claude");
    fs::create_directories(home() / ".cursor");
    std::vector<std::string> argv{program.string(), "init", "--agents", "claude,cursor", "--no-service"};
    if (root) {
        // ~/.cursor is missing from this list and stays root's. folder_ itself must be in it,
        // since init makes the data folder right below it.
        for (const fs::path& path : {folder_.path(), home(), home() / ".claude", folder_.path() / "tmp", work()})
            ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0) << path;
        ::chmod(folder_.path().c_str(), 0755);
        // setpriv changes the user and group and then runs the rest of the words. Both ids are
        // NOBODY's, and --clear-groups drops root's extra groups, which could still grant access.
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        ::chmod((home() / ".cursor").c_str(), 0555);
    }
    // Started through run_program because the program is the copy, with setpriv before it when
    // root; environment and working folder are those of quelt().
    const RunResult result = run_program(argv, "", environment(data()), work());
    ::chmod((home() / ".cursor").c_str(), 0755);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 1);
    const Lines lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 4u) << result.out;
    EXPECT_EQ(lines[1], "  claude: Quelt's hooks written to " + (home() / ".claude" / "settings.json").string() +
                            " (new file)");
    EXPECT_EQ(lines[2], "  cursor: NOT installed: " + (home() / ".cursor" / "hooks.json").string() +
                            " can't be written (Permission denied); left untouched");
    // The checks of the hooked agent and the verdict follow.
    EXPECT_EQ(lines[3], "");
    // One refused agent must not skip the checks of the other: Claude Code still gets its
    // findings.
    EXPECT_NE(result.out.find("Claude Code:"), std::string::npos) << result.out;
    Lines where{"cursor"};
    EXPECT_EQ(lines[lines.size() - 3], partial(where));
    EXPECT_EQ(lines[lines.size() - 2], OBSERVE_NOTE);
    EXPECT_FALSE(fs::exists(home() / ".cursor" / "hooks.json"));
}

}  // namespace
