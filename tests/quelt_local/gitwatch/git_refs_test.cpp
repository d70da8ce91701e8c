/*
 * Reads branches, commits, branch addresses and reflog paths straight from the files of a git
 * folder and compares them with known answers. Most tests write those files by hand, which allows
 * states git itself would rarely leave, while the worktree test lets git build the layout. resolve
 * and head take two folders, the worktree's own and the common one; in a plain repository both are
 * the same, so the tests pass repo.dir() twice. head builds on the same lookup as resolve: it
 * takes a ref name from HEAD and then finds its commit.
 */
#include "quelt_local/gitwatch/git_refs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/git.h"
#include "test_support/helpers.h"

namespace quelt_local::gitwatch {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// Forty hexadecimal digits, the length of a SHA-1 object id, so these pass for real commits while
// staying easy to tell apart.
const std::string SHA_A(40, 'a');
const std::string SHA_B(40, 'b');

// A git folder made by hand: HEAD, loose refs and packed-refs as a test writes them.
struct HandMadeRepository {
    test_support::TemporaryFolder folder;
    // Built from folder, so it must stay declared after it.
    fs::path git = folder.path() / ".git";
    HandMadeRepository() { fs::create_directories(git / "refs" / "heads"); }
    std::string dir() const { return git.string(); }
};

TEST(GitReferences, LooseFileWinsOverPackedRefsAndBlankFilesArePassedOver) {
    HandMadeRepository repo;
    // The header and the "^" line, which holds the commit an annotated tag points to, are not refs
    // and must be passed over. The last line ends in "\r\n" to show that the carriage return does
    // not become part of the name.
    write_file(repo.git / "packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + SHA_A +
                                             " refs/heads/main\n^" + SHA_B + "\n" + SHA_B + " refs/heads/packed\r\n");
    EXPECT_EQ(resolve(repo.dir(), repo.dir(), "refs/heads/main"), SHA_A);
    EXPECT_EQ(resolve(repo.dir(), repo.dir(), "refs/heads/packed"), SHA_B);
    // packed-refs still gives SHA_A for main, so SHA_B can only come from the loose file, with the
    // blanks around it trimmed.
    write_file(repo.git / "refs" / "heads" / "main", "  " + SHA_B + "\n");
    EXPECT_EQ(resolve(repo.dir(), repo.dir(), "refs/heads/main"), SHA_B);
    write_file(repo.git / "refs" / "heads" / "main", " \n\t");  // white space only: as if missing
    EXPECT_EQ(resolve(repo.dir(), repo.dir(), "refs/heads/main"), SHA_A);
    EXPECT_EQ(resolve(repo.dir(), repo.dir(), "refs/heads/other"), std::nullopt);
    // A symbolic text in a loose file is returned, not followed.
    write_file(repo.git / "refs" / "heads" / "link", "ref: refs/heads/main\n");
    EXPECT_EQ(resolve(repo.dir(), repo.dir(), "refs/heads/link"), "ref: refs/heads/main");
}

TEST(GitReferences, PackedRefsAreReadOnlyToTheirLimit) {
    HandMadeRepository repo;
    // Two characters, MAX_PACKED_REFS_CHARS - 3 more and a newline make exactly the limit. The
    // "early" line before it takes 58 characters (40 + 1 + 16 + 1), so the "late" line starts 58
    // past the limit and is not seen.
    const std::string filler = "# " + std::string(MAX_PACKED_REFS_CHARS - 3, 'x') + "\n";
    ASSERT_EQ(filler.size(), MAX_PACKED_REFS_CHARS);
    write_file(repo.git / "packed-refs", SHA_A + " refs/heads/early\n" + filler + SHA_B + " refs/heads/late\n");
    EXPECT_EQ(resolve(repo.dir(), repo.dir(), "refs/heads/early"), SHA_A);
    EXPECT_EQ(resolve(repo.dir(), repo.dir(), "refs/heads/late"), std::nullopt);
}

TEST(GitReferences, HeadGivesTheBranchAndItsCommit) {
    HandMadeRepository repo;
    EXPECT_EQ(head(repo.dir(), repo.dir()), (Head{}));  // no HEAD
    write_file(repo.git / "HEAD", "ref: refs/heads/main\n");
    EXPECT_EQ(head(repo.dir(), repo.dir()), (Head{"main", std::nullopt}));  // no commit yet
    write_file(repo.git / "refs" / "heads" / "main", SHA_A + "\n");
    EXPECT_EQ(head(repo.dir(), repo.dir()), (Head{"main", SHA_A}));
    write_file(repo.git / "HEAD", SHA_B + "\r\n");  // detached
    EXPECT_EQ(head(repo.dir(), repo.dir()), (Head{std::nullopt, SHA_B}));
    // A branch name is taken only from refs under refs/heads/. Another ref leaves the branch
    // empty, but its commit is still looked up, here in packed-refs.
    write_file(repo.git / "HEAD", "ref: refs/remotes/origin/main\n");  // no local branch, still resolved
    write_file(repo.git / "packed-refs", SHA_A + " refs/remotes/origin/main\n");
    EXPECT_EQ(head(repo.dir(), repo.dir()), (Head{std::nullopt, SHA_A}));
    write_file(repo.git / "HEAD", "");
    EXPECT_EQ(head(repo.dir(), repo.dir()), (Head{}));
}

TEST(GitReferences, APipeAtHeadOrARefIsNeverOpened) {
    HandMadeRepository repo;
    // Opening a pipe to read waits until something opens it to write, and nothing here does. A
    // reader that did not check the file type first would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((repo.git / "HEAD").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((repo.git / "refs" / "heads" / "main").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((repo.git / "packed-refs").c_str(), 0600), 0);
    EXPECT_EQ(head(repo.dir(), repo.dir()), (Head{}));  // and returns at once
    EXPECT_EQ(resolve(repo.dir(), repo.dir(), "refs/heads/main"), std::nullopt);
}

TEST(GitReferences, ALinkedWorktreeLooksInItsOwnFolderFirst) {
    test_support::TemporaryFolder folder;
    const fs::path main = folder.path() / "main";
    const fs::path linked = folder.path() / "linked";
    fs::create_directories(main);
    // Naming the branch keeps the test independent of the default branch set in git's
    // configuration.
    test_support::git(main, {"init", "-q", "-b", "main"});
    write_file(main / "a.txt", "a\n");
    test_support::git(main, {"add", "a.txt"});
    test_support::git(main, {"commit", "-q", "-m", "first"});
    // The new branch starts at main's only commit, so both branches share one id; the last check
    // of this test relies on that.
    test_support::git(main, {"worktree", "add", "-q", "-b", "side", linked.string()});
    const std::string common = (main / ".git").string();
    // Git keeps a linked worktree's HEAD in this folder, named after the last part of its path,
    // while the branches stay in the common folder.
    const std::string own = (main / ".git" / "worktrees" / "linked").string();
    const Head found = head(own, common);
    EXPECT_EQ(found.branch, "side");
    ASSERT_TRUE(found.sha);
    EXPECT_EQ(found.sha->size(), 40u);
    // A ref written in the worktree's own folder wins over the common one.
    write_file(fs::path(own) / "refs" / "heads" / "side", SHA_B + "\n");
    EXPECT_EQ(resolve(own, common, "refs/heads/side"), SHA_B);
    // The worktree's folder holds no main, so the lookup falls back to the common folder.
    EXPECT_EQ(resolve(own, common, "refs/heads/main"), found.sha);
}

TEST(GitReferences, BranchAddresses) {
    struct Case {
        std::string config;  // the repository config, empty for none
        std::string branch;
        std::string remote;
        std::string expected;
    };
    // A URL with a host gives the host in lower case and the path without ".git", and the colon of
    // the git@ form becomes a slash. Without a usable host the remote's name stands in, lowered
    // and with its blank turned into a dash. In the branch, repeated slashes collapse to one and
    // other special characters are percent-encoded, so "with space#1" becomes "with%20space%231".
    const std::vector<Case> cases = {
        {"[remote \"origin\"]\n\turl = https://GitHub.com/team/app.git\n", "main", "origin",
         "git:github.com/team/app/main"},
        {"[remote \"origin\"]\n\turl = git@gitlab.example.com:group/sub/app.git\n", "feature/x", "origin",
         "git:gitlab.example.com/group/sub/app/feature/x"},
        {"", "feature/x", "origin", "git:origin/feature/x"},
        {"[remote \"backup\"]\n\turl = /srv/repos/app.git\n", "main", "backup", "git:backup/main"},  // no host
        {"", "a//b", "origin", "git:origin/a/b"},
        {"", "main", "Up Stream", "git:up-stream/main"},
        {"", "with space#1", "origin", "git:origin/with%20space%231"},
    };
    for (const Case& item : cases) {
        // A new repository for each case, so that no config carries over into the cases that
        // expect none.
        HandMadeRepository repo;
        if (!item.config.empty()) write_file(repo.git / "config", item.config);
        EXPECT_EQ(address(repo.dir(), item.branch, item.remote), item.expected) << item.branch << " " << item.config;
    }
}

TEST(GitReferences, RemoteTrackingReflogsAreListedFilesFirst) {
    HandMadeRepository repo;
    EXPECT_TRUE(reflogs(repo.dir()).empty());  // no logs/refs/remotes
    const fs::path base = repo.git / "logs" / "refs" / "remotes";
    write_file(base / "origin" / "feature" / "x", "");
    write_file(base / "origin" / "main", "");
    write_file(base / "stray", "");
    fs::create_directories(base / "empty");
    // If the link were followed, the same logs would be listed a second time as linked/main and
    // linked/feature/x.
    fs::create_directory_symlink(base / "origin", base / "linked");  // a link to a folder is not walked

    const Reflogs found = reflogs(repo.dir());
    std::vector<std::string> names;
    for (const auto& [path, name] : found) {
        names.push_back(name);
        EXPECT_EQ(fs::path(path), base / name);
    }
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "stray");  // the base's own files come first
    const std::vector<std::string> rest(names.begin() + 1, names.end());
    // Within origin its own file comes before those of its subfolder, although "feature" sorts
    // before "main".
    EXPECT_EQ(rest, (std::vector<std::string>{"origin/main", "origin/feature/x"}));
}

}  // namespace
}  // namespace quelt_local::gitwatch
