/*
 * Checks how a hook command is judged without running it, and how hook commands are found in an
 * agent's settings. The DoctorTarget fixture puts one quelt program in a folder and makes that
 * folder the whole PATH, so check_target() has a known program to compare the hook's with; it
 * returns a finding, or nullopt when there is nothing to report. The DoctorEntries tests write a
 * settings file under a temporary HOME, read it back through configured() and hook_commands(), and
 * try out the word pattern of a run through Python.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "quelt_local/doctor/checks.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::checks;
using support::Json;
namespace fs = std::filesystem;

// With executable false the file exists but can't be run, which check_target() reports just like a
// missing program.
void write_program(const fs::path& path, bool executable = true) {
    fs::create_directories(path.parent_path());
    test_support::write_file(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

class DoctorTarget : public ::testing::Test {
protected:
    // PATH holds just the bin folder, so a quelt installed on the machine running the tests can't
    // be found. on_path_ and the guards use folder_, which must therefore be declared first.
    DoctorTarget()
        : on_path_(folder_.path() / "bin" / "quelt"),
          path_("PATH", (folder_.path() / "bin").c_str()),
          home_("HOME", folder_.path().c_str()) {
        write_program(on_path_);
    }

    test_support::TemporaryFolder folder_;
    fs::path on_path_;
    test_support::ScopedEnvironment path_;
    test_support::ScopedEnvironment home_;
};

const std::string MISSING_FIX =
    "Run `quelt init` again in your terminal; it rewrites Quelt's hooks (only those) with the current program.";

TEST_F(DoctorTarget, ProblemsWithTheProgram) {
    const fs::path not_executable = folder_.path() / "plain" / "quelt";
    write_program(not_executable, false);
    const std::string gone = (folder_.path() / "gone" / "quelt").string();
    const std::string python = (folder_.path() / "venv" / "bin" / "python3").string();
    // Three commands name a program that is gone or can't be run, with a wording of its own for a
    // Python interpreter; the last two, an unclosed quote and an empty text, can't be read as
    // commands.
    struct Case {
        std::string command;
        std::optional<Check> finding;
    } cases[] = {
        {gone + " hook claude",
         Check(std::string(PROBLEM), "Claude Code: Quelt's hook points to a program that isn't there",
               "The hook runs " + gone + ", but the program was moved or deleted, so every hook call fails.",
               MISSING_FIX)},
        {not_executable.string() + " hook cursor",
         Check(std::string(PROBLEM), "Cursor: Quelt's hook points to a program that isn't there",
               "The hook runs " + not_executable.string() +
                   ", but the program was moved or deleted, so every hook call fails.",
               MISSING_FIX)},
        {python + " -m quelt_local hook codex",
         Check(std::string(PROBLEM), "Codex: Quelt's hook points to a program that isn't there",
               "The hook runs " + python +
                   ", but the Python interpreter it uses is gone (was its virtual environment deleted?), so every "
                   "hook call fails.",
               MISSING_FIX)},
        {"'/opt/q/quelt hook claude",
         Check(std::string(PROBLEM), "Codex: Quelt's hook command can't be read", "It is: '/opt/q/quelt hook claude",
               "Run `quelt init` again in your terminal.")},
        {"", Check(std::string(PROBLEM), "Codex: Quelt's hook command can't be read", "It is: ",
                   "Run `quelt init` again in your terminal.")},
    };
    for (const Case& each : cases) {
        // The agent is worked out from the start of the expected title; one that begins with
        // neither Claude nor Cursor is taken as Codex, so a case for a further agent needs a
        // branch here.
        std::string agent = each.finding->title.starts_with("Claude") ? "claude"
                            : each.finding->title.starts_with("Cursor") ? "cursor"
                                                                       : "codex";
        EXPECT_EQ(check_target(agent, each.command), each.finding) << each.command;
    }
}

TEST_F(DoctorTarget, QueltOnThePath) {
    // The one found on PATH, and a link to it: the same program.
    EXPECT_EQ(check_target("claude", on_path_.string() + " hook claude"), std::nullopt);
    const fs::path link = folder_.path() / "links" / "quelt";
    fs::create_directories(link.parent_path());
    fs::create_symlink(on_path_, link);
    // The link's path differs from the one on PATH, so comparing the two as text would give a
    // false note here.
    EXPECT_EQ(check_target("claude", link.string() + " hook claude"), std::nullopt);

    // Another file named quelt: the terminal runs a different one.
    const fs::path other = folder_.path() / "other" / "quelt";
    write_program(other);
    EXPECT_EQ(check_target("cursor", other.string() + " hook cursor"),
              Check(std::string(NOTE), "Cursor: the hook uses a different quelt than your terminal",
                    "The hook runs " + other.string() + "; typing `quelt` runs " + on_path_.string() +
                        ". Upgrades to one won't reach the other.",
                    "Remove the copy you don't use, then run `quelt init` again."));

    // A copy under another file name, or a name differing in letter case, never gets that note
    // (and the running program, this test, is not named quelt).
    for (const char* name : {"quelt-old", "Quelt"}) {
        const fs::path copy = folder_.path() / "copies" / name;
        write_program(copy);
        EXPECT_EQ(check_target("codex", copy.string() + " hook codex"), std::nullopt) << name;
    }
}

TEST_F(DoctorTarget, NoQueltOnThePath) {
    // bin stays on PATH but is now empty. With no quelt for the terminal to run there is nothing
    // to differ from, so no note is given.
    fs::remove(on_path_);
    const fs::path other = folder_.path() / "other" / "quelt";
    write_program(other);
    EXPECT_EQ(check_target("claude", other.string() + " hook claude"), std::nullopt);
}

TEST(DoctorEntries, ConfiguredAndHookCommands) {
    test_support::TemporaryFolder folder;
    test_support::ScopedEnvironment home("HOME", folder.path().c_str());
    const std::string first = "/opt/q/quelt hook claude";
    const std::string guarded = "[ -x /opt/q/quelt ] && exec /opt/q/quelt hook claude || exit 0";
    const std::string second = "/opt/other/quelt hook claude";
    auto handler = [](const std::string& command) { return Json{{"type", "command"}, {"command", command}}; };
    // Stop holds a group with two handlers and, beside it, a handler with no group around it; both
    // shapes must be read. other-tool.sh is not a Quelt hook and must be left out.
    Json document = {
        {"hooks",
         {{"Stop", Json::array({Json{{"hooks", Json::array({handler(first), handler("other-tool.sh")})}},
                                handler(guarded)})},
          {"PreToolUse", Json::array({Json{{"matcher", "*"}, {"hooks", Json::array({handler(second)})}}})}}}};
    fs::create_directories(folder.path() / ".claude");
    test_support::write_file(folder.path() / ".claude" / "settings.json", support::dump_json(document));

    auto [by_event, error] = configured("claude");
    EXPECT_EQ(error, std::nullopt);
    using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // The guarded command is listed as the command inside its guard, so Stop has the same text
    // twice. Events keep the order of the file: sorted, PreToolUse would come first.
    EXPECT_EQ(by_event, (Listing{{"Stop", {first, first}}, {"PreToolUse", {second}}}));
    // Here duplicates are dropped and the first-seen order is kept, so three entries become two.
    EXPECT_EQ(hook_commands("claude"), (std::vector<std::string>{first, second}));

    // Valid JSON of the wrong kind: configured() gives an error and no entries, while
    // hook_commands() just gives an empty list.
    test_support::write_file(folder.path() / ".claude" / "settings.json", "[]");
    auto [none, failure] = configured("claude");
    EXPECT_TRUE(none.empty());
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->ends_with("is not a JSON object; left untouched")) << *failure;
    EXPECT_TRUE(hook_commands("claude").empty());
}

TEST(DoctorEntries, InterpreterRunForm) {
    using Words = std::vector<std::string>;
    // The form is five words: interpreter, -m, quelt_local, hook and the agent. One word fewer or
    // more, another option or another module is not a match.
    EXPECT_TRUE(is_interpreter_run(Words{"/venv/bin/python3", "-m", "quelt_local", "hook", "claude"}));
    EXPECT_FALSE(is_interpreter_run(Words{"/venv/bin/python3", "-m", "quelt_local", "hook"}));
    EXPECT_FALSE(is_interpreter_run(Words{"/venv/bin/python3", "-m", "quelt_local", "hook", "claude", "x"}));
    EXPECT_FALSE(is_interpreter_run(Words{"/venv/bin/python3", "-c", "quelt_local", "hook", "claude"}));
    EXPECT_FALSE(is_interpreter_run(Words{"/venv/bin/python3", "-m", "other", "hook", "claude"}));
}

}  // namespace
