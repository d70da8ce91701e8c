// Installing into and uninstalling from real agent files in a temporary home
// and data folder: plans, backups, refusals, the install state, restoring
// files byte for byte, deleting files the program created, and the
// stand-down marker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "quelt_local/doctor/checks.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/install/install.h"
#include "support/json.h"
#include "install_fixture.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::install;
using support::Json;
namespace fs = std::filesystem;
namespace farewell = quelt_local::farewell;


using install_test::keys;

// Gives an empty list when the folder does not exist, so "no backup was made" needs no check of
// its own.
std::vector<std::string> backups_of(const fs::path& folder) { return install_test::names_in(folder); }

// Homes is a base class so that it is built before the paths below, which start from its home, and
// so that HOME and QUELT_HOME are set before a test body runs. Each test gets a new object and
// with it new, empty folders.
class InstallPlan : public ::testing::Test, protected install_test::Homes {
protected:
    fs::path claude = home / ".claude" / "settings.json";
    fs::path cursor = home / ".cursor" / "hooks.json";
    fs::path codex = home / ".codex" / "hooks.json";

    // Works out the changes and writes none of the agents' files. The function for the plain
    // command is passed along, so the same one serves each agent in the list.
    std::vector<Change> plan(const std::vector<std::string>& agents) {
        return plan_install(agents, install_test::plain_hook_command);
    }

    // Plans and applies at once. apply_install fills in the backup path and any error in the
    // changes it is given, which is why they are returned afterwards.
    std::vector<Change> install(const std::vector<std::string>& agents) {
        std::vector<Change> changes = plan(agents);
        apply_install(changes);
        return changes;
    }

    // Replaces the text of an agent's file as its user would, creating the agent's folder when
    // needed and bypassing the installer.
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        test_support::write_file(path, text);
    }

    // Reads state.json directly instead of through load_state, so the tests see what is on disk.
    // The file must exist by then.
    Json state() { return support::parse_json(test_support::read_file(data / "state.json")); }
};

TEST_F(InstallPlan, FreshInstallOfClaudeAndCursorAndItsUninstall) {
    std::vector<Change> changes = plan({"claude", "cursor"});
    ASSERT_EQ(changes.size(), 2u);
    for (const Change& change : changes) {
        // A missing file is planned as an empty object with existed false, which is not an error.
        EXPECT_EQ(change.before, Json::object());
        EXPECT_FALSE(change.existed);
        EXPECT_EQ(change.error, std::nullopt);
    }
    EXPECT_EQ(changes[0].path, claude.string());
    // Planning has not touched the disk; the file appears with apply_install.
    EXPECT_FALSE(fs::exists(claude));
    // The marker is set beforehand so that the next check shows apply_install clearing it once
    // hooks are in place again.
    farewell::stand_down(farewell::UNINSTALL);
    apply_install(changes);
    EXPECT_FALSE(farewell::stood_down());

    const Json claude_file = support::parse_json(test_support::read_file(claude));
    // What is written is exactly the text form of the document that the plan announced.
    EXPECT_EQ(test_support::read_file(claude), json_text(changes[0].after));
    EXPECT_EQ(keys(claude_file), std::vector<std::string>{"hooks"});
    EXPECT_EQ(claude_file["hooks"].size(), 8u);
    int matched = 0;
    for (const auto& [event, groups] : claude_file["hooks"].items()) {
        ASSERT_EQ(groups.size(), 1u);
        // The comparison adds 1 for a group whose matcher is "*" and 0 for the rest; contains is
        // asked first, since three of the eight events have no matcher.
        matched += groups[0].contains("matcher") && groups[0]["matcher"] == "*";
        const Json& entry = groups[0]["hooks"][0];
        EXPECT_EQ(keys(entry), (std::vector<std::string>{"type", "command", "timeout"}));
        EXPECT_EQ(entry["timeout"], 30);
        EXPECT_EQ(entry["command"], hook_command("claude", event, install_test::plain_hook_command("claude")));
    }
    EXPECT_EQ(matched, 5);
    const Json cursor_file = support::parse_json(test_support::read_file(cursor));
    EXPECT_EQ(keys(cursor_file), (std::vector<std::string>{"version", "hooks"}));
    EXPECT_EQ(cursor_file["version"], 1);
    EXPECT_EQ(cursor_file["hooks"].size(), 10u);
    for (const auto& [event, entries] : cursor_file["hooks"].items()) EXPECT_EQ(entries[0]["timeout"], 10) << event;

    // The record holds what uninstall needs later: whether the program created the file, whether
    // hooks was there before, and where the copy of the earlier text lies.
    const Json recorded = state()["agents"];
    EXPECT_EQ(keys(recorded), (std::vector<std::string>{"claude", "cursor"}));
    EXPECT_EQ(keys(recorded["claude"]),
              (std::vector<std::string>{"path", "created_file", "had_hooks_key", "backup", "installed_at"}));
    EXPECT_EQ(recorded["claude"]["path"], claude.string());
    EXPECT_EQ(recorded["claude"]["created_file"], true);
    EXPECT_EQ(recorded["claude"]["had_hooks_key"], false);
    // There was no file to copy, so the backup is recorded as null; the member itself is still
    // written.
    EXPECT_EQ(recorded["claude"]["backup"], nullptr);
    EXPECT_TRUE(recorded["claude"]["installed_at"].is_number_float());
    EXPECT_TRUE(backups_of(data / "backups").empty());
    EXPECT_TRUE(installed("claude") && installed("cursor") && !installed("codex"));
    // The doctor's coverage check finds every event covered.
    EXPECT_EQ(quelt_local::checks::check_coverage("claude"), std::nullopt);
    EXPECT_EQ(quelt_local::checks::check_coverage("cursor"), std::nullopt);

    // Called without a list, uninstall finds the agents itself, here the two that were just
    // recorded.
    const std::vector<Change> removed = uninstall();
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].agent, "claude");
    EXPECT_EQ(removed[1].agent, "cursor");
    // Both files end up empty and are deleted, yet each is backed up first, so their last text can
    // still be found.
    for (const Change& change : removed) {
        EXPECT_EQ(change.after, Json::object());
        EXPECT_TRUE(change.backup.has_value());
    }
    EXPECT_FALSE(fs::exists(claude));
    EXPECT_FALSE(fs::exists(cursor));
    // The agents move from one member to the other: their records go, and their names appear under
    // uninstalled.
    EXPECT_EQ(state()["agents"], Json::object());
    EXPECT_EQ(keys(state()["uninstalled"]), (std::vector<std::string>{"claude", "cursor"}));
    // Both copies come from the uninstall, as the install had nothing to back up.
    EXPECT_EQ(backups_of(data / "backups").size(), 2u);
}

TEST_F(InstallPlan, ForeignEntryAndItsGroupStayAndTheOwnEntryIsReplaced) {
    // The foreign command and the program's older entry share one group, so the group must survive
    // while one of its entries goes.
    write(claude, R"({"hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [
        {"type": "command", "command": "echo hi"},
        {"type": "command", "command": "[ -x /old/quelt ] && exec /old/quelt hook claude || exit 0"}]}]}})");
    std::vector<Change> changes = install({"claude"});
    ASSERT_EQ(changes[0].error, std::nullopt);
    EXPECT_TRUE(changes[0].backup.has_value());
    const Json pre = support::parse_json(test_support::read_file(claude))["hooks"]["PreToolUse"];
    // The Bash group with the foreign entry stays first, and the new entry follows in a group of
    // its own.
    ASSERT_EQ(pre.size(), 2u);
    EXPECT_EQ(pre[0], support::parse_json(R"({"matcher": "Bash", "hooks": [{"type": "command", "command": "echo hi"}]})"));
    EXPECT_EQ(pre[1]["hooks"][0]["command"], hook_command("claude", "PreToolUse", install_test::plain_hook_command("claude")));
    // Recorded as true, so hooks is known to have been in the file before the install.
    EXPECT_EQ(state()["agents"]["claude"]["had_hooks_key"], true);
    EXPECT_EQ(state()["agents"]["claude"]["created_file"], false);

    // Uninstall keeps the foreign entry and its group, and the file.
    uninstall({"claude"});
    EXPECT_EQ(support::parse_json(test_support::read_file(claude)),
              support::parse_json(R"({"hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [
                  {"type": "command", "command": "echo hi"}]}]}})"));
}

TEST_F(InstallPlan, UnusableFilesArePlannedWithTheirErrorAndNeverWritten) {
    // The first two texts are valid objects that merging refuses; the third is refused earlier
    // because it is no object at all. That is why only its message starts with the path.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"hooks": null})", "'hooks' in the claude config is not an object; left untouched"},
        {R"({"hooks": {"PreToolUse": {}}})", "hooks.PreToolUse in the claude config is not a list; left untouched"},
        {"[1]", claude.string() + " is not a JSON object; left untouched"},
    };
    for (const auto& [text, message] : cases) {
        write(claude, text);
        // Cursor comes after the refused agent to show that one error does not stop the rest of
        // the list.
        std::vector<Change> changes = install({"claude", "cursor"});
        EXPECT_EQ(changes[0].error, message);
        EXPECT_TRUE(changes[0].existed);
        // For a refused file, before is an empty object and says nothing about the content;
        // existed tells that there is a file.
        EXPECT_EQ(changes[0].before, Json::object());
        EXPECT_EQ(test_support::read_file(claude), text);
        EXPECT_EQ(changes[1].error, std::nullopt);
        EXPECT_FALSE(state()["agents"].contains("claude"));
    }
}

TEST_F(InstallPlan, SettingsComeBackByteForByteAfterInstallAndUninstall) {
    // Windows line ends, tabs and an unescaped é are all things json_text would write differently.
    // Getting these exact bytes back therefore shows that the text was restored and not written
    // out anew.
    const std::string original = "{\r\n\t\"model\": \"opus\",\r\n\t\"env\": {\r\n\t\t\"A\": \"\xC3\xA9\"\r\n\t}\r\n}\r\n";
    write(claude, original);
    fs::permissions(claude, fs::perms(0640));
    install({"claude"});
    EXPECT_NE(test_support::read_file(claude), original);
    ASSERT_EQ(backups_of(data / "backups").size(), 1u);
    // The state records the full path of the one copy made, which uninstall can then compare with
    // the outcome and restore from.
    EXPECT_EQ(state()["agents"]["claude"]["backup"], (data / "backups" / backups_of(data / "backups")[0]).string());
    const std::vector<Change> removed = uninstall({"claude"});
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(test_support::read_file(claude), original);
    EXPECT_EQ(fs::status(claude).permissions(), fs::perms(0640));
    // The change still describes the outcome as a document, even though the file was given back as
    // bytes.
    EXPECT_EQ(removed[0].after, support::parse_json(original));
    // One copy from the install with the original text, and one from the uninstall with the hooks
    // still in it.
    EXPECT_EQ(backups_of(data / "backups").size(), 2u);
}

TEST_F(InstallPlan, EditsBetweenPlanAndApplyAreRefused) {
    write(claude, R"({"model": "opus"})");
    write(codex, R"({"hooks": {}})");
    // The plan is made first and the files are changed after it, as if the user had edited them
    // while the program was waiting for an answer.
    std::vector<Change> changes = plan({"claude", "cursor", "codex"});
    const std::string edited = R"({"model": "sonnet"})";
    test_support::write_file(claude, edited);
    write(cursor, "{}");                                   // appeared
    // The text differs but parses to the same document. The check compares content and not bytes,
    // so this change is still applied.
    test_support::write_file(codex, "{\n\"hooks\":{} }");  // formatting only
    apply_install(changes);
    // The indexes follow the order of the plan: claude was edited and cursor appeared where the
    // plan had found no file. Codex, at index 2, is checked separately.
    for (const auto& [index, path] : {std::pair{0, claude}, std::pair{1, cursor}}) {
        EXPECT_EQ(changes[index].error,
                  resolved(path.string()) + " changed after Quelt read it; left untouched. Run `quelt init` again.");
    }
    EXPECT_EQ(test_support::read_file(claude), edited);
    EXPECT_EQ(test_support::read_file(cursor), "{}");
    EXPECT_EQ(changes[2].error, std::nullopt);
    EXPECT_TRUE(installed("codex"));
    // Only the agent that was written gets a record; one for a refused agent would have a later
    // uninstall act on a file the program never changed.
    EXPECT_EQ(keys(state()["agents"]), std::vector<std::string>{"codex"});
}

TEST_F(InstallPlan, LinkedSettingsStayALink) {
    const fs::path target = folder.path() / "dotfiles" / "my-settings.json";
    write(target, R"({"model": "opus"})");
    fs::create_directories(claude.parent_path());
    fs::create_symlink(target, claude);
    std::vector<Change> changes = install({"claude"});
    EXPECT_TRUE(fs::is_symlink(claude));
    EXPECT_TRUE(installed("claude"));
    // rfind with position 0 tests for a prefix. The copy is named after the file the link points
    // to, my-settings.json, and not after the link, settings.json.
    EXPECT_EQ(fs::path(changes[0].backup.value()).filename().string().rfind("claude-my-settings.json.", 0), 0u);
    uninstall({"claude"});
    EXPECT_TRUE(fs::is_symlink(claude));
    // Uninstall also works through the link: the target gets its first text back and the link
    // stays.
    EXPECT_EQ(test_support::read_file(target), R"({"model": "opus"})");
}

// A backup that cannot be written for the second agent: that agent is left
// alone with its reason, the first is written and recorded, and the program
// guards again.
TEST_F(InstallPlan, AFileThatCantBeBackedUpIsLeftAloneAndTheOthersGoOn) {
    // Cursor has a file and so needs a backup, while claude has none and does not. Only cursor is
    // affected by the obstacle below.
    write(cursor, R"({"version": 1})");
    fs::create_directories(data);
    // A regular file under this name keeps the backups folder from being created, which gives the
    // "Not a directory" in the expected message.
    test_support::write_file(data / "backups", "a file where the backups folder goes");
    farewell::stand_down(farewell::FAREWELL);
    std::vector<Change> changes = plan({"claude", "cursor"});
    apply_install(changes);
    EXPECT_EQ(changes[0].error, std::nullopt);
    EXPECT_EQ(changes[1].error, cursor.string() + " can't be backed up into " + (data / "backups").string() +
                                    " (Not a directory); left untouched");
    EXPECT_TRUE(installed("claude"));
    EXPECT_EQ(test_support::read_file(cursor), R"({"version": 1})");
    const Json recorded = state()["agents"];
    EXPECT_EQ(keys(recorded), std::vector<std::string>{"claude"});
    EXPECT_EQ(recorded["claude"]["created_file"], true);
    // One agent written is enough to clear the marker, even though the other failed.
    EXPECT_FALSE(farewell::stood_down());
    // The recorded file is one the program created: uninstall deletes it.
    fs::remove(data / "backups");
    // Uninstall copies the file before it deletes it, so the obstacle had to be taken away first.
    uninstall({"claude"});
    EXPECT_FALSE(fs::exists(claude));
}

TEST_F(InstallPlan, InstallingTwiceLeavesAnUnchangedFileAndItsRecordAlone) {
    // The state starts with two earlier uninstalls and a member the program does not know, to show
    // which parts of it an install changes.
    save_state(Json{{"uninstalled", {{"claude", 1.5}, {"cursor", 2.5}}}, {"mine", "kept"}});
    install({"claude"});
    const Json first = state()["agents"]["claude"];
    // Installing claude takes it off the uninstalled list, while cursor keeps its entry and its
    // time.
    EXPECT_EQ(state()["uninstalled"], (Json{{"cursor", 2.5}}));
    const std::string written = test_support::read_file(claude);
    std::vector<Change> again = install({"claude"});
    // The merge gives the document that is already there, so the second run writes nothing, makes
    // no backup and keeps the first record, including its time.
    EXPECT_TRUE(unchanged(again[0]));
    EXPECT_EQ(again[0].backup, std::nullopt);
    EXPECT_EQ(state()["agents"]["claude"], first);
    EXPECT_EQ(test_support::read_file(claude), written);
    EXPECT_FALSE(fs::exists(data / "backups"));

    // A file that lost one of the program's entries is written again: the first facts stay, backup and time
    // describe the latest write.
    Json edited = support::parse_json(written);
    // One missing event is enough for the next install to see a difference and write the file
    // again.
    edited["hooks"].erase("Stop");
    write(claude, support::dump_json(edited));
    install({"claude"});
    const Json second = state()["agents"]["claude"];
    // The file existed with a hooks member at the second install, yet the record still says it was
    // created by the program and had none. Taking these facts from the second run would make
    // uninstall keep a file that the user never had.
    EXPECT_EQ(second["created_file"], true);
    EXPECT_EQ(second["had_hooks_key"], false);
    EXPECT_EQ(first["backup"], nullptr);
    // This time there was a file to copy, so the null of the first record gives way to a path.
    EXPECT_TRUE(second["backup"].is_string());
    EXPECT_GE(second["installed_at"].get<double>(), first["installed_at"].get<double>());
    EXPECT_EQ(state()["mine"], "kept");
    // The recorded backup already held the program's entries: uninstall does not restore it, and a file the
    // program created and emptied is deleted.
    uninstall({"claude"});
    EXPECT_FALSE(fs::exists(claude));
}

TEST_F(InstallPlan, AReadOnlyFileIsLeftAloneUnlessForced) {
    write(claude, R"({"model": "opus"})");
    ::chmod(claude.c_str(), 0444);
    std::vector<Change> refused = plan({"claude"});
    // The refusal is already made while planning, before anything is written, and its text names
    // the option that overrides it.
    EXPECT_EQ(refused[0].error, claude.string() + " is read-only; left untouched (`quelt init --force` writes it all "
                                                  "the same)");
    // Applying a change that carries an error leaves its file as it is.
    apply_install(refused);
    EXPECT_EQ(test_support::read_file(claude), R"({"model": "opus"})");
    // The third argument is the force option; with it the plan carries no refusal for the
    // read-only file.
    std::vector<Change> forced = plan_install({"claude"}, install_test::plain_hook_command, true);
    apply_install(forced);
    EXPECT_EQ(forced[0].error, std::nullopt);
    EXPECT_TRUE(installed("claude"));
    // The forced write keeps the file's mode, so it is read-only again afterwards.
    EXPECT_EQ(fs::status(claude).permissions() & fs::perms::all, fs::perms(0444));
    // Nothing to change: a read-only file with the hooks in place is no refusal.
    EXPECT_EQ(plan({"claude"})[0].error, std::nullopt);
}

TEST_F(InstallPlan, EmptyListSavesTheStateAndLeavesTheMarker) {
    farewell::stand_down(farewell::UNINSTALL);
    std::vector<Change> none;
    apply_install(none);
    // The state is written even when there is nothing to install, with an empty agents object.
    EXPECT_EQ(state(), (Json{{"agents", Json::object()}}));
    // No hook was put in place, so the marker stays, unlike in the tests where at least one agent
    // was written.
    EXPECT_TRUE(farewell::stood_down());
}

TEST_F(InstallPlan, UninstallCases) {
    // Nothing recorded and nothing hooked: no changes, an empty agents object.
    EXPECT_TRUE(uninstall().empty());
    EXPECT_TRUE(uninstall({}).empty());
    EXPECT_EQ(state(), (Json{{"agents", Json::object()}}));

    // A recorded agent whose file is gone, and a file holding none of the program's entries.
    install({"cursor"});
    fs::remove(cursor);
    // A hook of someone else's alone; the file must come through an uninstall of claude unchanged.
    const std::string foreign = R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "echo hi"}]}]}})";
    write(claude, foreign);
    std::vector<Change> removed = uninstall({"cursor", "claude"});
    // The missing cursor file yields no change at all. Claude's file yields one whose before and
    // after are equal.
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].after, removed[0].before);
    EXPECT_EQ(removed[0].backup, std::nullopt);
    EXPECT_EQ(test_support::read_file(claude), foreign);
    // Cursor is listed although its file was gone, because it had a record to close. Claude had
    // neither a record nor an entry of the program's, so it is not.
    EXPECT_EQ(keys(state()["uninstalled"]), std::vector<std::string>{"cursor"});
    // Nothing was written: the cursor install created its file, and claude's file did not change.
    // So there was nothing to back up.
    EXPECT_EQ(backups_of(data / "backups").size(), 0u);

    // A file that can't be read keeps its record.
    install({"claude"});
    // The reader expects a quoted name after the brace and the space, so it stops at the b: char 2
    // counted from 0, column 3 counted from 1.
    test_support::write_file(claude, "{ broken");
    removed = uninstall();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].error, claude.string() + " is not valid JSON (Expecting property name enclosed in double "
                                                  "quotes: line 1 column 3 (char 2)); left untouched");
    // Dropping the record here would lose what is known about the file, so it stays for an
    // uninstall after the file has been repaired.
    EXPECT_TRUE(state()["agents"].contains("claude"));

    // No record: an emptied hooks object stays, and only the program's entries
    // are taken out of the file's text.
    save_state(Json::object());
    // With the state emptied, the agent is found by the program's entry in its file alone. The
    // member x shows that the text around hooks is kept.
    write(claude, R"({"hooks": {"Stop": [{"hooks": [{"command": "quelt hook claude"}]}]}, "x": 1})");
    removed = uninstall();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(test_support::read_file(claude), R"({"hooks": {}, "x": 1})");
    // An agent without a record is listed as well once its entries have been taken out.
    EXPECT_TRUE(state()["uninstalled"].contains("claude"));
}

TEST_F(InstallPlan, ABackupStartingWithAByteOrderMarkIsNeverRestored) {
    // The three bytes at the start are the UTF-8 byte order mark. The installer reads past them,
    // so the install itself succeeds.
    const std::string original = "\xEF\xBB\xBF{\"model\": \"opus\"}";
    write(claude, original);
    install({"claude"});
    const std::string backup = state()["agents"]["claude"]["backup"];
    // The backup is a copy of the bytes, mark included.
    EXPECT_EQ(test_support::read_file(backup), original);
    // The rest of the backup is exactly this document, yet the mark makes same_as answer no, so
    // uninstall does not take the backup as a match to restore.
    EXPECT_FALSE(same_as(backup, Json{{"model", "opus"}}));
    EXPECT_FALSE(same_as(std::nullopt, Json::object()));
    EXPECT_FALSE(same_as(std::string(), Json::object()));
    // The hooks come out of the file as it stands, which gives back its bytes.
    uninstall({"claude"});
    EXPECT_EQ(test_support::read_file(claude), original);
}

}  // namespace
