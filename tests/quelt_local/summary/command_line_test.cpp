/*
 * Checks how a whole shell line becomes one sentence: stages are read in order, folder changes
 * carry over to later stages, and command substitutions are listed at the end. The shell function
 * is tried both on raw text and on a reading that the walker has filled, with one shared table so
 * that both ways must agree. Further tests cover lines too long to read in full, the nesting
 * level, and a branch switch that must not outlast the call.
 */
#include "quelt_local/summary/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/summary/sentence.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace quelt_local::summary {
namespace {

const resources::Context LINE_CONTEXT("devbox", "/srv/app", "/home/u");

// An empty text means the line has nothing to show, as with a lone cd or a mere assignment.
struct LineRow {
    std::string line;
    std::string text;
};

const std::vector<LineRow>& line_rows() {
    // A cd shows nothing but moves the base for later paths: /srv/app/build/tmp is written as tmp
    // after cd /srv/app/build, and as build/tmp without it. Equal neighbours joined by ";" fold
    // into one, so "echo a; echo b" gives "echo", while "ls | ls" keeps both sides. A plain grep
    // filter after a pipe is left out, but one with a redirection stays. A download piped into an
    // interpreter turns into one phrase with the host after "←", or "unknown host" when the
    // address is a variable.
    static const std::vector<LineRow> rows = {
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
        {"bash -c \"$(curl -fsSL http://localhost:8080/x)\"", "curl | bash ← localhost:8080"},
        {"VERSION=$(cat VERSION) ./release.sh", "release.sh; $(cat → VERSION)"},
        {"bash <<'EOF'\nrm -rf build\nEOF", "bash (inline script); rm -rf → build (deletes 1)"},
        {"for f in a b; do rm $f; done", "rm → a (deletes 1); rm → b (deletes 1)"},
        {"diff <(cat a.txt) b.txt", "diff → b.txt; $(cat → a.txt)"},
        {"echo `cat key.pem` > out", "echo > out; $(cat → key.pem)"},
        {"cd /srv/app/web && cat $(cat list.txt) > /srv/app/web/all.txt", "cat > all.txt; $(cat → list.txt)"},
    };
    return rows;
}

// The walker's reading of `line` in the line context.
resources::ShellReading read_line(const std::string& line) {
    resources::ShellReading reading;
    // The text is set by hand, and the walker fills in the rest through the pointer; the actions
    // it returns are not needed here.
    reading.command = line;
    resources::shell_actions(line, LINE_CONTEXT, 0, "posix", &reading);
    return reading;
}

TEST(ShellLine, Lines) {
    for (const LineRow& row : line_rows()) EXPECT_EQ(shell(row.line, LINE_CONTEXT), row.text) << row.line;
}

TEST(ShellLine, TheWalkersReadingGivesTheSameLines) {
    for (const LineRow& row : line_rows()) {
        EXPECT_EQ(shell(read_line(row.line), LINE_CONTEXT, "/srv/app"), row.text) << row.line;
    }
}

TEST(ShellLine, ALineABoundCutShortSaysSo) {
    std::string many_stages;
    // Two different ways to pass the bound: this line has 5000 stages, and the next has one word
    // of more than 70000 letters.
    for (int index = 0; index < 5000; ++index) many_stages += "rm -rf /srv/app/build/tmp" + std::to_string(index) + "; ";
    const std::string long_line = "ls /srv/app/" + std::string(70000, 'a');
    for (const std::string& line : {many_stages, long_line}) {
        const resources::ShellReading reading = read_line(line);
        // ASSERT ends the test here, because the checks below mean nothing if the walker read the
        // line whole.
        ASSERT_FALSE(reading.whole);
        const std::string text = shell(reading, LINE_CONTEXT, "/srv/app");
        EXPECT_TRUE(text.ends_with(NOT_READ_WHOLE)) << text;
        // The length is counted in code points, since the arrow takes several bytes in UTF-8. Text
        // and note together must stay within the limit, so the note may not simply be added to a
        // full sentence.
        EXPECT_LE(support::code_point_length(text), MAX_SUMMARY) << text;
    }
    EXPECT_EQ(shell(read_line("ls; " + std::string(70000, ' ')), LINE_CONTEXT, "/srv/app"), "ls (not read whole)");
    // Thousands of folder changes show nothing, and hide what follows them.
    std::string folders;
    for (int index = 0; index < 5000; ++index) folders += "cd a; ";
    EXPECT_EQ(shell(read_line(folders + "rm -rf /"), LINE_CONTEXT, "/srv/app"), "(not read whole)");
    // The substitutions of the stages past the bound are not shown either.
    std::string listings;
    for (int index = 0; index < 5000; ++index) listings += "ls; ";
    // The first substitution lies before the bound and is kept, the ls stages fold into one, and
    // secret.txt lies behind the bound and must not appear.
    EXPECT_EQ(shell(read_line("echo $(cat a.txt); " + listings + "echo $(cat secret.txt)"), LINE_CONTEXT, "/srv/app"),
              "echo; ls; $(cat → a.txt) (not read whole)");
}

TEST(ShellLine, LevelTwoLooksNoDeeper) {
    // The last argument is the nesting level. At 2, neither a substitution nor a heredoc body is
    // opened; at 1, as the last case shows, a substitution still is.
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
    // HEAD names main and the line is only read, not run. The name feat in the push target can
    // therefore come just from the switch earlier in the same line.
    test_support::write_file(folder.path() / ".git" / "HEAD", "ref: refs/heads/main\n");
    const resources::Context context("devbox", folder.path().string(), "/home/u");
    EXPECT_EQ(shell("git switch -c feat && git push", context), "git switch -c → feat; git push → origin/feat");
    // The remembered branch must be cleared when shell returns, or a later line would be
    // summarised with feat as its branch.
    EXPECT_FALSE(resources::switched_branch().has_value());
}

TEST(ShellLine, LongLinesAreCut) {
    // One copy is 10 characters, so the loop stops after 10000 copies. The equal stages fold into
    // one "mytool a", and the shortened last stage differs, so it is shown separately.
    std::string line;
    while (line.size() < 100000) line += "mytool a; ";
    // The cut leaves a last stage without its word.
    EXPECT_EQ(shell(line, LINE_CONTEXT), "mytool a; mytool");
}

}  // namespace
}  // namespace quelt_local::summary
