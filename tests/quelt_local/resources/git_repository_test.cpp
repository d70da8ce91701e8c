/*
 * Checks the functions that read a repository straight from its files: finding it, its branch,
 * config, refs and remote URLs, and from these the branch a push or switch is about. Tests write
 * small .git folders by hand and compare what comes back. Location comes first: git_dir gives the
 * git and common directories that the branch, ref and push functions work on. Two things outlast a
 * single call and are held by scope guards: a branch switched to, kept per thread, and the memory
 * of a reading, which hides later changes on disk until it ends.
 */
#include "quelt_local/resources/git_repository.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "quelt_local/resources/tables.h"
#include "test_support/helpers.h"

namespace quelt_local::resources {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;
using test_support::write_file;

// A temporary folder with a home folder of its own, so the machine's git
// configuration is never read.
class GitFiles : public ::testing::Test {
protected:
    std::string at(const std::string& relative) const { return (folder.path() / relative).string(); }
    void write(const std::string& relative, const std::string& content) const {
        write_file(folder.path() / relative, content);
    }
    void make(const std::string& relative) const { fs::create_directories(folder.path() / relative); }
    Context context(const std::string& cwd, Environment env = {}) const {
        return Context("devbox", cwd, at("home"), "", "", std::move(env));
    }
    // An ordinary repository at `relative` on branch `branch`.
    void repository(const std::string& relative, const std::string& branch = "main") const {
        // refs/heads stays empty although HEAD names a branch, as in a repository without commits;
        // tests that need refs write them as files.
        write(relative + "/.git/HEAD", "ref: refs/heads/" + branch + "\n");
        make(relative + "/.git/refs/heads");
    }

    TemporaryFolder folder;
};

// ---- Repository location -------------------------------------------------------------------

TEST_F(GitFiles, FindsTheWorkTreeAndGitDirectoryFromADeepFolder) {
    repository("src/app");
    make("src/app/lib/deep");
    EXPECT_EQ(repo_root(at("src/app/lib/deep")), at("src/app"));
    const auto found = git_dir(at("src/app/lib/deep"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->git_dir, at("src/app/.git"));
    EXPECT_EQ(found->common_dir, at("src/app/.git"));
    // Trailing slashes and dot pieces are normalised away first.
    EXPECT_EQ(repo_root(at("src/app/lib/./deep/")), at("src/app"));
}

TEST_F(GitFiles, LinkedWorkTreeReadsItsCommonDirectory) {
    repository("main");
    make("main/.git/worktrees/wt");
    write("wt/.git", "gitdir: " + at("main/.git/worktrees/wt") + "\n");
    // The path is relative to the git directory: ../.. from main/.git/worktrees/wt leads to
    // main/.git.
    write("main/.git/worktrees/wt/commondir", "../..\n");
    const auto found = git_dir(at("wt"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->git_dir, at("main/.git/worktrees/wt"));
    EXPECT_EQ(found->common_dir, at("main/.git"));

    fs::remove(folder.path() / "main/.git/worktrees/wt/commondir");
    const auto without = git_dir(at("wt"));
    ASSERT_TRUE(without);
    EXPECT_EQ(without->common_dir, without->git_dir);
}

TEST_F(GitFiles, RelativeGitdirIsTakenFromTheFolderOfTheFile) {
    repository("app");
    make("app/.git/modules/lib");
    // From app/lib the path leads to app/.git/modules/lib, and the blanks around the line are
    // trimmed.
    write("app/lib/.git", "  gitdir: ../.git/modules/lib  ");
    const auto found = git_dir(at("app/lib"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->git_dir, at("app/.git/modules/lib"));
    EXPECT_EQ(found->common_dir, at("app/.git/modules/lib"));
}

TEST_F(GitFiles, GitFileWithoutGitdirEndsTheWalk) {
    repository("outer");
    // outer is a valid repository above, so falling through to it would show. git_dir must give
    // nothing for an unusable .git file, while repo_root still stops at inner because a .git
    // exists there. The keyword is case-sensitive and only blanks may stand before it.
    for (const std::string text : {"GITDIR: ../x", "nothing here", "", "\xff\xfe gitdir: x"}) {
        write("outer/inner/.git", text);
        EXPECT_FALSE(git_dir(at("outer/inner"))) << text;
        EXPECT_EQ(repo_root(at("outer/inner")), at("outer/inner")) << text;
    }
}

TEST_F(GitFiles, NoRepositoryUpToTheRoot) {
    make("plain/folder");
    // The temporary folder may itself sit in a repository on some machines;
    // the walk must then find that one, never one below the start.
    const auto root = repo_root(at("plain/folder"));
    if (root) {
        EXPECT_FALSE(root->starts_with(folder.path().string()));
    }
    // From the root the only candidate is /.git, and an empty path is treated as the root, so both
    // answers depend just on that entry.
    EXPECT_EQ(repo_root("/").has_value(), fs::exists("/.git"));
    EXPECT_EQ(repo_root("").has_value(), fs::exists("/.git"));
}

TEST_F(GitFiles, SpecialAndHugeFilesAreNeverReadAsRepositoryFiles) {
    // A FIFO must not block, and an oversized file counts as unreadable.
    make("fifo-repo");
    ASSERT_EQ(::mkfifo(at("fifo-repo/.git").c_str(), 0600), 0);
    // Neither a folder nor a regular file: the walk goes on upward.
    if (const auto found = git_dir(at("fifo-repo"))) {
        // A repository found must lie above the temporary folder; at("") ends in a slash and so
        // matches only paths inside it.
        EXPECT_FALSE(found->git_dir.starts_with(at("")));
    }
    // repo_root is content with the name .git, even on a FIFO, so it stops here where git_dir goes
    // on.
    EXPECT_EQ(repo_root(at("fifo-repo")), at("fifo-repo"));

    repository("repo");
    fs::remove(folder.path() / "repo/.git/HEAD");
    ASSERT_EQ(::mkfifo(at("repo/.git/HEAD").c_str(), 0600), 0);
    EXPECT_FALSE(current_branch(at("repo/.git")));
    ASSERT_EQ(::mkfifo(at("repo/.git/config").c_str(), 0600), 0);
    EXPECT_FALSE(remote_url(at("repo/.git"), "origin"));
    EXPECT_TRUE(git_config(at("repo/.git"), at("home")).empty());
    ASSERT_EQ(::mkfifo(at("repo/.git/packed-refs").c_str(), 0600), 0);
    EXPECT_TRUE(refs(at("repo/.git"), "refs/heads/").empty());

    // The padding alone reaches the limit and the 20 characters before it pass it, so the file is
    // refused as a whole and not cut short. The shorter one below is read and its blanks trimmed.
    write("big/.git/HEAD", "ref: refs/heads/main" + std::string(MAX_GIT_FILE_BYTES, ' '));
    EXPECT_FALSE(current_branch(at("big/.git")));
    write("big/.git/HEAD", "ref: refs/heads/main" + std::string(1000, ' '));
    EXPECT_EQ(current_branch(at("big/.git")), "main");
}

TEST_F(GitFiles, BoundedReadsCountCharactersAndTranslateLineEnds) {
    write("text", "a\r\nb\rc\xff\xc3\xa9" "d");
    EXPECT_EQ(read_text_prefix(at("text"), 100), "a\nb\nc\xEF\xBF\xBD\xc3\xa9" "d");
    // The limit counts characters after translation: a, newline, b, newline, c and the replacement
    // character make six, though they take eight bytes.
    EXPECT_EQ(read_text_prefix(at("text"), 6), "a\nb\nc\xEF\xBF\xBD");
    EXPECT_FALSE(read_text_prefix(at("missing"), 10));
    EXPECT_FALSE(read_text_prefix(at(""), 10));  // a folder
    EXPECT_FALSE(read_text_whole(at("text")));   // not strict UTF-8
    // An empty line in the middle is kept, but a line end at the very end opens no further line.
    EXPECT_EQ(split_git_lines("a\r\nb\rc\n\nd"), (std::vector<std::string>{"a", "b", "c", "", "d"}));
    EXPECT_EQ(split_git_lines("a\n"), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(split_git_lines("").empty());
}

// ---- Branches ----------------------------------------------------------------------------------

TEST_F(GitFiles, CurrentBranchFromHead) {
    struct Case {
        std::string head;
        std::optional<std::string> branch;
    };
    // A branch is given only for a name after refs/heads/: a bare hash, a tag ref and an empty
    // name give none. Slashes in the name are kept, blanks and "\r" around it are not.
    const std::vector<Case> cases = {
        {"ref: refs/heads/feature/login\n", "feature/login"},
        {"  ref: refs/heads/main  \r\n", "main"},
        {"3f2a9c0d1e4b5a69788796a5b4c3d2e1f0a9b8c7\n", std::nullopt},
        {"ref: refs/tags/v1\n", std::nullopt},
        {"ref: refs/heads/\n", std::nullopt},
    };
    for (const Case& item : cases) {
        write("r/.git/HEAD", item.head);
        EXPECT_EQ(current_branch(at("r/.git")), item.branch) << item.head;
    }
    EXPECT_FALSE(current_branch(at("missing/.git")));
}

TEST_F(GitFiles, SwitchedBranchWinsForItsOwnGitDirectoryOnly) {
    repository("a", "main");
    repository("b", "dev");
    EXPECT_FALSE(switched_branch());
    {
        // The switch is tied to one git directory, so a says topic while b keeps the dev of its
        // HEAD. No file is changed.
        ScopedSwitchedBranch switched(SwitchTarget{at("a/.git"), "topic"});
        EXPECT_EQ(head_branch(at("a/.git")), "topic");
        EXPECT_EQ(head_branch(at("b/.git")), "dev");
        {
            // An empty inner guard hides the outer one, so HEAD's main shows again until it ends
            // and topic returns.
            ScopedSwitchedBranch nested(std::nullopt);
            EXPECT_EQ(head_branch(at("a/.git")), "main");
        }
        EXPECT_EQ(head_branch(at("a/.git")), "topic");
        // Another thread starts with nothing switched.
        std::optional<std::string> seen;
        // The new thread falls back to HEAD. join() comes before `seen` is read, which avoids a
        // data race.
        std::thread([&] { seen = head_branch(at("a/.git")); }).join();
        EXPECT_EQ(seen, "main");
    }
    EXPECT_FALSE(switched_branch());
    EXPECT_EQ(head_branch(at("a/.git")), "main");

    SwitchedBranchToken token = set_switched_branch(SwitchTarget{at("a/.git"), "x"});
    EXPECT_EQ(head_branch(at("a/.git")), "x");
    reset_switched_branch(std::move(token));
    EXPECT_FALSE(switched_branch());
}

// ---- Remote URLs in the repository config ----------------------------------------------------------

TEST_F(GitFiles, RemoteUrlTakesTheFirstUrlLineOfTheRemoteSection) {
    make("r/.git");
    // Each decoy tests one rule: url in another section, pushurl, and URL in capitals are passed
    // over. The origin header opens its section despite the double space, the blank before the
    // bracket and the CRLF. After the first url line, neither a second one nor a repeated section
    // changes the answer.
    write("r/.git/config",
          "[core]\n\turl = not-this\n"
          "[remote \"upstream\"]\n\turl = git@up:u/app.git\n"
          "[remote  \"origin\" ]\r\n"
          "\tpushurl = git@push:p/app.git\r\n"
          "\tURL = capitals\n"
          "\turl = https://forge.example/acme/app.git # comment\n"
          "\turl = https://second\n"
          "[remote \"origin\"]\n\turl = https://third\n");
    EXPECT_EQ(remote_url(at("r/.git"), "origin"), "https://forge.example/acme/app.git # comment");
    EXPECT_EQ(remote_url(at("r/.git"), "upstream"), "git@up:u/app.git");
    EXPECT_FALSE(remote_url(at("r/.git"), "fork"));
    EXPECT_FALSE(remote_url(at("missing"), "origin"));

    // Headers that do not open the section.
    for (const std::string header : {"[remote\t\"origin\"]", "[Remote \"origin\"]", "[remote \"Origin\"]",
                                     "[remote \"origin\"] ; note"}) {
        // A tab for the space, a capital in remote or in the name, or text after the bracket each
        // keep the section closed. git_config is looser about case and reads [Branch "Main"] as
        // branch.Main.
        write("r/.git/config", header + "\n\turl = x\n");
        EXPECT_FALSE(remote_url(at("r/.git"), "origin")) << header;
    }
}

// ---- Configuration view ---------------------------------------------------------------------

TEST_F(GitFiles, ConfigLinesAreReadAsTheViewSays) {
    make("r/.git");
    write("r/.git/config",
          "top = level\n"
          "[Branch \"Main\"]\n"
          "\tRemote = Up\n"
          "[Core]\n"
          "\tbare\n"
          "\tquoted = \"\"two\"\"\n"
          "\thash = b#c\n"
          "\tcut = b #c\n"
          "\tsemi = v ;note\n"
          "# comment\n"
          "; comment\n"
          "[Section.Sub]\n"
          "\tKey = 1\n"
          "[bad name]\n"
          "\tafter = bad\n"
          "[\xce\xb1lpha]\n"
          "\tk = unicode\n");
    // Section and key names are lower-cased, but a subsection keeps its case: [Branch "Main"] with
    // Remote = Up gives branch.Main.remote. A key without "=" means true, and a key before any
    // section gets an empty section name, hence .top.
    const GitConfig config = git_config(at("r/.git"), at("home"));
    // A "#" cuts the value only after a blank, so b#c stays whole and "b #c" becomes b. [bad name]
    // opens no section, so the key below it falls to section.Sub.
    const GitConfig expected = {
        {".top", "level"},          {"branch.Main.remote", "Up"}, {"core.bare", "true"},
        {"core.quoted", "two"},     {"core.hash", "b#c"},         {"core.cut", "b"},
        {"core.semi", "v"},         {"section.Sub.key", "1"},     {"section.Sub.after", "bad"},
        {"\xce\xb1lpha.k", "unicode"},
    };
    EXPECT_EQ(config, expected);
}

TEST_F(GitFiles, RepositoryConfigWinsOverXdgWhichWinsOverHome) {
    make("r/.git");
    write("home/.gitconfig", "[push]\n\tdefault = current\n[user]\n\tname = home\n[a]\n\tb = home\n");
    write("home/.config/git/config", "[push]\n\tdefault = upstream\n[a]\n\tb = xdg\n");
    write("r/.git/config", "[push]\n\tdefault = matching\n");
    GitConfig config = git_config(at("r/.git"), at("home"));
    EXPECT_EQ(config["push.default"], "matching");
    EXPECT_EQ(config["a.b"], "xdg");
    EXPECT_EQ(config["user.name"], "home");

    // XDG_CONFIG_HOME in the call's environment moves the XDG file.
    write("elsewhere/git/config", "[a]\n\tb = moved\n");
    config = git_config(at("r/.git"), at("home"), Environment{{"XDG_CONFIG_HOME", at("elsewhere")}});
    EXPECT_EQ(config["a.b"], "moved");
    // An empty value counts as unset, so the default place under home is read again.
    config = git_config(at("r/.git"), at("home"), Environment{{"XDG_CONFIG_HOME", ""}});
    EXPECT_EQ(config["a.b"], "xdg");
}

TEST_F(GitFiles, ConfigIsReadUpToItsCharacterLimit) {
    make("r/.git");
    std::string text = "[a]\n\tearly = 1\n";
    // This line alone is longer than the limit, so late starts beyond it. Unlike an oversized
    // HEAD, a long config is cut and its beginning still used.
    text += "\t# " + std::string(MAX_CONFIG_CHARS, 'x') + "\n";
    text += "\tlate = 2\n";
    write("r/.git/config", text);
    const GitConfig config = git_config(at("r/.git"), at("home"));
    EXPECT_EQ(config.count("a.early"), 1u);
    EXPECT_EQ(config.count("a.late"), 0u);
}

// ---- Branch-switch detector ---------------------------------------------------------------------

TEST_F(GitFiles, SwitchTargets) {
    repository("r");
    make("r/existing");
    repository("other");
    const Context here = context(at("r"));
    const std::string git = at("r/.git");
    struct Case {
        std::vector<std::string> argv;
        std::optional<SwitchTarget> expected;
    };
    // refs/heads is empty, so a branch is accepted by name without a check that it exists. A lone
    // checkout operand found on disk, such as existing, is taken as a path and gives nothing. -b
    // needs a name that does not begin with a dash. Of two -C options the last counts, taken from
    // r. The program may be given by its full path, but it must be git.
    const std::vector<Case> cases = {
        {{"git", "checkout", "-b", "feature/x"}, SwitchTarget{git, "feature/x"}},
        {{"/usr/bin/git", "switch", "-c", "new"}, SwitchTarget{git, "new"}},
        {{"git", "switch", "--orphan", "pages"}, SwitchTarget{git, "pages"}},
        {{"git", "checkout", "main"}, SwitchTarget{git, "main"}},
        {{"git", "switch", "main"}, SwitchTarget{git, "main"}},
        {{"git", "switch", "existing"}, SwitchTarget{git, "existing"}},  // only checkout tests the disk
        {{"git", "checkout", "existing"}, std::nullopt},
        {{"git", "checkout", "--", "file"}, std::nullopt},
        {{"git", "checkout", "--detach", "main"}, std::nullopt},
        {{"git", "switch", "--detach"}, std::nullopt},
        {{"git", "switch", "-"}, std::nullopt},
        {{"git", "checkout", "."}, std::nullopt},
        {{"git", "checkout", "a", "b"}, std::nullopt},
        {{"git", "checkout", "-b"}, std::nullopt},
        {{"git", "checkout", "-b", "-x"}, std::nullopt},
        {{"git", "-c", "x=y", "checkout", "-b", "t"}, SwitchTarget{git, "t"}},
        {{"git", "-C", "../other", "checkout", "-b", "x"}, SwitchTarget{at("other/.git"), "x"}},
        {{"git", "-C", "../nowhere", "-C", "../other", "switch", "y"}, SwitchTarget{at("other/.git"), "y"}},
        {{"git", "status"}, std::nullopt},
        {{"git"}, std::nullopt},
        {{"hg", "checkout", "-b", "x"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& item : cases) {
        std::string shown;
        for (const std::string& word : item.argv) shown += word + " ";
        EXPECT_EQ(switch_target(item.argv, here), item.expected) << shown;
    }
    make("plain");
    if (!repo_root(at("plain"))) {
        EXPECT_FALSE(switch_target({"git", "checkout", "-b", "x"}, context(at("plain"))));
    }
}

// ---- Refs and push targets -----------------------------------------------------------------

TEST_F(GitFiles, RefsJoinLooseAndPackedNamesSortedAndCapped) {
    repository("r");
    write("r/.git/refs/heads/main", "1\n");
    write("r/.git/refs/heads/feature/x", "1\n");
    // A .lock file is git's temporary companion of a ref and no branch; HEAD under origin is left
    // out too, as it only points to another ref.
    write("r/.git/refs/heads/main.lock", "1\n");
    write("r/.git/refs/remotes/origin/HEAD", "ref: refs/remotes/origin/main\n");
    write("r/.git/refs/remotes/origin/main", "1\n");
    // Only lines of two fields whose name has the prefix count: the header, the peeled ^ line, the
    // tag and the line with extra words drop out. main is both loose and packed and must appear
    // once.
    write("r/.git/packed-refs",
          "# pack-refs with: peeled fully-peeled sorted\n"
          "aaaa refs/heads/old\n"
          "^bbbb\n"
          "cccc refs/tags/v1\n"
          "dddd refs/heads/main\n"
          "eeee refs/heads/too many fields\n");
    EXPECT_EQ(refs(at("r/.git"), "refs/heads/"), (std::vector<std::string>{"feature/x", "main", "old"}));
    EXPECT_EQ(refs(at("r/.git"), "refs/remotes/origin/"), (std::vector<std::string>{"main"}));
    EXPECT_TRUE(refs(at("r/.git"), "refs/remotes/fork/").empty());

    // A remote name that would lead out of the refs folder reads no loose refs.
    EXPECT_TRUE(refs(at("r/.git"), "refs/remotes/../heads/").empty());
    // Here the remote's name is an absolute path to a folder that does hold refs; none of them may
    // come back.
    EXPECT_TRUE(refs(at("r/.git"), "refs/remotes/" + at("r/.git/refs/heads") + "/").empty());
    EXPECT_EQ(refs(at("r/.git"), "refs/remotes/../heads/x/").size(), 0u);

    // These 60 names all sort before feature/x, and two digits keep text order equal to number
    // order. The cut is made after sorting, so b10 to b59 remain, which are 50 names.
    for (int number = 10; number < 70; ++number) write("r/.git/refs/heads/b" + std::to_string(number), "1\n");
    const std::vector<std::string> capped = refs(at("r/.git"), "refs/heads/");
    ASSERT_EQ(capped.size(), MAX_PUSH_BRANCHES);
    EXPECT_EQ(capped.front(), "b10");
    EXPECT_EQ(capped.back(), "b59");
}

TEST_F(GitFiles, AReadingReadsTheRepositoryOnceAndForgetsItAfterwards) {
    repository("r", "main");
    make("r/src");
    write("r/.git/config", "[remote \"origin\"]\n\turl = git@github.com:acme/app.git\n[push]\n\tdefault = current\n");
    write("r/.git/refs/heads/main", "1\n");
    // One tuple holds the answer of each reader, so a single comparison covers them all.
    // current_branch is asked only when a repository was found.
    const auto read_all = [&] {
        const std::optional<RepositoryLocation> found = git_dir(at("r/src"));
        return std::tuple{found, repo_root(at("r/src")), found ? current_branch(found->git_dir) : std::nullopt,
                          remote_url(at("r/.git"), "origin"), git_config(at("r/.git"), at("home")),
                          refs(at("r/.git"), "refs/heads/")};
    };
    const auto asked = read_all();
    {
        const RepositoryMemoryScope reading;
        EXPECT_EQ(read_all(), asked);
        // Within the reading a change on disk is not seen: the repository was read once.
        write("r/.git/HEAD", "ref: refs/heads/dev\n");
        write("r/.git/refs/heads/dev", "1\n");
        EXPECT_EQ(read_all(), asked);
    }
    // The next reading reads afresh.
    const RepositoryMemoryScope next;
    EXPECT_EQ(current_branch(at("r/.git")), "dev");
    EXPECT_EQ(refs(at("r/.git"), "refs/heads/"), (std::vector<std::string>{"dev", "main"}));
}

TEST_F(GitFiles, AllAndMatchingPushTargets) {
    repository("r");
    write("r/.git/refs/heads/main", "1\n");
    write("r/.git/refs/heads/dev", "1\n");
    write("r/.git/refs/remotes/origin/main", "1\n");
    const RepositoryLocation found{at("r/.git"), at("r/.git")};
    // With true each local branch is sent; with false only those the remote tracks. origin tracks
    // just main, so dev drops out, and fork tracks nothing.
    EXPECT_EQ(all_push_targets(found, context(at("r")), "origin", true), (std::vector<std::string>{"dev", "main"}));
    EXPECT_EQ(all_push_targets(found, context(at("r")), "origin", false), (std::vector<std::string>{"main"}));
    EXPECT_TRUE(all_push_targets(found, context(at("r")), "fork", false).empty());
}

TEST_F(GitFiles, BarePushTargets) {
    repository("r", "main");
    const RepositoryLocation found{at("r/.git"), at("r/.git")};
    const Context here = context(at("r"));
    struct Case {
        std::string config;
        std::optional<std::string> remote;
        std::optional<PushTarget> expected;
    };
    const std::string upstream = "[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n";
    // With no push.default an upstream or autoSetupRemote is needed. pushDefault and pushRemote
    // each outrank the branch's remote, a remote named in the call replaces it, and origin is used
    // when nothing names one. The branch comes from merge, with refs/heads/ cut if present, or
    // from HEAD for current. matching and nothing give no single target even with an upstream.
    const std::vector<Case> cases = {
        {"", std::nullopt, std::nullopt},
        {"[push]\n\tautoSetupRemote = Yes\n", std::nullopt, PushTarget{"main", "origin"}},
        {upstream, std::nullopt, PushTarget{"main", "origin"}},
        {upstream + "[remote]\n\tpushDefault = fork\n", std::nullopt, PushTarget{"main", "fork"}},
        {upstream + "[branch \"main\"]\n\tpushRemote = mine\n", std::nullopt, PushTarget{"main", "mine"}},
        {"[push]\n\tdefault = Current\n", std::nullopt, PushTarget{"main", "origin"}},
        {"[push]\n\tdefault = upstream\n[branch \"main\"]\n\tmerge = refs/heads/release\n", std::nullopt,
         PushTarget{"release", "origin"}},
        {"[push]\n\tdefault = tracking\n", std::nullopt, std::nullopt},
        {"[push]\n\tdefault = matching\n" + upstream, std::nullopt, std::nullopt},
        {"[push]\n\tdefault = nothing\n" + upstream, std::nullopt, std::nullopt},
        {upstream, std::string("elsewhere"), PushTarget{"main", "elsewhere"}},
        {"[branch \"main\"]\n\tremote = up\n\tmerge = other\n", std::nullopt, PushTarget{"other", "up"}},
    };
    for (const Case& item : cases) {
        write("r/.git/config", item.config);
        EXPECT_EQ(bare_push_target(found, here, item.remote), item.expected) << item.config;
    }
    write("r/.git/HEAD", "0123456789abcdef0123456789abcdef01234567\n");
    write("r/.git/config", upstream);
    // HEAD now holds a bare hash, so there is no current branch, and main's upstream settings
    // cannot apply.
    EXPECT_FALSE(bare_push_target(found, here, std::nullopt));
    // A branch switched to earlier in the command line is the current branch.
    write("r/.git/config", "[push]\n\tdefault = current\n");
    ScopedSwitchedBranch switched(SwitchTarget{at("r/.git"), "topic"});
    EXPECT_EQ(bare_push_target(found, here, std::nullopt), (PushTarget{"topic", "origin"}));
}

// ---- Remote URL split ------------------------------------------------------------------------------

TEST(GitRemote, SplitsHostAndPath) {
    struct Case {
        std::string url;
        std::optional<RemoteAddress> expected;
    };
    // The host is lower-cased and loses user, port and brackets; the path keeps its case. Empty
    // pieces are dropped but one emptied by cutting .git stays, so //acme///app/ gives acme and
    // app, while acme/.git gives acme and an empty last piece. Text before a colon is a host even
    // without a user, which makes C:/repos/app the host c. A URL with a host and no path still
    // counts.
    const std::vector<Case> cases = {
        {"git@Forge:Team/App.git", RemoteAddress{"forge", {"Team", "App"}}},
        {"  https://forge.example/acme/app.git\n", RemoteAddress{"forge.example", {"acme", "app"}}},
        {"ssh://git@Host.Example:2222/acme/app.git", RemoteAddress{"host.example", {"acme", "app"}}},
        {"https://h//acme///app/", RemoteAddress{"h", {"acme", "app"}}},
        {"https://h/acme/.git", RemoteAddress{"h", {"acme", ""}}},
        {"https://user:pw@[::1]:8080/x", RemoteAddress{"::1", {"x"}}},
        {"https://h", RemoteAddress{"h", {}}},
        {"build:repos/app", RemoteAddress{"build", {"repos", "app"}}},
        {"C:/repos/app", RemoteAddress{"c", {"repos", "app"}}},
        {"me@box:srv/app.git", RemoteAddress{"box", {"srv", "app"}}},
        {"/srv/repo.git", std::nullopt},
        {"file:///srv/repo.git", std::nullopt},
        {"../relative/repo", std::nullopt},
        {"https://[oops/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& item : cases) EXPECT_EQ(git_remote(item.url), item.expected) << item.url;
}

}  // namespace
}  // namespace quelt_local::resources
