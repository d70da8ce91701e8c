// `quelt uninstall` and `quelt upload` through the built binary, in a home,
// data, temporary and working folder of their own, with a stand-in systemctl
// first on the PATH (nothing reaches this machine's service manager) and
// desktop alerts off. Standard input is a pipe, or a pseudo-terminal with the
// answers typed ahead.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The closing line when nothing earlier in the output spoke of the PATH. Where the program's own
// line has already given that advice, only the first sentence is expected.
const std::string REMOVED =
    "Quelt is removed from this laptop. If you added Quelt to your PATH in a shell profile, remove that line too.";

// Output that ends in a newline splits into a last empty piece, which is dropped. Only one is
// removed, so "a\n\n" still gives "a" and an empty line, and blank lines stay visible to the
// tests.
Lines lines_in(const std::string& out) {
    Lines lines = support::split(out, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Matches a whole line, not a part of one, so the check fails when the program adds or drops even
// a full stop.
bool has_line(const std::string& out, const std::string& line) {
    const Lines lines = lines_in(out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every file and folder under `folder`, with its content for files.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> entries;
    // The iterator does not descend into linked folders, and it throws when `folder` does not
    // exist, so a snapshot needs a folder that is there.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        // is_regular_file() follows links, hence the second test. A link is recorded by its path
        // with the "(folder)" text, and a change behind it goes unnoticed.
        const bool file = entry.is_regular_file() && !entry.is_symlink();
        entries.emplace_back(entry.path().string(), file ? read_file(entry.path()) : std::string("(folder)"));
    }
    // Directory order is unspecified; without sorting, two snapshots of the same tree could
    // compare unequal.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Every run of the binary gets its folders from here through environment(). The data folder is
// deliberately not created in the constructor: some tests check that a refused command did not
// create it, and the others make it with init or by hand.
class UninstallBinary : public ::testing::Test {
protected:
    UninstallBinary() {
        for (const fs::path& folder : {home(), tools(), folder_.path() / "tmp", work()}) fs::create_directories(folder);
        // The script appends its arguments to TOOL_LOG and succeeds. tools.log therefore exists
        // only if systemctl was called, which lets a test prove that the service manager was left
        // alone.
        write_file(tools() / "systemctl", "#!/bin/sh\necho \"$@\" >> \"$TOOL_LOG\"\nexit 0\n");
        ::chmod((tools() / "systemctl").c_str(), 0755);
    }

    fs::path home() const { return folder_.path() / "home"; }
    fs::path data() const { return folder_.path() / "data"; }
    fs::path tools() const { return folder_.path() / "tools"; }
    fs::path work() const { return folder_.path() / "work"; }
    fs::path claude_file() const { return home() / ".claude" / "settings.json"; }

    std::vector<std::string> environment(const std::optional<fs::path>& data_folder = std::nullopt) const {
        return {"HOME=" + home().string(),
                "QUELT_HOME=" + data_folder.value_or(data()).string(),
                "TMPDIR=" + (folder_.path() / "tmp").string(),
                "PATH=" + tools().string() + ":/usr/bin:/bin",
                "TOOL_LOG=" + (folder_.path() / "tools.log").string(),
                "QUELT_NOTIFY=off",
                "QUELT_SECRET_STORE=file",
                "QUELT_INGEST_URL=https://127.0.0.1:9"};
    }
    // Standard input is empty and not a terminal, so a command that would need an answer has to
    // refuse or do without one.
    RunResult quelt(const std::vector<std::string>& words,
                    const std::optional<fs::path>& data_folder = std::nullopt) const {
        return run_quelt(words, "", environment(data_folder), work());
    }
    // `typed` holds all the answers in advance, one per newline; an empty string means that input
    // ends at the first question. This always uses the default data folder.
    RunResult at_terminal(const std::vector<std::string>& words, const std::string& typed) const {
        return run_quelt_at_terminal(words, typed, environment());
    }
    // `quelt init --agents claude --no-service` beside a handler of the user's own.
    void init_claude() const {
        // The user's own Stop handler is in place before init runs, so the tests can tell removing
        // Quelt's hooks from emptying the file.
        write_file(claude_file(),
                   R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "echo hi"}]}]}})");
        const RunResult init = quelt({"init", "--agents", "claude", "--no-service"});
        // A failed ASSERT leaves only this helper, not the test that called it, which goes on with
        // its next statement.
        ASSERT_EQ(init.err, "");
        // " hook claude" is part of the command that init adds. The tests search for it to see
        // whether Quelt's hooks are in the file.
        ASSERT_NE(read_file(claude_file()).find(" hook claude"), std::string::npos);
    }

    TemporaryFolder folder_;
};

TEST_F(UninstallBinary, AllWithAgentsOrWithoutATerminalChangesNothing) {
    const RunResult both = quelt({"uninstall", "--all", "--agents", "claude"});
    // Contradictory options are a usage error with status 2, while a removal that was not
    // confirmed ends with status 1.
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_EQ(both.out, "--all removes Quelt from every agent: leave out --agents.\n");
    const RunResult unasked = quelt({"uninstall", "--all"});
    EXPECT_EQ(unasked.exit_code, 1);
    EXPECT_EQ(unasked.out, "`quelt uninstall --all` deletes Quelt's files in " + data().string() +
                               " (settings, rules, logs and the backups of your agents' settings), and "
                               "the folder when nothing else is in it. Add --yes to do it without a terminal.\nNothing "
                               "was removed.\n");
    // Neither refusal may leave a trace: the data folder was never created, so it must still be
    // missing, and no service command was run.
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_FALSE(fs::exists(folder_.path() / "tools.log"));
}

TEST_F(UninstallBinary, AllRefusesAFolderThatIsNotAQuiltDataFolder) {
    init_claude();
    write_file(home() / "notes.txt", "mine");
    // The home folder gets a local.yaml, a file name that Quelt uses itself. That name alone must
    // not make a folder pass for a data folder.
    write_file(home() / "local.yaml", "default_mode: observe\n");
    const fs::path plain = folder_.path() / "plain";
    write_file(plain / "notes.txt", "mine");
    // The snapshots are taken after init and the extra files, so any difference later comes from
    // the refused runs.
    const auto home_before = snapshot(home());
    const auto data_before = snapshot(data());
    // The root, the home, the parent that contains the real data folder, and a folder with only a
    // note in it. `--yes` is given each time, so the refusal cannot come from a missing
    // confirmation.
    for (const fs::path& folder : {fs::path("/"), home(), folder_.path(), plain}) {
        const RunResult refused = quelt({"uninstall", "--all", "--yes"}, folder);
        EXPECT_EQ(refused.exit_code, 1) << folder;
        EXPECT_EQ(refused.out, "`quelt uninstall --all` won't delete " + folder.string() +
                                   ": it is not a Quelt data folder (check QUELT_HOME).\nNothing was removed.\n")
            << folder;
    }
    EXPECT_EQ(snapshot(home()), home_before);
    EXPECT_EQ(snapshot(data()), data_before);
    EXPECT_EQ(read_file(plain / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(folder_.path() / "tools.log"));
}

TEST_F(UninstallBinary, KeepingTheLogsLeavesTheUsersHandlerAndStandsDown) {
    init_claude();
    // The hooked settings are kept for two purposes: to compare with the backup, and to put the
    // hooks back later in the test.
    const std::string hooked = read_file(claude_file());
    const RunResult result = quelt({"uninstall", "--logs", "keep"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    const Lines lines = lines_in(result.out);
    const std::string head = "  claude: Quelt's hooks removed from " + claude_file().string() + " (backup: ";
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines[0].starts_with(head)) << result.out;
    // The line ends with the backup's path and a closing bracket. The length taken is the line
    // less the head less one: with a head of 80 characters and a line of 120, that is 39
    // characters from position 80.
    const std::string backup = lines[0].substr(head.size(), lines[0].size() - head.size() - 1);
    // The backup has to equal the file as it was just before the removal, with Quelt's hooks still
    // in it.
    EXPECT_EQ(read_file(backup), hooked);
    EXPECT_TRUE(has_line(result.out, "Your log and settings stay in " + data().string() +
                                         "; delete that folder to remove them too (or run `quelt uninstall --all`)."))
        << result.out;
    const std::string left = read_file(claude_file());
    EXPECT_NE(left.find("echo hi"), std::string::npos);
    EXPECT_EQ(left.find(" hook claude"), std::string::npos);
    // The file "removed" in the data folder is what tells later hooks to stand down. Exactly two
    // keys are expected, so adding a field means changing this test.
    const support::Json marker = support::parse_json(read_file(data() / "removed"));
    EXPECT_EQ(marker.size(), 2u);
    EXPECT_EQ(marker["why"], "uninstall");
    EXPECT_TRUE(marker["at"].is_number());
    EXPECT_TRUE(fs::exists(data() / "local.db"));

    // The hook put back by hand lets everything through, and the doctor says so.
    write_file(claude_file(), hooked);
    // The marker outlives the uninstall, so restoring the settings file alone does not bring the
    // guarding back.
    const RunResult doctor = quelt({"doctor"});
    EXPECT_NE(doctor.out.find("Quelt is stood down: its hooks let everything through"), std::string::npos)
        << doctor.out;
}

TEST_F(UninstallBinary, AllAfterInitDeletesTheDataFolder) {
    init_claude();
    const RunResult result = quelt({"uninstall", "--all", "--yes"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    Lines lines = lines_in(result.out);
    // What goes is named first, one line each.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Quelt's files in " + data().string() + " that `--all` deletes:");
    for (const char* named : {"  .quelt-data-folder", "  local.db", "  local.yaml", "  state.json"})
        EXPECT_TRUE(has_line(result.out, named)) << named << result.out;
    // Then the lines of the removal: the last five of the output.
    ASSERT_GE(lines.size(), 5u) << result.out;
    // Drops all but the last five lines, so lines[0] below is the first line of the removal and no
    // longer the heading of the list. The size check above is needed because stepping back five
    // from a shorter list is undefined.
    lines.erase(lines.begin(), lines.end() - 5);
    EXPECT_TRUE(lines[0].starts_with("  claude: Quelt's hooks removed from ")) << lines[0];
    EXPECT_EQ(lines[1], "The logs on this laptop go with the Quelt folder; the copy on Quelt's server (if any) stays.");
    // The line naming just the folder is for a folder that went as a whole; a folder that keeps
    // other files gets a different text.
    EXPECT_EQ(lines[2], "  Deleted " + data().string() + ".");
    // The program file is named, never its folder (which may hold other programs).
    EXPECT_EQ(lines[3], "The quelt program is " + fs::canonical(quelt_binary()).string() +
                            "; delete that file to remove it, and remove it from your PATH if you added it there.");
    // One sentence on the PATH: the program's line has it.
    EXPECT_EQ(lines[4], "Quelt is removed from this laptop.");
    // The user's handler survives even a complete removal, because the settings file is edited and
    // not deleted.
    EXPECT_NE(read_file(claude_file()).find("echo hi"), std::string::npos);
    // No hook calls the program any more: no stand-down marker brings the folder back.
    EXPECT_FALSE(fs::exists(data()));
}

// Signed in, where the deletion on the server fails: the folder stays with
// the key, and the last line says when another try can work. Only a network
// that was not reached is advised to wait until the laptop is online.
TEST_F(UninstallBinary, AllKeepsTheKeyAndSaysWhyTheServerStillHasTheLogs) {
    struct Case {
        std::string address;
        std::string failure;  // the line of what happened begins so
        // The advice for another try. It has to end both the failure line and the closing line, so
        // the two cannot disagree.
        std::string again;
    };
    // The first address is well formed but nothing answers there, so waiting may help. The second
    // is plain http, which is refused before a request is made, so being online would change
    // nothing.
    const Case cases[] = {
        {"https://127.0.0.1:9", "  Could not reach Quelt (", "again when you are online."},
        {"http://quelt.example", "  The request could not be made on this computer (refusing 'http://quelt.example",
         "again once that is mended."},
    };
    for (const Case& item : cases) {
        // Each case starts from a fresh init, since the run before it has already removed the
        // hooks.
        init_claude();
        // The item's address becomes the ingest_url of the device record. The failure text quotes
        // that address, which shows that the record's value is used and not the one in the
        // environment.
        const std::string record = R"({"tenant_id": "u-1", "collector_id": "c-1", "generation": 1, "ingest_url": ")" +
                                   item.address + R"(", "secret": "s-1", "secret_store": "file"})";
        write_file(data() / "device.json", record);
        const RunResult result = quelt({"uninstall", "--all", "--logs", "server", "--yes"});
        EXPECT_EQ(result.exit_code, 1) << result.out;
        const Lines lines = lines_in(result.out);
        ASSERT_GE(lines.size(), 2u) << result.out;
        // The failure is the last line but one, hence the check for at least two lines before
        // indexing from the end.
        EXPECT_TRUE(lines[lines.size() - 2].starts_with(item.failure)) << result.out;
        EXPECT_TRUE(lines[lines.size() - 2].ends_with(item.again)) << result.out;
        EXPECT_EQ(lines.back(), "Kept the Quelt folder (it holds that key); the rest of Quelt is removed. Run `quelt "
                                "uninstall --all --logs server` " +
                                    item.again)
            << result.out;
        // The record must stay byte for byte the same: it holds the secret that a second try at
        // deleting the server's logs needs.
        EXPECT_EQ(read_file(data() / "device.json"), record);
    }
}

TEST_F(UninstallBinary, AllDeletesOnlyQueltsFilesFromTheFolderItSetUp) {
    // A folder set up by init, into which files of the person's came later: a
    // local.yaml of Quelt's, a link out and a subfolder.
    const fs::path project = folder_.path() / "project";
    // local.yaml is there before init runs, while local.db and state.json appear only through
    // init, as the two checks after it confirm.
    write_file(project / "local.yaml", "default_mode: observe\n");
    write_file(claude_file(), "{}");
    ASSERT_EQ(quelt({"init", "--agents", "claude", "--no-service"}, project).err, "");
    ASSERT_TRUE(fs::exists(project / "local.db"));
    ASSERT_TRUE(fs::exists(project / "state.json"));
    // These come after init so that the folder is already Quelt's own when the person's files join
    // it.
    write_file(project / "main.py", "print('mine')\n");
    write_file(project / "src" / "util.py", "x = 1\n");
    const fs::path outside = folder_.path() / "outside";
    write_file(outside / "keep.txt", "mine");
    // The link leads to a folder with a file in it. If the removal followed links, keep.txt would
    // be gone at the end.
    fs::create_directory_symlink(outside, project / "outside-link");

    const RunResult result = quelt({"uninstall", "--all", "--yes"}, project);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    const Lines lines = lines_in(result.out);
    // Only top-level entries are counted and named: `src` is one entry, and its util.py is not
    // listed.
    EXPECT_TRUE(has_line(result.out, "  (3 other entries stay: main.py, outside-link, src)")) << result.out;
    // Looks for the heading used when something stays behind. Its position is needed because the
    // names must follow directly, not merely occur somewhere.
    const auto deleted = std::find(lines.begin(), lines.end(),
                                   "  Deleted Quelt's files in " + project.string() + "; what isn't Quelt's stays there:");
    ASSERT_LE(deleted + 4, lines.end()) << result.out;
    // The heading and the three names as one block, in alphabetical order.
    EXPECT_EQ(Lines(deleted, deleted + 4),
              (Lines{"  Deleted Quelt's files in " + project.string() + "; what isn't Quelt's stays there:",
                     "    main.py", "    outside-link", "    src"}))
        << result.out;
    // The line for a folder that is gone completely must not appear as well, since this one still
    // exists.
    EXPECT_FALSE(has_line(result.out, "  Deleted " + project.string() + ".")) << result.out;
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(project)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    // Reads the folder itself rather than the printed report: everything of Quelt's is gone,
    // local.yaml included, and nothing else is.
    EXPECT_EQ(left, (std::vector<std::string>{"main.py", "outside-link", "src"}));
    EXPECT_EQ(read_file(project / "main.py"), "print('mine')\n");
    EXPECT_EQ(read_file(project / "src" / "util.py"), "x = 1\n");
    EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
    // The settings began as an empty object and return to exactly that, with no empty "hooks"
    // entry left over.
    EXPECT_EQ(read_file(claude_file()), "{}");
}

TEST_F(UninstallBinary, TheLogsQuestionAtATerminal) {
    fs::create_directories(data());
    write_file(data() / "local.db", "");
    // Three answers: a number out of range, a word, and an empty line. The first two bring the
    // hint and the question again; the empty line takes the default in brackets, 4.
    const RunResult result = at_terminal({"uninstall"}, "5\ntwo\n\n");
    EXPECT_EQ(result.exit_code, 0);
    // The expected text holds no echo of the typed answers, so whatever is printed after a
    // question continues on the question's line.
    const std::string asked =
        "\nWhere should this laptop's Quelt logs be deleted? (this laptop is not connected to a Quelt account: nothing "
        "of it is on a server)\n"
        "  1. Delete them from this laptop and from Quelt's server\n"
        "  2. Delete them from this laptop only (keep the copy on Quelt's server)\n"
        "  3. Delete them from Quelt's server only (keep the copy on this laptop)\n"
        "  4. Keep both (delete nothing)\n"
        "Choose 1-4 [4]: Type 1, 2, 3 or 4.\nChoose 1-4 [4]: Type 1, 2, 3 or 4.\nChoose 1-4 [4]: Your log and "
        "settings stay in ";
    EXPECT_NE(result.out.find(asked), std::string::npos) << result.out;
    EXPECT_TRUE(fs::exists(data() / "local.db"));

    // Input that ends at the question counts as the default too, so a closed terminal deletes
    // nothing.
    const RunResult ended = at_terminal({"uninstall"}, "");
    EXPECT_NE(ended.out.find("Choose 1-4 [4]: Your log and settings stay in "), std::string::npos) << ended.out;

    // The blanks around the 3 are ignored. The choice concerns only the server's copy, and without
    // an account there is none, so the local log must remain.
    const RunResult server = at_terminal({"uninstall"}, " 3 \n");
    EXPECT_TRUE(has_line(server.out,
                         "Choose 1-4 [4]:   Not connected to a Quelt account: there is nothing of this laptop's on a "
                         "server."))
        << server.out;
    EXPECT_TRUE(fs::exists(data() / "local.db"));
}

TEST_F(UninstallBinary, AllAskedAtATerminal) {
    init_claude();
    // A bare return means no, as the capital N in "[y/N]" says, and ends with status 1.
    const RunResult declined = at_terminal({"uninstall", "--all"}, "\n");
    EXPECT_EQ(declined.exit_code, 1);
    // What would go is named before the question.
    EXPECT_TRUE(declined.out.starts_with("Quelt's files in " + data().string() + " that `--all` deletes:\n"))
        << declined.out;
    // Checks the end of the output, so nothing may be printed after the refusal, and the
    // explanation must stand directly before the question.
    EXPECT_TRUE(declined.out.ends_with("\nThis removes Quelt from this laptop completely: its hooks and background "
                                       "agent, and its files in " + data().string() +
                                       " (settings, rules, logs and the backups of your agents' "
                                       "settings), with the folder when nothing else is in it.\nRemove everything? "
                                       "[y/N] Nothing was removed.\n"))
        << declined.out;
    // The hooks must still be there after a refusal: asking comes before the first change, not
    // between two of them.
    EXPECT_NE(read_file(claude_file()).find(" hook claude"), std::string::npos);
    // The end of the input is taken as no, just like an empty line.
    const RunResult ended = at_terminal({"uninstall", "--all"}, "");
    EXPECT_EQ(ended.exit_code, 1);
    EXPECT_TRUE(ended.out.ends_with("Remove everything? [y/N] Nothing was removed.\n")) << ended.out;
    EXPECT_NE(read_file(claude_file()).find(" hook claude"), std::string::npos);

    // " YES " is accepted despite its blanks and capitals. The 2 then answers the question about
    // the logs, which is asked only after the removal is agreed to.
    const RunResult agreed = at_terminal({"uninstall", "--all"}, " YES \n2\n");
    EXPECT_EQ(agreed.exit_code, 0);
    // The deletion is reported right behind the logs question, so no further question comes
    // between.
    EXPECT_NE(agreed.out.find("Choose 1-4 [4]:   Deleted " + data().string() + ".\n"), std::string::npos)
        << agreed.out;
    EXPECT_EQ(read_file(claude_file()).find(" hook claude"), std::string::npos);
    EXPECT_FALSE(fs::exists(data() / "local.db"));
}

TEST_F(UninstallBinary, AProgramInsideTheDataFolderGoesWithIt) {
    // The binary is copied into the data folder and run from there, so the program is among the
    // files it has to delete.
    const fs::path program = data() / "bin" / "quelt";
    fs::create_directories(program.parent_path());
    fs::copy_file(quelt_binary(), program);
    write_file(program.parent_path() / "VERSION", "1.0.0\n");
    write_file(data() / "local.yaml", "default_mode: observe\n");
    // The installer's init marked the folder as the program's.
    write_file(data() / ".quelt-data-folder", std::string(quelt_local::paths::DATA_FOLDER_MARKER));
    const fs::path link = home() / ".local" / "bin" / "quelt";
    fs::create_directories(link.parent_path());
    // A command link of the kind an installer leaves in the home. It lies outside the data folder
    // and so has to be removed separately.
    fs::create_symlink(program, link);
    // Starts the copy inside the data folder, unlike quelt(), which goes through run_quelt.
    auto run = [&](const std::vector<std::string>& words) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), words.begin(), words.end());
        return run_program(argv, "", environment(), work());
    };
    // Despite its name this is the path of the data folder, not of home().
    const std::string home_text = data().string();
    // The three runs share one folder and go from the mildest to the most thorough. The first two
    // must leave the program in place, or the next run could not start.
    const RunResult kept = run({"uninstall", "--logs", "keep"});
    EXPECT_EQ(kept.exit_code, 0);
    EXPECT_EQ(lines_in(kept.out).back(),
              "Your log and settings stay in " + home_text +
                  "; delete that folder to remove them too (or run `quelt uninstall --all`). (Run `quelt uninstall` "
                  "before deleting " + home_text +
                  ", as now: it holds the quelt program, and hooks left pointing at it stop guarding.)");
    // With the logs deleted, the closing line speaks of settings only, and says that deleting the
    // folder takes the program along.
    const RunResult laptop = run({"uninstall", "--logs", "laptop"});
    EXPECT_EQ(lines_in(laptop.out).back(), "Your settings stay in " + home_text +
                                               "; delete that folder to remove them and the quelt program. `quelt "
                                               "uninstall --all` removes everything.");
    const RunResult all = run({"uninstall", "--all", "--yes"});
    EXPECT_EQ(all.exit_code, 0);
    const Lines lines = lines_in(all.out);
    ASSERT_GE(lines.size(), 3u);
    // The link is reported before the folder it points into. The program's own line with the PATH
    // advice does not appear, so the closing line is the long one.
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"  Removed " + link.string() + ".", "  Deleted " + home_text + ".", REMOVED}));
    EXPECT_FALSE(fs::exists(data()));
    // symlink_status looks at the link itself. A plain exists(link) would follow it and be false
    // for a dangling link too, hiding one that was left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// ---- quelt upload --------------------------------------------------------------------------

TEST_F(UninstallBinary, UploadAsksForOneBranchAndASignIn) {
    // Without a branch the command prints its usage and ends with 2; with a valid branch but no
    // account it ends with 1.
    const RunResult bare = quelt({"upload"});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_EQ(bare.out,
              "usage: quelt upload --earlier | --discard-previous [--yes]  (new activity is uploaded automatically)\n");
    const RunResult signed_out = quelt({"upload", "--earlier"});
    EXPECT_EQ(signed_out.exit_code, 1);
    EXPECT_EQ(signed_out.out, "Not signed in: run `quelt login` first.\n");
    // Neither call may create the data folder just to find out that nobody is signed in.
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(UninstallBinary, UploadDiscardsWhatIsHeldForAPreviousAccount) {
    fs::create_directories(data());
    // The current device is u-2/c-2 in generation 1, while the rows below are queued for
    // "u-1/c-1/1": tenant, collector and generation of another account.
    write_file(data() / "device.json", R"({"collector_id": "c-2", "tenant_id": "u-2", "generation": 1})");
    {
        // The store is opened here in the test's own process, so the variables that environment()
        // gives the binary are set for this block. Leaving the block closes the store and restores
        // them before the binary runs.
        ScopedEnvironment data_variable("QUELT_HOME", data().c_str());
        ScopedEnvironment home_variable("HOME", home().c_str());
        quelt_local::store::Store log;
        for (int row = 0; row < 2; ++row)
            log.enqueue("event", support::Json{{"event_id", "e" + std::to_string(row)}}, std::nullopt, std::nullopt,
                        "u-1/c-1/1");
        log.set_meta(std::string(quelt_local::store::ACKED) + "u-1/c-1/1", "1");
    }
    // Without `--yes` and without a terminal the command only lists what is held and ends with
    // status 1.
    const RunResult listed = quelt({"upload", "--discard-previous"});
    EXPECT_EQ(listed.exit_code, 1);
    const Lines lines = lines_in(listed.out);
    // Three lines: the total, one line for the single previous account, and the reason why nothing
    // was deleted.
    ASSERT_EQ(lines.size(), 3u) << listed.out;
    EXPECT_EQ(lines[0], "2 event(s) held for a previous account (never uploaded to this one):");
    // Only the beginning is compared, up to the comma after the count.
    EXPECT_TRUE(lines[1].starts_with("  u-1/c-1/1: 2 event(s), ")) << lines[1];
    EXPECT_EQ(lines[2],
              "Nothing deleted: not a terminal. Run `quelt upload --discard-previous --yes` to delete them.");
    const RunResult deleted = quelt({"upload", "--discard-previous", "--yes"});
    EXPECT_EQ(deleted.exit_code, 0);
    EXPECT_EQ(lines_in(deleted.out).back(), "Deleted 2 event(s) of u-1/c-1/1.");
    // A further listing finds nothing, which proves that the rows are gone and were not just
    // reported as deleted.
    EXPECT_EQ(quelt({"upload", "--discard-previous"}).out, "Nothing is held for a previous account on this laptop.\n");
}

}  // namespace
