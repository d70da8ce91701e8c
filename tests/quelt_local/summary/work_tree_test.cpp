/*
 * Checks how shell commands are judged to change files, how new status lines are counted, and how
 * a git work tree is read into such lines. Commands are tried twice, as bare text and with a
 * walker's reading attached, and both ways must agree. The snapshot tests run real git in a
 * temporary folder and compare whole status lines: two state characters, a space, then the path.
 * An empty list means a clean tree, while nullopt means that no snapshot could be given, and the
 * two must stay distinct.
 */
#include "quelt_local/summary/work_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quelt_local/resources/shell_walker.h"
#include "support/process.h"
#include "test_support/helpers.h"

namespace quelt_local::summary {
namespace {

using Lines = std::vector<std::string>;
using test_support::TemporaryFolder;
using test_support::write_file;

// Sets no reading, so changes_files has only the command text to go by.
hook::HookCall shell_call(const std::string& tool, const std::string& command) {
    hook::HookCall call("claude", "PreToolUse", "pre", "s1", "/srv/app");
    call.tool = tool;
    call.command = command;
    return call;
}

// The same call with the walker's reading of its line, as the adapters fill it.
hook::HookCall read_shell_call(const std::string& command) {
    hook::HookCall call = shell_call("Bash", command);
    auto reading = std::make_shared<resources::ShellReading>();
    reading->command = command;
    // The walker writes through a raw pointer, so it must finish before the reading is moved into
    // the call.
    resources::shell_actions(command, resources::Context("devbox", "/srv/app", "/home/u"), 0, "posix", reading.get());
    call.reading = std::move(reading);
    return call;
}

TEST(ChangesFiles, Commands) {
    // The last entries bury the command in a substitution, a here-document, `sh -c` and a loop
    // body; each must still be found.
    for (const std::string command :
         {"npm install", "npm i -D typescript", "npm --prefix app install", "python -m pip install x", "go mod tidy",
          "uv sync", "npx prisma generate", "eslint --fix .", "prettier --write .", "jest --ci -u", "cargo fmt",
          "ruff format .", "ncu -u", "npm install && npm test", "sed -i 's/a/b/' x", "echo $(npm install)",
          "bash <<'EOF'\nnpm ci\nEOF", "sh -c 'cd app && yarn add x'", "for d in a b; do go mod tidy; done"}) {
        EXPECT_TRUE(changes_files(shell_call("Bash", command))) << command;
        EXPECT_TRUE(changes_files(read_shell_call(command))) << command;
    }
    // Only recognised forms count: `gofmt -w .` writes files and is still expected false, and the
    // capitals of `NPM INSTALL` do not match.
    for (const std::string command : {"npm run build", "cargo build", "git pull", "git status", "black .",
                                      "gofmt -w .", "composer require x", "yarn", "pytest", "NPM INSTALL"}) {
        EXPECT_FALSE(changes_files(shell_call("Bash", command))) << command;
        EXPECT_FALSE(changes_files(read_shell_call(command))) << command;
    }
    // The tool matters as well as the text. With an empty tool name, the beforeShellExecution hook
    // marks the call as a shell call.
    EXPECT_FALSE(changes_files(shell_call("Write", "npm install")));
    hook::HookCall cursor = shell_call("", "npm install");
    cursor.hook = "beforeShellExecution";
    EXPECT_TRUE(changes_files(cursor));
}

TEST(ChangedCount, NewLines) {
    EXPECT_EQ(changed_count({" M a.py", "?? b.txt"}, {" M a.py", "?? b.txt", "?? c.txt", "M  d.py"}), 2u);
    EXPECT_EQ(changed_count({}, {"?? a", "?? a", "?? b"}), 2u);
    EXPECT_EQ(changed_count({" M a.py"}, {}), 0u);
}

// A repository made by git itself in a temporary folder.
class TreeState : public ::testing::Test {
protected:
    TreeState() {
        run({"git", "init", "-q", repo().string()});
        run({"git", "-C", repo().string(), "config", "user.email", "t@example.com"});
        run({"git", "-C", repo().string(), "config", "user.name", "t"});
        write_file(repo() / "a.txt", "one\n");
        run({"git", "-C", repo().string(), "add", "a.txt"});
        run({"git", "-C", repo().string(), "commit", "-q", "-m", "first"});
    }
    // One level below the temporary folder, so that folder_ itself stays outside the repository
    // for the test that needs such a place.
    std::filesystem::path repo() const { return folder_.path() / "repo"; }
    // ASSERT_EQ needs a function returning void, which a constructor is not. The failure message
    // reads argv[1], so argv needs at least two elements.
    static void run(const std::vector<std::string>& argv) {
        ASSERT_EQ(support::run_process(argv, {.timeout = 30.0}).status, 0) << argv[1];
    }

    TemporaryFolder folder_;
};

TEST_F(TreeState, CleanChangedAndOutside) {
    EXPECT_EQ(tree_state(repo().string()), Lines{});
    write_file(repo() / "a.txt", "two\n");
    write_file(repo() / "sub" / "new.txt", "x\n");
    EXPECT_EQ(tree_state((repo() / "sub").string()), (Lines{" M a.txt", "?? sub/new.txt"}));
    EXPECT_EQ(tree_state(""), std::nullopt);
    EXPECT_EQ(tree_state(folder_.path().string()), std::nullopt);
}

TEST_F(TreeState, RepositoryConfigRunsNoProgram) {
    const std::filesystem::path marker = folder_.path() / "marker";
    // A file-system monitor named by the repository would run on status.
    run({"git", "-C", repo().string(), "config", "core.fsmonitor", "touch " + marker.string()});
    write_file(repo() / "a.txt", "changed\n");
    EXPECT_EQ(tree_state(repo().string()), Lines{" M a.txt"});
    EXPECT_FALSE(std::filesystem::exists(marker));

    // A clean filter, or an included file, gives no snapshot at all.
    run({"git", "-C", repo().string(), "config", "filter.evil.clean", "touch " + marker.string()});
    EXPECT_EQ(tree_state(repo().string()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(marker));
    run({"git", "-C", repo().string(), "config", "--unset", "filter.evil.clean"});
    EXPECT_EQ(tree_state(repo().string()), Lines{" M a.txt"});
    write_file(repo() / ".git" / "config", test_support::read_file(repo() / ".git" / "config") +
                                              "[includeIf \"gitdir:/\"]\n\tpath = /nonexistent\n");
    EXPECT_EQ(tree_state(repo().string()), std::nullopt);
}

TEST(RepositoryConfigHeader, KeyAfterTheHeader) {
    TemporaryFolder folder;
    const std::filesystem::path repo = folder.path();
    ASSERT_EQ(support::run_process({"git", "init", "-q", repo.string()}, {.timeout = 30.0}).status, 0);
    // Git ignores case in section and key names and accepts a key on the header's own line, so a
    // lower-case search line by line would miss this filter.
    write_file(repo / ".git" / "config", test_support::read_file(repo / ".git" / "config") +
                                             "[Filter \"x\"] Process = touch /tmp/never\n");
    EXPECT_EQ(tree_state(repo.string()), std::nullopt);
}

}  // namespace
}  // namespace quelt_local::summary
