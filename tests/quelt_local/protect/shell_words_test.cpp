/*
 * Pins how a shell command is taken apart: split_stages cuts it at separators, stage_words turns
 * one stage into words without their quotes, and program_index finds the program among such words.
 * program_of reads a raw stage instead and also reports exec-style flags. The tables share no
 * state, so a row can change on its own.
 */
#include "quelt_local/protect/shell_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt_local::protect {
namespace {

using Words = std::vector<std::string>;

// A separator outside quotes starts a new stage, so the three in "a||b|c" give four stages, one of
// them empty. Stages keep their spaces and quotes, and the & in 2>&1 cuts as well.
TEST(SplitStages, Cases) {
    struct Case {
        std::string text;
        Words stages;
    };
    // With an unclosed quote, && makes a single cut and leaves no empty stage, unlike in "a && b".
    const Case cases[] = {
        {"cat a; ls b", {"cat a", " ls b"}},
        {"a && b", {"a ", "", " b"}},
        {"cmd 2>&1 | tee f", {"cmd 2>", "1 ", " tee f"}},
        {"echo 'x;y' | wc", {"echo 'x;y' ", " wc"}},
        {"echo 'a\\'b", {"echo 'a\\'b"}},            // a backslash inside single quotes is ordinary
        {"echo a\\;b", {"echo a\\;b"}},              // an escaped separator does not cut
        {"echo \"a\\\"b;c\"", {"echo \"a\\\"b;c\""}},  // an escaped double quote does not close the quote
        {"echo 'a;b && c", {"echo 'a", "b ", " c"}},   // a quote never closed: cut with quotes ignored
        {"a||b|c", {"a", "", "b", "c"}},
        {"", {""}},
        {"ls;", {"ls", ""}},
        {"ls x\\", {"ls x\\"}},
        {"a\nb", {"a", "b"}},
        {"a 'x\nb", {"a 'x", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_stages(c.text), c.stages) << c.text;
}

// Touching quoted and bare pieces join into one word, and '' still counts as a word, so an empty
// argument is not lost.
TEST(StageWords, Cases) {
    struct Case {
        std::string stage;
        Words words;
    };
    const Case cases[] = {
        {"cat \"my file\" 'x y'", {"cat", "my file", "x y"}},
        {"echo a\\ b", {"echo", "a b"}},
        {"echo ''", {"echo", ""}},
        {"grep #x f", {"grep", "#x", "f"}},
        {"x ; y | z", {"x", ";", "y", "|", "z"}},
        {"echo \"a\\nb\"", {"echo", "a\\nb"}},
        {"echo \"a\\\"b\" \"c\\\\d\"", {"echo", "a\"b", "c\\d"}},
        {"a'b'\"c\"d", {"abcd"}},
        {"echo 'open", {"echo", "'open"}},  // never closed: white-space split
        {"ls foo\\", {"ls", "foo\\"}},
        {"  ", {}},
        {"a\u00a0b c", {"a\u00a0b", "c"}},  // only space, tab, CR and LF separate words
    };
    for (const Case& c : cases) EXPECT_EQ(stage_words(c.stage), c.words) << c.stage;
}

// Assignments, wrappers and dash words are passed over. If nothing remains, the result equals the
// word count, as with 1 for {"FOO=1"}, so a caller must check it against the size before indexing.
TEST(ProgramIndex, Cases) {
    EXPECT_EQ(program_index({"FOO=1", "sudo", "-u", "admin", "cat", "x"}), 3u);
    EXPECT_EQ(program_index({"/usr/bin/env", "grep", "x"}), 1u);
    EXPECT_EQ(program_index({"Sudo", "cat"}), 0u);
    EXPECT_EQ(program_index({"FOO=1"}), 1u);
    EXPECT_EQ(program_index({}), 0u);
    EXPECT_EQ(program_index({"-", "x"}), 1u);
    EXPECT_EQ(program_index({"_x=", "1a=b", "y"}), 1u);  // a name cannot begin with a digit
}

// The flag check does not depend on the name: "sudo -- --exec-batch" leaves no program, yet breaks
// is true.
TEST(ProgramOf, Cases) {
    struct Case {
        std::string stage;
        std::string program;
        bool breaks;
    };
    const Case cases[] = {
        {"LANG=C /usr/bin/GREP -r x .", "grep", false},
        {"find . -name x -exec cat {} +", "find", true},
        {"fd -x rm", "fd", true},
        {"ls -x", "ls", true},
        {"find . -execdir=x", "find", true},
        {"timeout 5 cat f", "5", false},
        {"", "", false},
        {"\"grep\" x", "\"grep\"", false},  // quotes stay here
        {"sudo -- --exec-batch", "", true},
        {"fd --exec-batch rm", "fd", true},
    };
    for (const Case& c : cases) {
        const StageProgram found = program_of(c.stage);
        EXPECT_EQ(found.program, c.program) << c.stage;
        EXPECT_EQ(found.breaks, c.breaks) << c.stage;
    }
    EXPECT_EQ(program_index(stage_words("\"grep\" x")), 0u);
    EXPECT_EQ(stage_words("\"grep\" x")[0], "grep");
}

// Only a prefix is replaced, and a tilde counts only when it stands alone or before a slash.
TEST(ExpandUser, HomeForms) {
    const std::string home = "/home/u";
    EXPECT_EQ(expand_user("~", home), "/home/u");
    EXPECT_EQ(expand_user("~/x", home), "/home/u/x");
    EXPECT_EQ(expand_user("$HOME/.ssh", home), "/home/u/.ssh");
    EXPECT_EQ(expand_user("${HOME}/.ssh", home), "/home/u/.ssh");
    EXPECT_EQ(expand_user("$HOMEx", home), "/home/ux");  // nothing is added between them
    EXPECT_EQ(expand_user("~bob/x", home), "~bob/x");
    EXPECT_EQ(expand_user("a/~/b", home), "a/~/b");
    EXPECT_EQ(expand_user("$HOMER", ""), "R");
}

}  // namespace
}  // namespace quelt_local::protect
