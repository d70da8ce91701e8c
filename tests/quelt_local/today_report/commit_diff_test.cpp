// The commit diff: which agent, commit and repository `--diff N` names, and
// git run in a real temporary repository, including one whose configuration
// names programs that must not run.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "quelt_local/today_report/commit_diff.h"
#include "quelt_local/today_report/today_command.h"
#include "support/json.h"
#include "support/process.h"
#include "support/text.h"
#include "test_support/git.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using quelt_local::today_report::diff_target;
using quelt_local::today_report::DiffTarget;
using quelt_local::today_report::show_diff;
using quelt_local::today_report::TodayError;
using support::Json;

// Each id is fourteen lower-case hex digits, a form that diff_target accepts. The digits differ
// from the first one on, so a wrong pick shows at once in a failed comparison.
const std::string SHA_ONE = "1111111aaaaaaa";
const std::string SHA_TWO = "2222222bbbbbbb";
const std::string SHA_API = "3333333ccccccc";
const std::string SHA_LATER = "4444444ddddddd";

// The message of the TodayError that diff_target throws, or "" when it throws none.
std::string refusal(const Json& view, const Json& local, std::string_view n) {
    try {
        diff_target(view, local, n);
    } catch (const TodayError& error) {
        return error.what();
    }
    return "";
}

// Holds just the fields these tests vary. An empty cwd stands for a session without a known
// folder, and subagents is a list of session keys that ran under this one.
Json local_session(const std::string& key, const std::string& cwd, Json subagents = Json::array()) {
    return {{"session_key", key}, {"cwd", cwd}, {"subagents", std::move(subagents)}};
}

// Lays out two places a session may have run in: work, which holds a .git entry and a nested
// src/deep, and loose, which holds none. The .git folder is empty and no repository is ever
// initialised there, so the expected answers rest on that entry being present, not on git
// accepting it.
class DiffTargetTest : public ::testing::Test {
protected:
    DiffTargetTest() {
        fs::create_directories(folder.path() / "work" / ".git");
        fs::create_directories(folder.path() / "work" / "src" / "deep");
        fs::create_directories(folder.path() / "loose");
    }
    std::string work() const { return (folder.path() / "work").string(); }

    // Must stay declared before local, whose initialiser calls work() and so reads this member's
    // path.
    test_support::TemporaryFolder folder;
    // The first element is a plain string, so positions have to be counted over mappings only:
    // "api" is the third of them although it is the fourth element. Commits come in two shapes, a
    // mapping with a sha and a sentence with the id somewhere inside it.
    Json view = {{"agents",
                  {"not a record",
                   {{"ref", "#1"}, {"session", "s-one"}, {"commit", {{"sha", SHA_ONE}, {"branch", "main"}}}},
                   {{"ref", "#2"}, {"session", "s-two"}, {"commit", {{"sha", SHA_TWO}}}},
                   {{"ref", "api"}, {"session", "s-api"}, {"commit", "merged " + SHA_API + " into main"}}}}};
    Json local = Json::array({local_session("s-one", work()), local_session("s-two", work() + "/src/deep"),
                              local_session("s-api", (folder.path() / "loose").string())});
};

TEST_F(DiffTargetTest, PicksByReferenceThenByPosition) {
    struct Case {
        std::string n;
        std::string commit;
    };
    // Surrounding white space and any leading # signs are ignored, so "##2\t" and "2" name the
    // same record. Position counts only when no reference matches.
    for (const Case& pick : {Case{"2", SHA_TWO}, Case{"#2", SHA_TWO}, Case{" 2 ", SHA_TWO}, Case{"##2\t", SHA_TWO},
                             Case{"api", SHA_API}, Case{"#api", SHA_API}, Case{"1", SHA_ONE},
                             // No reference "3": the third record that is a mapping.
                             Case{"3", SHA_API}}) {
        EXPECT_EQ(diff_target(view, local, pick.n).commit, pick.commit) << pick.n;
    }
    // Positions start at 1 and there are three mappings, so 0 and 4 are both out of range.
    // References are case-sensitive, hence "API" is refused. The long run of nines does not fit in
    // 64 bits and must end in the same refusal, not in a number-parsing exception, which refusal()
    // would not catch.
    for (const std::string n : {"0", "4", "API", "x", "", "99999999999999999999999"})
        EXPECT_EQ(refusal(view, local, n), "no agent " + n + " in that day's view") << n;
}

TEST_F(DiffTargetTest, TheLaterOfTwoRecordsWithOneReferenceIsUsed) {
    // The new record writes its reference without the # sign, yet it competes with the fixture's
    // "#2", so both spellings are compared in one form. Reading the records forwards and stopping
    // at the first match would give SHA_TWO here.
    view["agents"].push_back({{"ref", "2"}, {"session", "s-one"}, {"commit", {{"sha", SHA_LATER}}}});
    EXPECT_EQ(diff_target(view, local, "#2").commit, SHA_LATER);
}

TEST_F(DiffTargetTest, TheRepositoryIsTheTopOfTheSessionsWorkTreeElseItsFolder) {
    // Session s-two ran in work/src/deep, and the nearest folder above it with a .git entry is
    // work. Session s-api ran in loose, where none is found, so its own folder is kept.
    DiffTarget deep = diff_target(view, local, "2");
    EXPECT_EQ(deep.repo, work());
    EXPECT_EQ(deep.commit, SHA_TWO);
    EXPECT_EQ(diff_target(view, local, "api").repo, (folder.path() / "loose").string());
}

TEST_F(DiffTargetTest, RefusalsSayWhatIsMissing) {
    // A null view means there is no day view at all, while an empty object is a view without
    // agents. The two get different messages. The second repeats the argument untrimmed, which is
    // why " #9 " leaves double spaces in the text.
    EXPECT_EQ(refusal(Json(), local, "2"),
              "--diff needs Quelt's day view, which names each agent's commit, and there is none");
    EXPECT_EQ(refusal(Json::object(), local, " #9 "), "no agent  #9  in that day's view");

    // None of these yields an id: missing, empty, null, upper-case hex, only five digits, or hex
    // digits glued to a leading x. The session s-one is known locally, so the refusal can come
    // only from the commit.
    for (const Json& commit : {Json::object(), Json{{"sha", ""}}, Json(""), Json("ABCDEF1234"), Json("abc12"),
                               Json(nullptr), Json{{"sha", "x" + SHA_ONE}}}) {
        Json record = {{"ref", "7"}, {"session", "s-one"}, {"commit", commit}};
        EXPECT_EQ(refusal({{"agents", {record}}}, local, "#7"), "agent #7 made no commit that day") << commit.dump();
    }

    // The commit is a bare id string and is accepted, which leaves the unknown session as the
    // cause of the refusal.
    Json elsewhere = {{"agents", {{{"ref", "5"}, {"session", "s-cloud"}, {"commit", SHA_ONE}}}}};
    EXPECT_EQ(refusal(elsewhere, local, "5"),
              "agent 5's session did not run on this laptop, so its repository is not here");
}

TEST_F(DiffTargetTest, TheFirstMatchingLocalSessionWithAFolderIsUsed) {
    // The first session matches by key but has no folder, so it is passed over. The second matches
    // through its subagents list and wins over the third, a direct match by key that comes later.
    // Order in the list decides, not the kind of match.
    Json sessions = Json::array({local_session("s-two", ""),
                                 local_session("s-root", work(), Json::array({"s-other.helper", "s-two"})),
                                 local_session("s-two", (folder.path() / "loose").string())});
    EXPECT_EQ(diff_target(view, sessions, "2").repo, work());
    EXPECT_EQ(refusal(view, Json::array({local_session("s-two", "")}), "2"),
              "agent 2's session did not run on this laptop, so its repository is not here");
}

// ---- show_diff ------------------------------------------------------------------------------

struct Shown {
    int code;
    std::string out;
    std::string err;
};

Shown shown(const std::string& repo, const std::string& commit) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Braced initialisers are evaluated from left to right, so show_diff has finished writing
    // before either stream is read. Passing the same calls as ordinary function arguments would
    // lose that order.
    Shown result{show_diff(repo, commit, out, err), test_support::read_stream(out), test_support::read_stream(err)};
    std::fclose(out);
    std::fclose(err);
    return result;
}

// Takes the words by value because the git prefix is inserted into them. Only the output is
// returned and the exit status is dropped, so a caller that depends on success has to check the
// text or its effects itself.
std::string git_output(const fs::path& repo, std::vector<std::string> words) {
    words.insert(words.begin(), {"git", "-C", repo.string()});
    return support::run_process(words, {.timeout = 30, .capture = true}).output;
}

// Builds a repository with two commits. The second one changes notes.txt and deletes tool.sh, so
// its diff has both an edit and a removal. The expected text is taken from git itself, before any
// test alters the configuration.
class ShowDiffTest : public ::testing::Test {
protected:
    ShowDiffTest() {
        fs::create_directories(repo);
        test_support::git(repo, {"init", "-q"});
        test_support::write_file(repo / "notes.txt", "one\ntwo\n");
        test_support::write_file(repo / "tool.sh", "echo hi\n");
        test_support::git(repo, {"add", "."});
        test_support::git(repo, {"commit", "-q", "-m", "first"});
        // The byte \xff is not valid UTF-8 and \x01 is a control character, so the diff must pass
        // through byte for byte. There is no NUL byte, so git still treats the file as text and
        // prints its lines.
        test_support::write_file(repo / "notes.txt", "one\nthree\n\x01 binary-ish \xff\n");
        test_support::git(repo, {"rm", "-q", "tool.sh"});
        test_support::git(repo, {"commit", "-q", "-am", "second"});
        sha = support::trim(git_output(repo, {"rev-parse", "HEAD"}));
        // The suffix ^! selects the commit without its parents, so this is the change that the
        // second commit made to the first.
        plain = git_output(repo, {"diff", "--no-color", sha + "^!"});
    }

    test_support::TemporaryFolder folder;
    fs::path repo = folder.path() / "repo";
    std::string sha;
    std::string plain;
};

TEST_F(ShowDiffTest, WritesExactlyWhatGitSays) {
    // Stops the test if the reference output is empty or an error, since two empty strings would
    // compare equal below.
    ASSERT_NE(plain.find("+three"), std::string::npos);
    Shown diff = shown(repo.string(), sha);
    EXPECT_EQ(diff.code, 0);
    EXPECT_EQ(diff.out, plain);
    EXPECT_EQ(diff.err, "");

    Shown short_id = shown(repo.string(), sha.substr(0, 7));
    EXPECT_EQ(short_id.out, plain);

    // A commit that changes nothing is a success with no output, not a failure.
    test_support::git(repo, {"commit", "-q", "--allow-empty", "-m", "nothing"});
    Shown empty = shown(repo.string(), support::trim(git_output(repo, {"rev-parse", "HEAD"})));
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "");
}

TEST_F(ShowDiffTest, RunsNoProgramTheRepositoryNames) {
    fs::path marker = folder.path() / "ran";
    fs::path script = folder.path() / "mark.sh";
    // The script records each run in the marker file. It also prints the file named by its first
    // argument, which is what git expects of a text converter.
    test_support::write_file(script, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat \"$1\" 2>/dev/null\n");
    fs::permissions(script, fs::perms::owner_all);
    // diff.external applies to every path, while the diff.shown settings take effect only for
    // paths given diff=shown in .gitattributes, here the .txt files.
    test_support::git(repo, {"config", "diff.external", script.string()});
    test_support::git(repo, {"config", "diff.shown.textconv", script.string()});
    test_support::git(repo, {"config", "diff.shown.command", script.string()});
    test_support::write_file(repo / ".gitattributes", "*.txt diff=shown\n");
    test_support::git(repo, {"add", ".gitattributes"});
    test_support::git(repo, {"commit", "-q", "-m", "attributes"});
    const std::string head = support::trim(git_output(repo, {"rev-parse", "HEAD"}));

    // The repository's settings do start the script for a plain `git diff`:
    // as the external diff, and as the text converter of the .txt file.
    git_output(repo, {"diff", sha + "^!"});
    // Without these two checks the final one would pass even if the script could never start. The
    // marker is removed in between because --no-ext-diff still leaves the text converter on, and
    // each way of starting the script has to be seen separately.
    ASSERT_TRUE(fs::exists(marker));
    fs::remove(marker);
    git_output(repo, {"diff", "--no-ext-diff", sha + "^!"});
    ASSERT_TRUE(fs::exists(marker));
    fs::remove(marker);

    Shown diff = shown(repo.string(), sha);
    EXPECT_EQ(diff.code, 0) << diff.err;
    // plain was captured before the script was configured, so equality also shows that no
    // converter touched the text.
    EXPECT_EQ(diff.out, plain);
    Shown attributes = shown(repo.string(), head);
    EXPECT_EQ(attributes.code, 0) << attributes.err;
    EXPECT_NE(attributes.out.find("+*.txt diff=shown"), std::string::npos);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ShowDiffTest, GitFailingIsReportedWithItsErrorText) {
    // Ten hex digits have the right form, so git is really run and fails because the repository
    // has no such object.
    Shown missing = shown(repo.string(), "deadbeef00");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
    const std::string head = "quelt today: git diff deadbeef00^! in " + repo.string() + " failed: ";
    ASSERT_TRUE(missing.err.starts_with(head)) << missing.err;
    EXPECT_GT(missing.err.size(), head.size() + 1) << missing.err;
    EXPECT_TRUE(missing.err.ends_with("\n"));

    // No ".git" at all: git's own complaint, cut to 300 characters.
    const std::string nowhere = (folder.path() / test_support::repeated("long-folder-name/", 30)).string();
    // The path repeats a 17-character name thirty times, 510 characters in all. Git quotes it in
    // its complaint, which therefore exceeds the limit.
    Shown cut = shown(nowhere, sha);
    EXPECT_EQ(cut.code, 1);
    const std::string cut_head = "quelt today: git diff " + sha + "^! in " + nowhere + " failed: ";
    ASSERT_TRUE(cut.err.starts_with(cut_head)) << cut.err;
    // Takes off the known head and the final newline. What remains must be exactly 300, counted in
    // code points and not in bytes.
    const std::string said = cut.err.substr(cut_head.size(), cut.err.size() - cut_head.size() - 1);
    EXPECT_EQ(support::code_point_length(said), 300u);
    EXPECT_TRUE(said.starts_with("fatal: cannot change to '")) << said;
}

TEST_F(ShowDiffTest, GitMissingOrAnIdThatIsNoCommitId) {
    {
        // The folder holds no git executable, so starting the process fails. The inner block keeps
        // the changed PATH away from the checks below.
        test_support::ScopedEnvironment no_path("PATH", folder.path().c_str());
        Shown missing = shown(repo.string(), sha);
        EXPECT_EQ(missing.code, 1);
        EXPECT_EQ(missing.err, "quelt today: git diff failed: No such file or directory\n");
    }
    // An option, a name that git itself would resolve, too few digits, 41 digits and upper-case
    // hex are all turned down. The message names no repository, unlike the one for a git run that
    // failed.
    for (const std::string& id : std::vector<std::string>{"--output=/tmp/x", "HEAD", "abc", std::string(41, 'a'), "ABCDEF1"}) {
        Shown refused = shown(repo.string(), id);
        EXPECT_EQ(refused.code, 1) << id;
        EXPECT_EQ(refused.err, "quelt today: git diff failed: " + id + " is not a commit id\n");
    }
}

}  // namespace
