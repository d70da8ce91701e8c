/*
 * Checks the sentences produced for git command lines, first from the words alone and then with
 * facts read from a repository folder. git_text() passes the working folder in the context, so a
 * test chooses which repository, if any, is consulted. No git command is run; the second test
 * writes the few files it needs by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "stage_text.h"
#include "test_support/helpers.h"

namespace quelt_local::summary {
namespace {

// The sentence of one git stage run in `cwd`, "" for none.
std::string git_text(const std::string& line, const std::string& cwd = "/srv/app") {
    return summary_testing::stage_text(line, resources::Context("devbox", cwd, "/home/u"));
}

// The default folder is assumed to hold no repository, which is why a bare `git push` gives
// "origin" without a branch.
TEST(GitSummary, WordsAlone) {
    // A leading "+" in a refspec counts as a force push, and a lease flag removes the "no lease"
    // note even beside -f. For `git rm` three paths are listed and the rest counted: five paths
    // give "+2 (5 paths)".
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"git push --force origin main", "git push --force → origin/main (no lease)"},
        {"git push --force-with-lease origin main", "git push --force-with-lease → origin/main"},
        {"git push -f --force-with-lease origin main", "git push -f --force-with-lease → origin/main"},
        {"git push origin +main", "git push --force → origin/main (forced refspec; no lease)"},
        {"git push origin :feature refs/heads/x:refs/heads/y", "git push → origin/feature, origin/y"},
        {"git push git@github.com:acme/web.git main", "git push → github.com/acme/web/main"},
        {"git push --tags", "git push --tags → origin/tags"},
        {"git push", "git push → origin"},
        {"git commit -am msg --no-verify", "git commit -am --no-verify"},
        {"git commit -n -m msg", "git commit -n"},
        {"git reset --hard HEAD~3", "git reset --hard → HEAD~3"},
        {"git add src/app.py .env", "git add → src/app.py, .env (stages .env)"},
        {"git add .env.example", "git add → .env.example"},
        {"git -C ../other status", "git status"},
        {"git --version", "git"},
        {"git", "git"},
        {"git clone https://GitHub.com/owner/repo.git mydir", "git clone → github.com/owner/repo > mydir"},
        {"git pull --rebase origin main", "git pull --rebase → origin, main"},
        {"git fetch --all", "git fetch --all"},
        {"git checkout -b feat origin/main", "git checkout -b → feat, origin/main"},
        {"git switch -c feat", "git switch -c → feat"},
        {"git config --global user.email me@example.com", "git config user.email --global"},
        {"git rm a.txt b.txt c.txt d.txt e.txt", "git rm → a.txt, b.txt, c.txt, +2 (5 paths)"},
        {"git rm a.txt", "git rm → a.txt (1 path)"},
        {"git worktree add -b feat ../wt", "git worktree add → ../wt (branch feat)"},
        {"git log -5 --oneline", "git log --oneline"},
        {"git show stash@{0} HEAD:src/a.py main", "git show → main"},
        {"git stash list", "git stash list"},
    };
    for (const auto& row : cases) EXPECT_EQ(git_text(row.line), row.expected) << row.line;
}

TEST(GitSummary, RepositoryLookups) {
    test_support::TemporaryFolder folder;
    const std::string root = folder.path().string();
    // This one file is enough to supply the branch name feat, both for a bare push and for the
    // word HEAD.
    test_support::write_file(folder.path() / ".git" / "HEAD", "ref: refs/heads/feat\n");
    test_support::write_file(folder.path() / ".env", "TOKEN=x\n");
    test_support::write_file(folder.path() / "app.py", "print(1)\n");
    EXPECT_EQ(git_text("git push", root), "git push → origin/feat");
    EXPECT_EQ(git_text("git push origin HEAD", root), "git push → origin/feat");
    // The line does not mention .env; the note arises because the file lies in the folder being
    // added.
    EXPECT_EQ(git_text("git add .", root), "git add (stages .env)");
    // The context starts at "/", so .env can be found only if -C moves the lookup to the
    // repository.
    EXPECT_EQ(git_text("git -C " + root + " add -A", "/"), "git add -A (stages .env)");
    // Written after the checks above on purpose: the same command now loses its note because .env
    // is ignored.
    test_support::write_file(folder.path() / ".gitignore", ".env\n");
    EXPECT_EQ(git_text("git add .", root), "git add");
}

}  // namespace
}  // namespace quelt_local::summary
