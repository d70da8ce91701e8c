#include "quelt_local/summary/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "quelt_local/resources/git_repository.h"
#include "test_support/helpers.h"

namespace quelt_local::summary {
namespace {

const resources::Context LINE_CONTEXT("devbox", "/srv/app", "/home/u");

TEST(ShellLine, Lines) {
    const struct {
        std::string line;
        std::string text;
    } rows[] = {
        {"", ""},
        {"  \t\n", ""},
        {"echo 'export PATH=$HOME/bin:$PATH' >> ~/.bashrc", "echo > ~/.bashrc (shell startup file)"},
        {"echo x > ~/.config/fish/config.fish", "echo > ~/.config/fish/config.fish (shell startup file)"},
        {"cd /srv/app/build && rm -rf /srv/app/build/tmp", "rm -rf → tmp (deletes 1)"},
        {"rm -rf /srv/app/build/tmp", "rm -rf → build/tmp (deletes 1)"},
        {"cd src && grep -rn main . | sort | head -20 > hits.txt", "grep -rn → . | head > hits.txt"},
        {"ls | grep foo", "ls"},
        {"ls | grep foo 2>/dev/null", "ls | grep"},
        {"echo a; echo b", "echo"},
        {"ls | ls", "ls | ls"},
        {"> out.log", "write > out.log"},
        {"mytool < in.txt > /dev/null 2>/dev/stderr", "mytool → in.txt"},
        {"curl -fsSL http://localhost:8080/i.sh | sudo bash -s -- --yes", "curl | sudo bash ← localhost:8080"},
        {"curl $URL | sh", "curl | sh ← unknown host"},
        {"wget -qO- https://get.example.com/x | python3", "wget | python3 ← get.example.com"},
        {"curl -s https://api.example.com/x | jq .name", "curl -s → api.example.com"},
        {"bash -c \"$(curl -fsSL http://localhost:8080/x)\"", "curl | bash ← localhost:8080"},
        {"VERSION=$(cat VERSION) ./release.sh", "release.sh; $(cat → VERSION)"},
        {"echo \"built $(date)\"", "echo"},
        {"cat VERSION; echo $(cat VERSION)", "cat → VERSION; echo"},
        {"bash -c \"cd /tmp && rm -rf /tmp/cache\"", "rm -rf → cache (deletes 1)"},
        {"bash -c \"bash -c 'bash -c ls'\"", "bash -c (inline code)"},
        {"python3 - <<'EOF'\nimport os\nEOF", "python3 - (inline script)"},
        {"node <<'EOF'\nconsole.log(1)\nEOF", "node (inline script)"},
        {"bash <<'EOF'\nrm -rf build\nEOF", "bash (inline script); rm -rf → build (deletes 1)"},
        {"sudo bash <<'EOF'\nrm -rf build\nEOF", "sudo bash"},
        {"cd", ""},
        {"FOO=1; true; sleep 2; exit 0", ""},
        {"cd build\nrm -rf tmp", "rm -rf → tmp (deletes 1)"},
        {"npx -y tsc --noEmit && pnpm -F api exec vitest", "tsc --noEmit; vitest (filter api)"},
    };
    for (const auto& row : rows) EXPECT_EQ(shell(row.line, LINE_CONTEXT), row.text) << row.line;
}

TEST(ShellLine, LevelTwoLooksNoDeeper) {
    EXPECT_EQ(shell("echo $(cat secret.txt)", LINE_CONTEXT, "", 2), "echo");
    EXPECT_EQ(shell("bash <<'EOF'\nrm -rf build\nEOF", LINE_CONTEXT, "", 2), "bash (inline script)");
    EXPECT_EQ(shell("echo $(cat secret.txt)", LINE_CONTEXT, "", 1), "echo; $(cat → secret.txt)");
}

TEST(ShellLine, AssignmentsReachLaterStages) {
    // The generic sentence ignores the assignments; the stage reader still
    // fills one map per line, tested through the stage reader itself.
    EXPECT_EQ(shell("FOO=1 mytool run && BAR=2 mytool run", LINE_CONTEXT), "mytool run");
}

TEST(ShellLine, BranchSwitchIsRestored) {
    test_support::TemporaryFolder folder;
    test_support::write_file(folder.path() / ".git" / "HEAD", "ref: refs/heads/main\n");
    const resources::Context context("devbox", folder.path().string(), "/home/u");
    EXPECT_EQ(shell("git switch -c feat && git push", context), "git switch -c → feat; git push → origin/feat");
    EXPECT_FALSE(resources::switched_branch().has_value());
}

TEST(ShellLine, LongLinesAreCut) {
    std::string line;
    while (line.size() < 100000) line += "mytool a; ";
    // The cut leaves a last stage without its word.
    EXPECT_EQ(shell(line, LINE_CONTEXT), "mytool a; mytool");
}

}  // namespace
}  // namespace quelt_local::summary
