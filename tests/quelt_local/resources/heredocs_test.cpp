/*
 * Checks how heredoc bodies are cut out of a shell command while the operators and the commands
 * around them stay. The tests give whole command strings to strip_heredocs and compare the
 * remaining text, the returned bodies and the too_many flag. A body comes back when it may matter
 * as commands or is expanded by the shell, and is dropped when it is literal text going to a file
 * or to output. The optional set collects the returned bodies that are mere prose. The helpers at
 * the end judge a single command line: whether its reader runs its input, and which files it
 * writes.
 */
#include "quelt_local/resources/heredocs.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt_local::resources {
namespace {

using Bodies = std::vector<std::string>;

TEST(Heredocs, LiteralDataIsDroppedProseIsData) {
    HeredocData data;
    // The quoted delimiter stops the shell from expanding $(whoami), and cat just stores the text,
    // so the body appears neither in bodies nor in the set. The quotes around the delimiter also
    // go from the text.
    StrippedHeredocs result = strip_heredocs("cat > notes.txt <<'EOF'\nhello $(whoami)\nEOF", &data);
    EXPECT_EQ(result.text, "cat > notes.txt <<EOF");
    EXPECT_EQ(result.bodies, Bodies{});
    EXPECT_FALSE(result.too_many);
    EXPECT_TRUE(data.empty());

    // Unquoted, the shell would run $(whoami) while building the body, so the body must be
    // returned. It also enters the set because cat does not execute what it reads.
    result = strip_heredocs("cat > notes.txt <<EOF\nhello $(whoami)\nEOF", &data);
    EXPECT_EQ(result.bodies, Bodies{"hello $(whoami)"});
    EXPECT_TRUE(data.contains("hello $(whoami)"));

    // Without a data set the answer is the same.
    const StrippedHeredocs alone = strip_heredocs("cat > notes.txt <<EOF\nhello $(whoami)\nEOF");
    EXPECT_EQ(alone.text, result.text);
    EXPECT_EQ(alone.bodies, result.bodies);

    // With no file at all, a literal body for cat is dropped as well.
    EXPECT_EQ(strip_heredocs("cat <<'EOF'\nbody\nEOF").bodies, Bodies{});
}

TEST(Heredocs, CodeBodies) {
    HeredocData data;
    // An interpreter makes the body code in three ways here: directly, behind a pipe, or with "-"
    // for standard input. All three share one set, so the emptiness check below covers them
    // together.
    EXPECT_EQ(strip_heredocs("bash <<'EOF'\nrm -rf build\nEOF", &data).bodies, Bodies{"rm -rf build"});
    EXPECT_EQ(strip_heredocs("cat <<'EOF' | sh\nrm x\nEOF", &data).bodies, Bodies{"rm x"});
    EXPECT_EQ(strip_heredocs("python3 - <<EOF\nprint(1)\nEOF", &data).bodies, Bodies{"print(1)"});
    EXPECT_TRUE(data.empty());
    // A target the shell computes makes no pure file write; cat runs nothing, so it is prose.
    EXPECT_EQ(strip_heredocs("cat > $OUT <<'EOF'\nx\nEOF", &data).bodies, Bodies{"x"});
    EXPECT_TRUE(data.contains("x"));
}

TEST(Heredocs, DroppedBodiesComeBackWhenAWrittenFileIsUsed) {
    // The write alone would drop this body, but a later line runs run.sh, so the body is needed to
    // see what gets executed.
    StrippedHeredocs result = strip_heredocs("cat > run.sh <<'EOF'\necho hi\nEOF\nbash run.sh");
    EXPECT_EQ(result.text, "cat > run.sh <<EOF\nbash run.sh");
    EXPECT_EQ(result.bodies, Bodies{"echo hi"});
    // Use on the heredoc's own line, after &&, counts too.
    EXPECT_EQ(strip_heredocs("cat > run.sh <<'EOF' && bash run.sh\necho hi\nEOF").bodies, Bodies{"echo hi"});
    // Counting lines with wc does not run the file, so the body stays dropped; the next case pipes
    // the same file into sh and gets it back.
    EXPECT_EQ(strip_heredocs("cat > a.txt <<'EOF'\nbody\nEOF\nwc -l a.txt").bodies, Bodies{});
    EXPECT_EQ(strip_heredocs("cat > a.txt <<'EOF'\nbody\nEOF\ncat a.txt | sh").bodies, Bodies{"body"});
    // The file is written as ./out.txt and run as out.txt; both names must compare equal for the
    // body to return.
    EXPECT_EQ(strip_heredocs("tee ./out.txt <<'EOF'\nbody\nEOF\npython out.txt").bodies, Bodies{"body"});
    EXPECT_EQ(strip_heredocs("cat > a.txt <<'EOF'\nbody\nEOF\nsh < a.txt").bodies, Bodies{"body"});
}

TEST(Heredocs, Terminators) {
    // Blanks around the closing word are ignored, so "  EOF  " ends the body.
    EXPECT_EQ(strip_heredocs("cat <<EOF\nx\n  EOF  \necho after").text, "cat <<EOF\necho after");
    // The leading tab stays in the body even with <<-, and a carriage return after the closing
    // word is tolerated.
    EXPECT_EQ(strip_heredocs("cat <<-EOF\n\tx\nEOF\r\necho after").bodies, Bodies{"\tx"});
    // Two operators on one line take their bodies one after the other, in operator order.
    const StrippedHeredocs two = strip_heredocs("paste <<A <<B\n1\nA\n2\nB");
    EXPECT_EQ(two.text, "paste <<A <<B");
    EXPECT_EQ(two.bodies, (Bodies{"1", "2"}));
    // Without a closing line, everything to the end of the input is the body.
    EXPECT_EQ(strip_heredocs("bash <<EOF\nrm a\nrm b").bodies, Bodies{"rm a\nrm b"});
    // The first heredoc uses up the input, so the second adds no entry, not even an empty one.
    EXPECT_EQ(strip_heredocs("paste <<A <<B\n1").bodies, Bodies{"1"});
    EXPECT_EQ(strip_heredocs("bash <<EOF").bodies, Bodies{""});
    // Not heredocs: the lines stay in the text.
    EXPECT_EQ(strip_heredocs("cat <<\\EOF\nrm x\nEOF").text, "cat <<\\EOF\nrm x\nEOF");
    EXPECT_EQ(strip_heredocs("cat <<1EOF\nrm x").text, "cat <<1EOF\nrm x");
    // A quoted or escaped operator is text, also inside a quote an earlier line left open.
    for (const char* command : {"echo '<<EOF'\nrm x\nEOF", "echo \"a <<EOF\"\nrm x\nEOF", "echo \\<<EOF\nrm x\nEOF",
                                "echo $'<<EOF'\nrm x\nEOF", "x='a\n<<EOF'\nrm x\nEOF", "x=\"a\n\\\"<<EOF\"\nrm x\nEOF"}) {
        // Text must come back unchanged, which shows that no line was swallowed as a body. In the
        // last case the escaped quote does not close the string, so <<EOF is still inside it.
        EXPECT_EQ(strip_heredocs(command).text, command) << command;
        EXPECT_EQ(strip_heredocs(command).bodies, Bodies{}) << command;
    }
    // A substitution inside double quotes is read afresh: its heredoc is one.
    const StrippedHeredocs message = strip_heredocs("git commit -m \"$(cat <<'EOF'\nit's done\nEOF\n)\"\nrm x");
    EXPECT_EQ(message.text, "git commit -m \"$(cat <<EOF\n)\"\nrm x");
    EXPECT_EQ(message.bodies, Bodies{"it's done"});
    // A here-string feeds one word; the next lines stay commands of their own.
    const StrippedHeredocs here = strip_heredocs("cat <<< hello\nrm -rf build\nhello");
    EXPECT_EQ(here.text, "cat <<< hello\nrm -rf build\nhello");
    EXPECT_EQ(here.bodies, Bodies{});
}

TEST(Heredocs, TooMany) {
    std::string command;
    // Exactly 32 heredocs are still accepted. Their delimiters are unquoted, so each body "x" is
    // kept and can be counted below.
    for (int index = 0; index < 32; ++index) command += "cat <<E" + std::to_string(index) + "\nx\nE" + std::to_string(index) + "\n";
    EXPECT_FALSE(strip_heredocs(command).too_many);
    const std::string more = command + "cat <<LAST\ny\nLAST";
    const StrippedHeredocs result = strip_heredocs(more);
    EXPECT_TRUE(result.too_many);
    // Past the limit the text is the whole input, not a half-stripped one, while the 32 bodies
    // already taken are still returned.
    EXPECT_EQ(result.text, more);
    EXPECT_EQ(result.bodies.size(), 32u);
}

TEST(Heredocs, Helpers) {
    EXPECT_EQ(norm_target("./a"), "a");
    // One leading "./" is removed, not a run of them.
    EXPECT_EQ(norm_target("././a"), "./a");
    EXPECT_EQ(norm_target("a"), "a");
    EXPECT_TRUE(heredoc_is_data("cat > x <<EOF"));
    // The reader is recognised behind a pipe, behind sudo and with a version suffix.
    for (const char* line : {"bash <<EOF", "node <<EOF", "pypy3 <<EOF", "sqlite3 db <<EOF", "cat <<EOF | zsh",
                             "sudo python3.12 <<EOF", "eval <<EOF"}) {
        EXPECT_FALSE(heredoc_is_data(line)) << line;
    }
    // The set names the files written; no value means the line is more than a plain write.
    EXPECT_EQ(heredoc_data_targets("cat > a <<'E'"), (std::set<std::string, std::less<>>{"a"}));
    // The option -a is no target, and the redirection counts beside tee's own arguments.
    EXPECT_EQ(heredoc_data_targets("tee -a ./b c <<'E' >/dev/null"),
              (std::set<std::string, std::less<>>{"b", "c", "/dev/null"}));
    // An empty set differs from no value: cat is still a plain writer, it just names no file.
    EXPECT_EQ(heredoc_data_targets("cat <<'E'"), (std::set<std::string, std::less<>>{}));
    EXPECT_FALSE(heredoc_data_targets("cat <<'E' &").has_value());
    EXPECT_FALSE(heredoc_data_targets("echo hi").has_value());
    EXPECT_FALSE(heredoc_data_targets("cp <<'E' a b").has_value());
}

}  // namespace
}  // namespace quelt_local::resources
