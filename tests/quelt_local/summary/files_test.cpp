/*
 * Pins the sentences for commands that read, write, delete, search or pack files. Tables of
 * command lines go through the shared helper, and a last test covers very long operand lists and a
 * line of two joined commands. Remarks in brackets carry the effect, such as how many files are
 * deleted or edited.
 */
#include <gtest/gtest.h>

#include <string>

#include "quelt_local/summary/command_line.h"
#include "stage_text.h"
#include "quelt_local/summary/program_words.h"

namespace quelt_local::summary {
namespace {

// Forces each pattern to compile here, so a broken one fails this test with its own text in the
// message.
TEST(FilesSummary, EveryPatternCompiles) {
    for (const support::Regex* pattern : program_patterns()) {
        EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
    }
}

// Three operands are listed and the rest counted, while the delete remark counts them all: five
// files give "+2" and "deletes 5". For cp and mv the last of several operands is the destination,
// but a single one is the source. Modes and owners are not files, so 755 and root are left out.
// With find, -delete or an -exec of rm counts as deleting, an -exec of grep does not.
TEST(FilesSummary, ReadsWritesAndDeletes) {
    summary_testing::expect_stage_texts({
        {"rm -rf ~/project", "rm -rf → ~/project (deletes 1)"},
        {"rm -f", "rm -f"},
        {"rm a.txt b.txt c.txt d.txt e.txt", "rm → a.txt, b.txt, c.txt, +2 (deletes 5)"},
        {"rm /srv/app/build/out.o", "rm → build/out.o (deletes 1)"},
        {"cat ~/.aws/credentials", "cat → ~/.aws/credentials"},
        {"cat profile/Default/Cookies", "cat → profile/Default/Cookies (browser cookie or login store)"},
        {"cp ~/Library/Cookies /tmp/x", "cp → ~/Library/Cookies > /tmp/x (browser cookie or login store)"},
        {"cp a.txt b.txt backup/", "cp → a.txt, b.txt > backup/"},
        {"mv old.txt new.txt", "mv → old.txt > new.txt"},
        {"mv old.txt", "mv → old.txt"},
        {"chmod -R 755 build", "chmod -R → build"},
        {"chown root", "chown"},
        {"find . -name '*.log' -delete", "find -delete → . (deletes matches)"},
        {"find . -type f -exec rm {} +", "find → . (deletes matches)"},
        {"find . -type f -exec grep -l x {} ;", "find -l → ., x"},
        {"head -n 20 app.log", "head → app.log"},
        {"ls a b c d e f", "ls → a, b, c, +3"},
        {"stat 12345", "stat"},
        {"ls quelt_subst0", "ls"},
        {"echo hello", "echo"},
        {"printf '%s' a.txt", "printf"},
        {"touch a.txt", "touch → a.txt"},
    });
}

// The first operand of sed or grep is the script or pattern and is not listed, unless -e already
// gave it; then all operands are files. With sed -i and no file the remark carries no number. In
// "tar czf" the archive is the output, in "tar xzf" it is the source.
TEST(FilesSummary, EditorsSearchersAndArchives) {
    summary_testing::expect_stage_texts({
        {"sed -i s/a/b/ f.txt", "sed -i → f.txt (edits 1 file)"},
        {"sed -i -e s/a/b/ -e s/c/d/ a.txt b.txt", "sed -i → a.txt, b.txt (edits 2 files)"},
        {"sed -ie s/a/b/ Makefile", "sed -ie → Makefile (edits 1 file)"},
        {"sed -i s/x/y/", "sed -i (edits files)"},
        {"sed -n 1,20p app.log", "sed -n → app.log"},
        {"grep -rn main src", "grep -rn"},
        {"grep -e main -e lib src/ x.py", "grep → src/, x.py"},
        {"rg -e foo -e bar lib/", "rg → lib/"},
        {"jq .name package.json", "jq → package.json"},
        {"tar czf out.tgz dir", "tar czf > out.tgz"},
        {"tar xzf site.tgz", "tar xzf → site.tgz"},
        {"tar -xzf site.tgz -C out/", "tar → site.tgz"},
        {"tar -czf out.tgz src/", "tar -czf → out.tgz, src/"},
        {"tar -c -f out.tar src/", "tar -c → src/ > out.tar"},
        {"zip -r out.zip dir", "zip -r → dir > out.zip"},
        {"unzip pkg.zip -d out", "unzip → pkg.zip > out"},
        {"base64 -i photo.png -o photo.b64", "base64 → photo.png > photo.b64"},
        {"gpg -o - secret.txt.gpg", "gpg → secret.txt.gpg"},
        {"gzip -d backup.sql.gz", "gzip"},
    });
}

TEST(FilesSummary, CountsEveryOperandAndJoinsStages) {
    std::string line = "rm";
    for (int index = 0; index < 5000; ++index) line += " /srv/app/f" + std::to_string(index) + ".txt";
    // 5000 operands less the three shown leave 4997, while the remark gives the full 5000.
    EXPECT_EQ(summary_testing::stage_text(line), "rm → f0.txt, f1.txt, f2.txt, +4997 (deletes 5000)");
    const resources::Context context("devbox", "/srv/app", "/home/u");
    // Runs a whole line instead of one stage: both sentences keep their remarks and are joined
    // with a semicolon.
    EXPECT_EQ(shell("sed -i s/a/b/ f.txt && cat Cookies", context), "sed -i → f.txt (edits 1 file); cat → Cookies (browser cookie or login store)");
}

}  // namespace
}  // namespace quelt_local::summary
