// Tool-name sets, segments and classes of command lines, and outcome words.

#include "quelt_local/today/shell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/regex.h"

namespace quelt_local::today {
namespace {

using Texts = std::vector<std::string>;

// Tool names are compared with their case, so "bash" is no shell. A shell hook is enough whatever
// the tool is called, and a null tool is accepted as input and gives false.
TEST(TodayIsShell, ByToolOrHook) {
    EXPECT_TRUE(is_shell(Json{{"tool", "Bash"}}));
    EXPECT_TRUE(is_shell(Json{{"tool", "exec_command"}, {"hook", "PreToolUse"}}));
    EXPECT_TRUE(is_shell(Json{{"tool", "anything"}, {"hook", "afterShellExecution"}}));
    EXPECT_FALSE(is_shell(Json{{"tool", "bash"}}));
    EXPECT_FALSE(is_shell(Json{{"tool", nullptr}}));
    EXPECT_FALSE(is_shell(Json{{"tool", nullptr}, {"hook", "PostToolUse"}}));
}

TEST(TodaySegments, Table) {
    struct Case {
        std::string command;
        Texts pieces;
    };
    // Cuts fall at semicolons, pipes, && and || and newlines, even inside quotes, but not at a
    // single &. Leading assignments, env, sudo and runners such as "pnpm dlx" are dropped, yet
    // sudo's own options stay, as does a lone "sudo". Empty pieces vanish. The tab after a newline
    // is kept, and this decides a row of the class table below.
    const std::vector<Case> cases = {
        {"cd app; (git push)", {"cd app", "git push"}},
        {"FOO=1 env BAR=2 npm publish", {"npm publish"}},
        {"sudo -E npm publish", {"-E npm publish"}},
        {"sudo", {"sudo"}},
        {"", {}},
        {"git commit -m 'fix; git push'", {"git commit -m 'fix", "git push'"}},
        {"a && b || c | d\ne", {"a", "b", "c", "d", "e"}},
        {"sleep 1 & git push", {"sleep 1 & git push"}},
        {"pnpm dlx wrangler deploy", {"wrangler deploy"}},
        {"pipx run x ;  ; ", {"x"}},
        {"cd x\n\tgit push", {"cd x", "\tgit push"}},
    };
    for (const auto& row : cases) EXPECT_EQ(segments(row.command), row.pieces) << row.command;
}

TEST(TodayShellClass, Table) {
    struct Case {
        std::string command;
        // No value means that the command belongs to none of the classes.
        std::optional<std::string_view> shell;
    };
    // When several classes fit, the table's order decides, not the order in the command: "git
    // commit -m x && git push" is a push, a forced push is destructive, and a push to heroku is a
    // deploy. Matching is by pattern, so "git log --grep commit" counts as a commit. "RM -RF x"
    // matches in capitals but "Git push" does not. "sleep 1 & git push" stays one segment that
    // begins with sleep, and the tab kept before "git push" hides that push too.
    const std::vector<Case> cases = {
        {"git commit -m x && git push", PUSH},
        {"git commit -m 'fix; git push'", PUSH},
        {"git push --force origin main", DESTRUCTIVE},
        {"git push -f", DESTRUCTIVE},
        {"sudo rm -rf build", DESTRUCTIVE},
        {"echo hi | rm -f x", DESTRUCTIVE},
        {"git branch -d old", DESTRUCTIVE},
        {"RM -RF x", DESTRUCTIVE},
        {"kubectl delete pod x", DESTRUCTIVE},
        {"aws s3 rm s3://b/k", DESTRUCTIVE},
        {"terraform destroy", DESTRUCTIVE},
        {"psql -c 'DROP TABLE users'", DESTRUCTIVE},
        {"echo truncate table t", DESTRUCTIVE},
        {"git push heroku main", DEPLOY},
        {"kubectl apply -f x.yaml", DEPLOY},
        {"aws s3 cp a s3://b", DEPLOY},
        {"vercel", DEPLOY},
        {"vercel --prod", DEPLOY},
        {"npx vercel deploy", DEPLOY},
        {"pnpm dlx wrangler deploy", DEPLOY},
        {"gh pr create --fill", PR},
        {"gh release delete 1.2.0", PR},
        {"git -C repo push", PUSH},
        {"cd app; (git push)", PUSH},
        {"git log --grep commit", COMMIT},
        {"vercel ls", std::nullopt},
        {"heroku releases", std::nullopt},
        {"git status", std::nullopt},
        {"Git push", std::nullopt},
        {"sleep 1 & git push", std::nullopt},
        {"redis-cli flushall", std::nullopt},
        {"cd x\n\tgit push", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : cases) EXPECT_EQ(shell_class(row.command), row.shell) << row.command;
}

TEST(TodayShellClass, TableReadBySegmentAndCommitPatternShared) {
    const auto classes = shell_classes();
    // The size is asserted first because the lines below index up to 4.
    ASSERT_EQ(classes.size(), 5u);
    EXPECT_EQ(classes[0].name, DESTRUCTIVE);
    EXPECT_EQ(classes[4].name, COMMIT);
    // Addresses are compared, not texts: the table has to hold the very object commit_pattern()
    // returns, so that the two can't drift apart.
    EXPECT_EQ(classes[4].pattern, &commit_pattern());
    // The pattern also finds a commit in the middle of an unsplit line, not just at the start of a
    // segment.
    EXPECT_TRUE(commit_pattern().search("git add . && git commit -m x"));
}

TEST(TodayReadable, Table) {
    // The second count borrows the noun of the first and takes its number from its own count,
    // hence "1 package failed" after "4 packages".
    EXPECT_EQ(readable("4 packages ok, 1 failed"), "4 packages ok, 1 package failed");
    EXPECT_EQ(readable("1 packages ok"), "1 package ok");
    // A zero "ok" part is dropped only when a failed count follows; on its own, as in the next
    // line, it stays.
    EXPECT_EQ(readable("0 packages ok, 2 failed"), "2 packages failed");
    EXPECT_EQ(readable("0 packages ok"), "0 packages ok");
    EXPECT_EQ(readable("3 packages"), "3 packages");
    EXPECT_EQ(readable("007 packages ok, 01 failed"), "7 packages ok, 1 package failed");
}

TEST(TodayResultLabel, Table) {
    struct Case {
        Json outcome;
        std::string words;
    };
    // The outcome is split at semicolons, and a piece that is wholly an exit code is taken out of
    // the words. The last code wins, so "exit 1; exit 0" gives nothing. A nonzero code is added in
    // brackets unless the words already tell of a failure: "3 tests passed; exit 1" keeps it,
    // "exit 1; 2 tests failed" does not. The 30-digit code must survive digit for digit, which an
    // ordinary integer type could not do. "exit 1 (killed)" and "Exit 2" are not read as codes and
    // pass through as words.
    const std::vector<Case> cases = {
        {nullptr, ""},
        {"", ""},
        {0, ""},
        {false, ""},
        {"exit 0", ""},
        {"exit 2", "failed (exit 2)"},
        {"exit code 1", "failed (exit 1)"},
        {"exit -1", "failed (exit -1)"},
        {"exit 007", "failed (exit 7)"},
        {"exit -0", ""},
        {"exit 123456789012345678901234567890", "failed (exit 123456789012345678901234567890)"},
        {"3 tests passed; exit 1", "3 tests passed (exit 1)"},
        {"exit 1; 2 tests failed", "2 tests failed"},
        {"exit 1; FAILED", "FAILED"},
        {"exit 1; exit 0", ""},
        {"a;;b", "a, b"},
        {" exit 3 ; committed abc ", "committed abc (exit 3)"},
        {"exit 2; 1 packages ok, 1 failed", "1 package ok, 1 package failed"},
        {"exit 2; 5 packages ok", "5 packages ok (exit 2)"},
        {"exit 1 (killed)", "exit 1 (killed)"},
        {"Exit 2", "Exit 2"},
        {7, "7"},
    };
    // The JSON text of the outcome is printed on failure, since rows such as null, 0 and false
    // share the same expected words.
    for (const auto& row : cases) EXPECT_EQ(result_label(row.outcome), row.words) << row.outcome.dump();
}

}  // namespace
}  // namespace quelt_local::today
