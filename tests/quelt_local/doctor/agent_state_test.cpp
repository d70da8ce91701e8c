/*
 * Pins how the doctor decides whether an agent is really guarded, from the wording of an age and
 * the last call in the local log up to check_agent, which tries the hook and ends with the agent's
 * state. The fixture gives each test its own HOME, data folder, TMPDIR and working folder. Tests
 * place shell scripts there as the hook program, write hook entries through the install code and
 * let check_agent start the scripts. Functions of type LastSeen and a fixed `now` replace the log
 * and the clock where an exact age matters. Many tests change the same files step by step, so the
 * order of their blocks counts.
 */
#include "quelt_local/doctor/agent_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/version.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/install/install.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::checks;
namespace install = quelt_local::install;
namespace fs = std::filesystem;
using support::Json;

// A hook program named quelt: it allows every call and denies an agent running `quelt uninstall`.
constexpr std::string_view GOOD_HOOK = R"(payload=$(cat)
case "$payload" in
  *uninstall*)
    if [ "$2" = cursor ]; then echo '{"permission": "deny"}'
    else echo '{"hookSpecificOutput": {"hookEventName": "PreToolUse", "permissionDecision": "deny"}}'; fi;;
esac)";

const std::string CLAUDE_NO_CALL_FIX = "Start a new Claude Code session; Quelt shows it here after the first action.";
// Shared by both Codex states without calls, the early note and the later problem; between them
// only the status and title change.
const std::string CODEX_WHY =
    "Codex skips new hooks until you review and trust them (Quelt can't see Codex's trust list, so this is judged from "
    "whether calls arrive).";
const std::string CODEX_FIX = "Open Codex, type /hooks, and trust the Quelt entries. (Not used Codex since? Ignore this.)";

// PATH keeps the system folders because GOOD_HOOK reads its input with `cat`. Members are
// destroyed in reverse order, so the working folder and the environment are given up before
// folder_ goes.
class AgentState : public ::testing::Test {
protected:
    // The comma expression creates `work` before working_ is built from it; the constructor's body
    // would be too late for that. The variables above it only need the paths as text, so `home`
    // and `tmp` can be created in the body.
    AgentState()
        : home_("HOME", (folder_.path() / "home").c_str()),
          data_("QUELT_HOME", (folder_.path() / "data").c_str()),
          temporary_("TMPDIR", (folder_.path() / "tmp").c_str()),
          path_("PATH", "/usr/bin:/bin"),
          working_((fs::create_directories(folder_.path() / "work"), folder_.path() / "work")) {
        fs::create_directories(folder_.path() / "home");
        fs::create_directories(folder_.path() / "tmp");
    }

    // A program at `relative` under the test folder running `body` (executable unless told otherwise).
    std::string program(const std::string& relative, std::string_view body, bool executable = true) const {
        const fs::path path = folder_.path() / relative;
        fs::create_directories(path.parent_path());
        // A second call with the same path swaps the script beneath hooks already written, which
        // the test of the earlier install form relies on.
        test_support::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
        ::chmod(path.c_str(), executable ? 0755 : 0644);
        return path.string();
    }

    // Writes the program's hooks for `agent` with the plain command `plain` (the agent is
    // appended, and with `named` the data folder as install::quelt_command names it; an
    // earlier install form names none).
    void hook(std::string_view agent, const std::string& plain, bool named = true) const {
        // The words are appended after the agent's name, so the agent stays the second word the
        // script sees, where GOOD_HOOK looks for `cursor`.
        const std::string folder = named ? " --data-folder " + install::named_data_folder() : std::string();
        std::vector<install::Change> changes = install::plan_install({std::string(agent)}, [&](std::string_view name) {
            return plain + " hook " + std::string(name) + folder;
        });
        install::apply_install(changes);
        // The apply step leaves its error in the change, so this has to come after it. A fatal
        // assertion ends only this helper; the calling test goes on.
        ASSERT_FALSE(changes.front().error) << *changes.front().error;
    }

    // A runner that counts its runs before running the program.
    Runner counting(int& runs) const {
        // The counter is captured by reference, so the caller's variable must outlive the runner.
        return [&runs](const std::vector<std::string>& words, const support::ProcessOptions& options) {
            ++runs;
            return RUNNER(words, options);
        };
    }

    test_support::TemporaryFolder folder_;
    test_support::ScopedEnvironment home_;
    test_support::ScopedEnvironment data_;
    test_support::ScopedEnvironment temporary_;
    test_support::ScopedEnvironment path_;
    test_support::ScopedWorkingFolder working_;
};

// Plays a log without a call from any agent, whatever start time is asked for.
const LastSeen NEVER = [](std::string_view, double) { return std::optional<double>(); };

// Leaves `now` and `state` at their defaults; tests that need a fixed clock or no state set them
// on the result.
AgentCheckOptions with(const LastSeen& seen, const Runner& runner = {}) {
    AgentCheckOptions options;
    options.seen = seen;
    options.runner = runner;
    return options;
}

// A unit is kept until two of the next are full. 1119 - 1000 gives 119 s, one second more gives 2
// min; 7199 s is still 119 min and 7200 s becomes 2 h. Fractions are cut, not rounded (119.6 gives
// 119 s), and a time ahead of `now` counts as 0 s.
TEST(AgentStateWords, HowLongAgo) {
    struct Case {
        double ts;
        double now;
        std::string words;
    } cases[] = {
        {1000, 1119, "119 s ago"}, {1000, 1120, "2 min ago"},  {1000, 8199, "119 min ago"},
        {1000, 8200, "2 h ago"},   {0, 90000, "25 h ago"},     {2000, 1000, "0 s ago"},
        {1000.9, 1120.5, "119 s ago"},
    };
    for (const Case& item : cases) EXPECT_EQ(ago(item.ts, item.now), item.words) << item.ts << " " << item.now;
}

// Installed at 1000, Codex has 600 seconds: at 1599 the silence is still a note, at exactly 1600
// it is a problem.
TEST_F(AgentState, CodexWaitsToBeTrustedForTenMinutes) {
    install::save_state(Json{{"agents", {{"codex", {{"installed_at", 1000.0}}}}}});
    double asked_since = -1;
    const LastSeen none_since = [&](std::string_view agent, double since) {
        EXPECT_EQ(agent, "codex");
        // Records the start time passed to the log: it must be the install time, so that a call
        // from before the hooks were added can't pass for proof that they work.
        asked_since = since;
        return std::optional<double>();
    };
    EXPECT_EQ(agent_state("codex", none_since, 1599.0),
              Check(std::string(NOTE), "Codex: hooks configured, waiting for you to trust them", CODEX_WHY, CODEX_FIX));
    EXPECT_EQ(asked_since, 1000.0);
    EXPECT_EQ(agent_state("codex", none_since, 1600.0),
              Check(std::string(PROBLEM), "Codex: Quelt hasn't received a single Codex call since its hooks were added",
                    CODEX_WHY, CODEX_FIX));
    // One call since the install settles it, although the ten minutes are over: 1600 - 1450 is 150
    // s, shown as 2 min.
    const LastSeen recently = [](std::string_view, double) { return std::optional<double>(1450.0); };
    EXPECT_EQ(agent_state("codex", recently, 1600.0), Check(std::string(OK), "Codex: guarding (last call seen 2 min ago)"));
}

TEST_F(AgentState, WithoutAnInstallRecordEveryAgentIsPastItsGrace) {
    // Cursor's install time is text, not a number, and must be tolerated; Claude Code and Codex
    // have no record at all. Without one Codex gets the problem at once, while Claude Code gets
    // only a note, because sessions opened earlier can explain its silence.
    install::save_state(Json{{"agents", {{"cursor", {{"installed_at", "yesterday"}}}}}});
    const double now = 5000.0;
    EXPECT_EQ(agent_state("claude", NEVER, now),
              Check(std::string(NOTE), "Claude Code: hooks configured, no call seen yet",
                    "Sessions that were already open loaded their hooks when they started.", CLAUDE_NO_CALL_FIX));
    EXPECT_EQ(agent_state("cursor", NEVER, now).fix, "Restart Cursor; Quelt shows it here after the first action.");
    EXPECT_EQ(agent_state("codex", NEVER, now).status, PROBLEM);
}

TEST_F(AgentState, LastCallsComeFromTheLocalLog) {
    const fs::path database = quelt_local::paths::db_path();
    // Asked before the database exists: the lookup must answer with nothing and not create the
    // file as a side effect.
    EXPECT_EQ(last_seen("claude"), std::nullopt);
    EXPECT_FALSE(fs::exists(database));  // nothing is created
    {
        quelt_local::store::Store log(database.string());
        // Row "b" is the newest for Claude Code, but its session `quelt-preflight` is the doctor's
        // own trial call and must not count as use. That leaves 500 and 300, of which the later is
        // returned.
        for (const auto& [key, agent, session, updated] :
             {std::tuple{"a", "claude", "s1", 500.0}, std::tuple{"b", "claude", "quelt-preflight", 900.0},
              std::tuple{"c", "codex", "s2", 800.0}, std::tuple{"d", "claude", "s3", 300.0}}) {
            log.db.execute("INSERT INTO sessions (session_key, agent, session, started, updated) VALUES (?, ?, ?, ?, ?)",
                           {key, agent, session, updated, updated});
        }
        log.close();
    }
    EXPECT_EQ(last_seen("claude"), 500.0);
    // The start time is inclusive: 500 still finds the call made at 500, and 600 finds none.
    EXPECT_EQ(last_seen("claude", 500.0), 500.0);
    EXPECT_EQ(last_seen("claude", 600.0), std::nullopt);
    EXPECT_EQ(last_seen("codex"), 800.0);
    EXPECT_EQ(last_seen("cursor"), std::nullopt);
    EXPECT_TRUE(heard_from("codex", 0.0));
    EXPECT_FALSE(heard_from("codex", 801.0));
    // A damaged local log says nothing about the agent (the doctor reports the file itself).
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(database.string() + suffix);
    // The text lacks SQLite's file header, so reading it fails instead of finding an empty table.
    // The failure must come back as no answer, not as an exception.
    test_support::write_file(database, std::string(4096, 'x'));
    EXPECT_EQ(last_seen("claude"), std::nullopt);
}

TEST_F(AgentState, AnAgentWithoutTheProgramsHooks) {
    // Without a `.cursor` folder the agent counts as not installed, and there is nothing to
    // report; the bare folder created next is enough to turn that into a note.
    EXPECT_EQ(check_agent("cursor"), std::vector<Check>{});
    fs::create_directories(folder_.path() / "home" / ".cursor");
    EXPECT_EQ(check_agent("cursor"),
              (std::vector<Check>{Check(std::string(NOTE), "Cursor: found, but Quelt isn't hooked in", "",
                                        "Run `quelt setup` (or `quelt init --agents cursor`) in your terminal.")}));
    const fs::path settings = folder_.path() / "home" / ".claude" / "settings.json";
    // Valid JSON, but no object, so it is reported like a file that can't be parsed.
    test_support::write_file(settings, "[1]");
    EXPECT_EQ(check_agent("claude"),
              (std::vector<Check>{Check(std::string(PROBLEM), "Claude Code: its settings file can't be read",
                                        settings.string() + " is not a JSON object; left untouched",
                                        "Fix the file (Quelt never rewrites a file it can't parse), then run `quelt "
                                        "init`.")}));
}

TEST_F(AgentState, AHealthyAgentEndsWithItsState) {
    hook("cursor", program("bin/quelt", GOOD_HOOK));
    int runs = 0;
    const LastSeen minute_ago = [](std::string_view, double) { return std::optional<double>(970.0); };
    // The lambda is called on the spot, just to set `now` on the options inside the argument list.
    // With `now` at 1000 and the last call at 970, the age is 30 s.
    const std::vector<Check> found = check_agent("cursor", [&] {
        AgentCheckOptions options = with(minute_ago, counting(runs));
        options.now = 1000.0;
        return options;
    }());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].status, OK);
    // The measured time differs from run to run, so only the text around it is compared.
    EXPECT_TRUE(found[0].title.starts_with("Cursor: hook runs and answers correctly (")) << found[0].title;
    EXPECT_TRUE(found[0].title.ends_with(" ms)")) << found[0].title;
    EXPECT_EQ(found[1], Check(std::string(OK), "Cursor: guarding (last call seen 30 s ago)"));
    EXPECT_EQ(runs, 2);  // one allow sample, one deny sample

    // No state: asked not to, or stood down.
    EXPECT_EQ(check_agent("cursor", [&] {
                  AgentCheckOptions options = with(minute_ago);
                  options.state = false;
                  return options;
              }()).size(), 1u);
    // Hook file and script are unchanged; the stand-down mark alone takes the state out of the
    // result.
    quelt_local::farewell::stand_down("uninstall");
    EXPECT_EQ(check_agent("cursor", with(minute_ago)).size(), 1u);
}

TEST_F(AgentState, ProblemsBeforeTheStateKeepItOut) {
    const std::string quelt = program("bin/quelt", GOOD_HOOK);
    hook("claude", quelt);
    const fs::path settings = folder_.path() / "home" / ".claude" / "settings.json";
    // The file as installed. Each block below changes its own copy, so the faults don't add up.
    const Json installed = support::parse_json(test_support::read_file(settings));

    // A coverage note (no end-of-turn hook) still lets the state through; a problem does not.
    Json without_stop = installed;
    without_stop["hooks"].erase("Stop");
    test_support::write_file(settings, support::dump_json(without_stop, {.indent = 2}));
    std::vector<Check> found = check_agent("claude", with(NEVER));
    // The coverage note, the result of the trial run, then the state.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].status, NOTE);
    EXPECT_EQ(found[2].title, "Claude Code: hooks configured, no call seen yet");
    Json without_pre = installed;
    without_pre["hooks"].erase("PreToolUse");
    test_support::write_file(settings, support::dump_json(without_pre, {.indent = 2}));
    found = check_agent("claude", with(NEVER));
    // The program still answers well, but with PreToolUse gone the problem found earlier replaces
    // the state that would have closed the list.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].title, "Claude Code: some of Quelt's hooks are missing (PreToolUse)");
    EXPECT_EQ(found[1].status, OK);

    // Hooks switched off in the user's settings.
    Json switched_off = installed;
    switched_off["disableAllHooks"] = true;
    test_support::write_file(settings, support::dump_json(switched_off, {.indent = 2}));
    found = check_agent("claude", with(NEVER));
    // The settings finding follows the trial run and stands where the state would be.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].title, "Claude Code: all hooks are switched off in your settings");

    // A program that can't run is not started at all.
    test_support::write_file(settings, support::dump_json(installed, {.indent = 2}));
    ::chmod(quelt.c_str(), 0644);
    // Counts starts, to show that the missing execute bit is noticed before anything is run.
    int runs = 0;
    found = check_agent("claude", with(NEVER, counting(runs)));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, "Claude Code: Quelt's hook points to a program that isn't there");
    EXPECT_EQ(runs, 0);
}

// The finding here is only a note, yet it keeps the state out. A note about Claude Code's coverage
// doesn't, so status alone doesn't decide this.
TEST_F(AgentState, CodexSettingsFindingsKeepTheStateOut) {
    hook("codex", program("bin/quelt", GOOD_HOOK));
    test_support::write_file(folder_.path() / "home" / ".codex" / "config.toml", "[features]\ncodex_hooks = true\n");
    const std::vector<Check> found = check_agent("codex", with(NEVER));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].status, OK);
    EXPECT_EQ(found[1].title, "Codex: `codex_hooks` in ~/.codex/config.toml is a deprecated name");
}

TEST_F(AgentState, TheEarlierInstallForm) {
    // That form names no data folder: the default one is used.
    const test_support::ScopedEnvironment default_data("QUELT_HOME", nullptr);
    // An interpreter whose copy of the program answers as a hook and reports an older version.
    const std::string python = program("venv/bin/python3", std::string("if [ \"$1\" = -c ]; then echo 0.0.9; exit 0; fi\n") +
                                                                std::string(GOOD_HOOK));
    // The full command is `python3 -m quelt_local hook claude`. The script serves two callers:
    // given `-c` it prints a version and leaves, otherwise it answers as the hook. Its second word
    // is then `quelt_local`, not `cursor`, so GOOD_HOOK answers in Claude Code's form.
    hook("claude", python + " -m quelt_local", false);
    std::vector<Check> found = check_agent("claude", with(NEVER));
    // An older copy is a note, so the trial run and the state still follow it.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].status, NOTE);
    EXPECT_EQ(found[0].title, "Claude Code: the hook's Python holds an older copy of Quelt (0.0.9, this is " +
                                  std::string(quelt_local::VERSION) + ")");
    EXPECT_EQ(found[1].status, OK);
    EXPECT_EQ(found[2].status, NOTE);

    // The package can't be found, and no search-path file is hidden: the preflight's own explanation.
    program("venv/bin/python3", "echo \"ModuleNotFoundError: No module named 'quelt_local'\" >&2; exit 1");
    found = check_agent("claude", with(NEVER));
    // The new script fails for `-c` as well, so no version note appears, and the failed start
    // keeps the state out.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, "Claude Code: Quelt's hook can't start");
}

TEST_F(AgentState, StoodDownWhileHooksAreBack) {
    EXPECT_EQ(check_stood_down(), std::nullopt);
    quelt_local::farewell::stand_down("uninstall");
    EXPECT_TRUE(stood_down());
    EXPECT_EQ(check_stood_down(), std::nullopt);  // no agent's file holds the hooks
    const std::string quelt = program("bin/quelt", GOOD_HOOK);
    hook("codex", quelt);
    hook("claude", quelt);
    quelt_local::farewell::stand_down("uninstall");  // writing hooks lifted it
    // Codex's hooks were written first, yet Claude Code is named first: the message doesn't follow
    // the order of writing.
    EXPECT_EQ(check_stood_down(),
              Check(std::string(PROBLEM), "Quelt is stood down: its hooks let everything through",
                    "`quelt uninstall` marked Quelt removed on this laptop, and its hooks are back in Claude Code, "
                    "Codex: they answer allow to every call and record nothing.",
                    "Run `quelt init` (Quelt guards again) or `quelt uninstall` (takes the hooks out)."));
}

}  // namespace
