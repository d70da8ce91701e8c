/*
 * Pins how the doctor reads an agent's hook file and judges whether Quelt's entries cover its
 * events. The fixture builds complete files from the install tables, so the events follow the code
 * that installs them; each step then spoils one or more entries and expects the matching finding.
 * The last two tests call the matcher and entry rules directly, without a file. The program path
 * in the commands is never created, because coverage is judged from the file's content alone.
 */
#include "quelt_local/doctor/checks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quelt_local/install/hook_entries.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::checks;
using support::Json;
namespace fs = std::filesystem;

const std::string PROGRAM = "/opt/q/quelt";

// The shell wrapper around a hook: it replaces itself with the program if that is executable and
// otherwise ends with 0, so a removed program doesn't fail the agent's call. The checks must see
// through it to the inner command.
std::string posix_guard(std::string_view agent) {
    return "[ -x " + PROGRAM + " ] && exec " + PROGRAM + " hook " + std::string(agent) + " || exit 0";
}

// HOME is the temporary folder itself, so a relative path such as `.cursor/hooks.json` lands where
// the checks look for it.
class ChecksCoverage : public ::testing::Test {
protected:
    ChecksCoverage() : home_("HOME", folder_.path().c_str()) {}

    void write(const std::string& relative, const Json& document) {
        fs::create_directories((folder_.path() / relative).parent_path());
        test_support::write_file(folder_.path() / relative, support::dump_json(document, {.indent = 2}));
    }
    // A Cursor hook file: every event of the adapter but those left out, each running `command`.
    Json cursor_file(const std::vector<std::string_view>& left_out = {}, std::string command = posix_guard("cursor")) {
        Json hooks = Json::object();
        for (const auto& row : quelt_local::install::CURSOR_HOOKS) {
            if (std::find(left_out.begin(), left_out.end(), row.event) != left_out.end()) continue;
            // Each event holds a list, because several tools may hook the same one. Tests below
            // replace the whole list, which removes Quelt's entry unless they put one back.
            hooks[std::string(row.event)] = Json::array({Json{{"command", command}, {"timeout", 10}}});
        }
        return Json{{"version", 1}, {"hooks", hooks}};
    }

    test_support::TemporaryFolder folder_;
    test_support::ScopedEnvironment home_;
};

TEST_F(ChecksCoverage, CursorComplete) {
    write(".cursor/hooks.json", cursor_file());
    EXPECT_EQ(check_coverage("cursor"), std::nullopt);
    auto [found, error] = entries("cursor");
    EXPECT_EQ(error, std::nullopt);
    // One entry for each row of CURSOR_HOOKS, so this number changes when an event is added to
    // that table.
    ASSERT_EQ(found.size(), 10u);
    EXPECT_EQ(found[0].event, "beforeSubmitPrompt");
    // The wrapper is gone: only the command it would run is kept, which is what lets programs be
    // compared between events.
    EXPECT_EQ(found[0].command, PROGRAM + " hook cursor");
    EXPECT_EQ(found[0].adapter, "cursor");
    EXPECT_FALSE(found[0].matcher.has_value());
}

TEST_F(ChecksCoverage, CursorFindings) {
    const std::string fix = "Run `quelt init --agents cursor` in your terminal (it rewrites only Quelt's entries).";
    // Three events are left out but the message names two. A missing `stop` is the milder case and
    // gets its own note, which appears in the next step, when nothing worse is found.
    write(".cursor/hooks.json", cursor_file({"beforeReadFile", "stop", "afterMCPExecution"}));
    EXPECT_EQ(check_coverage("cursor"),
              Check("problem", "Cursor: some of Quelt's hooks are missing (beforeReadFile, afterMCPExecution)",
                    "Without them Quelt misses part of what the agent does.", fix));

    write(".cursor/hooks.json", cursor_file({"stop"}));
    std::optional<Check> note = check_coverage("cursor");
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->status, "note");
    EXPECT_EQ(note->title, "Cursor: the end-of-turn hook (stop) is not installed yet");

    Json file = cursor_file();
    // Still one of Quelt's entries, so the event isn't missing, but the word after `hook` names
    // another agent and the input would be read in the wrong form.
    file["hooks"]["beforeShellExecution"] = Json::array({Json{{"command", posix_guard("claude")}}});
    write(".cursor/hooks.json", file);
    EXPECT_EQ(check_coverage("cursor"),
              Check("problem", "Cursor: some of Quelt's hooks won't see every call",
                    "beforeShellExecution runs `quelt hook claude`, which reads another agent's input.", fix));

    file = cursor_file();
    // The agent is right and only the program differs. Both commands are listed, the wrapped one
    // in its inner form.
    file["hooks"]["stop"] = Json::array({Json{{"command", "/other/quelt hook cursor"}}});
    write(".cursor/hooks.json", file);
    std::optional<Check> different = check_coverage("cursor");
    ASSERT_TRUE(different.has_value());
    EXPECT_EQ(different->title, "Cursor: Quelt's hooks run different programs");
    EXPECT_EQ(different->why, "Some events use another Quelt: /opt/q/quelt hook cursor; /other/quelt hook cursor");

    // Entries of other tools are not the product's; an unreadable file has no entries.
    file = cursor_file();
    file["hooks"]["beforeReadFile"] = Json::array({Json{{"command", "other-tool --check"}}});
    write(".cursor/hooks.json", file);
    // Another tool's command on the event doesn't fill the gap, so it is reported as missing.
    EXPECT_NE(check_coverage("cursor")->title.find("missing (beforeReadFile)"), std::string::npos);
    test_support::write_file(folder_.path() / ".cursor/hooks.json", "[]");
    EXPECT_EQ(entries("cursor").second,
              (folder_.path() / ".cursor/hooks.json").string() + " is not a JSON object; left untouched");
    EXPECT_EQ(check_coverage("cursor")->status, "problem");
}

// Claude Code nests one level deeper than Cursor: an event holds groups, and each group has an
// optional matcher beside its own list of handlers. The narrowing below therefore goes through the
// first group of PreToolUse.
TEST_F(ChecksCoverage, ClaudeMatcherGroups) {
    const auto& hooks = quelt_local::install::CLAUDE_HOOKS;
    Json table = Json::object();
    for (const auto& row : hooks) {
        Json group = Json::object();
        // Rows without a matcher must leave the key out, so the complete file also covers groups
        // that have none.
        if (row.matcher) group["matcher"] = std::string(*row.matcher);
        group["hooks"] = Json::array({Json{{"type", "command"}, {"command", posix_guard("claude")}, {"timeout", 30}}});
        table[std::string(row.event)] = Json::array({group});
    }
    write(".claude/settings.json", Json{{"hooks", table}});
    EXPECT_EQ(check_coverage("claude"), std::nullopt);

    table["PreToolUse"][0]["matcher"] = "Bash";
    write(".claude/settings.json", Json{{"hooks", table}});
    std::optional<Check> finding = check_coverage("claude");
    ASSERT_TRUE(finding.has_value());
    EXPECT_EQ(finding->title, "Claude Code: some of Quelt's hooks won't see every call");
    // fires() gives the same sentence without the full stop; here it stands as a finding's
    // explanation.
    EXPECT_EQ(finding->why, "PreToolUse only matches 'Bash', so Quelt misses every other tool.");
}

TEST(ChecksMatchers, CatchAll) {
    // A null pointer is an absent matcher and a JSON null counts the same. For SessionStart a list
    // also catches everything if it names startup, resume, clear and compact, in any order and
    // with extras allowed. Names are compared untrimmed, so " resume" with its space leaves resume
    // uncovered. The same list is no catch-all for PreToolUse.
    const Json star = "*", anything = ".*", bash = "Bash", all_sources = "compact|clear|resume|startup",
               more_sources = "startup|resume|clear|compact|other", spaced = "startup| resume|clear|compact",
               null_value;
    EXPECT_TRUE(catch_all("PreToolUse", nullptr));
    EXPECT_TRUE(catch_all("PreToolUse", &null_value));
    EXPECT_TRUE(catch_all("PreToolUse", &star));
    EXPECT_TRUE(catch_all("PreToolUse", &anything));
    EXPECT_FALSE(catch_all("PreToolUse", &bash));
    EXPECT_TRUE(catch_all("SessionStart", &all_sources));
    EXPECT_TRUE(catch_all("SessionStart", &more_sources));
    EXPECT_FALSE(catch_all("SessionStart", &spaced));
    EXPECT_FALSE(catch_all("PreToolUse", &all_sources));
}

TEST(ChecksMatchers, Fires) {
    // One entry is changed step by step, so each expectation depends on the fields set before it.
    // An empty result means that the hook fires; otherwise the text gives the reason it doesn't.
    Entry entry;
    entry.event = "PreToolUse";
    entry.adapter = "claude";
    entry.type = support::JsonBox(Json("command"));
    entry.matcher = support::JsonBox(Json("Bash"));
    EXPECT_EQ(fires("claude", entry, "*"), "PreToolUse only matches 'Bash', so Quelt misses every other tool");
    entry.event = "SubagentStart";
    entry.matcher = support::JsonBox(Json("general-purpose"));
    // Only the tool event speaks of "every other tool"; this one says "call".
    EXPECT_EQ(fires("claude", entry, "*"),
              "SubagentStart only matches 'general-purpose', so Quelt misses every other call");
    // Asked about one value instead of "*", the answer names that value.
    EXPECT_EQ(fires("claude", entry, "x"), "SubagentStart matches 'general-purpose', not 'x'");
    entry.matcher = support::JsonBox(Json("*"));
    EXPECT_EQ(fires("claude", entry, "*"), std::nullopt);
    // A handler without a type is refused for Claude Code. The entry keeps that gap when it turns
    // into a Cursor one below, where no type is needed.
    entry.type.reset();
    EXPECT_EQ(fires("claude", entry, "*"), "SubagentStart has handler type None; only \"command\" hooks run Quelt");
    entry.adapter = "cursor";
    entry.event = "stop";
    EXPECT_EQ(fires("cursor", entry, std::nullopt), std::nullopt);
    entry.async = support::JsonBox(Json(true));
    EXPECT_EQ(fires("cursor", entry, std::nullopt), "stop runs in the background (async), so it can't stop anything");
    // Only the JSON value true makes a hook asynchronous; the text "true" and the number 1 are
    // ignored.
    entry.async = support::JsonBox(Json("true"));
    EXPECT_EQ(fires("cursor", entry, std::nullopt), std::nullopt);
    entry.async = support::JsonBox(Json(1));
    EXPECT_EQ(fires("cursor", entry, std::nullopt), std::nullopt);
}

}  // namespace
