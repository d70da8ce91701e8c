#include "quelt_local/resources/shell_variables.h"

#include <gtest/gtest.h>

namespace quelt_local::resources {
namespace {

TEST(ShellVariables, InterpreterKey) {
    for (const char* name : {"python", "python3", "python3.12", "python312", "pypy", "pypy3"}) {
        EXPECT_EQ(interp_key(name), "python") << name;
    }
    for (const char* name : {"node", "pythonw", "ipython", "python3."}) EXPECT_EQ(interp_key(name), name);
}

TEST(ShellVariables, UnquotedBraceList) {
    for (const char* command : {"cp f{1,2} d", "echo 'open", "echo ${X,,}", "echo \"a\" {b,c}", "echo \"open"}) {
        EXPECT_TRUE(unquoted_brace_list(command)) << command;
    }
    for (const char* command : {"echo '{a,b}'", "echo \\{a,b}", "echo {a..z}", "echo {a, b}", "echo \"{a,b}\"",
                                "echo 'it''s' {}", "ls \\"}) {
        EXPECT_FALSE(unquoted_brace_list(command)) << command;
    }
    // An escaped multi-byte character keeps the masked text whole.
    EXPECT_FALSE(unquoted_brace_list("echo \\\u00e9 x"));
    EXPECT_TRUE(unquoted_brace_list("echo \\\u00e9 {a,\u00e9}"));
}

TEST(ShellVariables, UnresolvedVariables) {
    for (const char* word : {"$HOME/x", "${HOME}", "$PWD", "$OLDPWD", "$(cmd)", "$$", "plain"}) {
        EXPECT_FALSE(has_unresolved_var(word)) << word;
    }
    for (const char* word : {"$HOMEDIR", "$X", "${X}", "$1", "$@", "$?", "a$b"}) {
        EXPECT_TRUE(has_unresolved_var(word)) << word;
    }
}

TEST(ShellVariables, VariableOperands) {
    for (const char* word : {"$X", "'$X'", "$X/file", "${X}/f", "dir/$X", "\"$X\"/f"}) {
        EXPECT_TRUE(var_operand(word)) << word;
    }
    for (const char* word : {"~/$X", "$HOME/x", "'$HOME/x'", "a$X", "pre-$X", "file.txt"}) {
        EXPECT_FALSE(var_operand(word)) << word;
    }
}

TEST(ShellVariables, MktempUnderTemporaryFolders) {
    for (const char* inner :
         {"mktemp", "gmktemp", "mktemp -d", "mktemp -t x.XXX", "mktemp -dt x", "mktemp /tmp/x.XXX",
          "mktemp /var/folders/a/b/x.XXX", "mktemp -p /tmp x.XXX", "mktemp -p/tmp", "mktemp --tmpdir=/tmp",
          "mktemp --tmpdir", "mktemp -q -u --suffix=.txt", "mktemp -p /private/tmp/", "mktemp 'x.XXX' -t"}) {
        EXPECT_TRUE(mktemp_is_temp(inner)) << inner;
    }
    for (const char* inner :
         {"/usr/bin/mktemp", "mktemp x.XXX", "mktemp relative/x.XXX", "mktemp -p /tmp a/x.XXX", "mktemp -p",
          "mktemp -p $TMPDIR", "mktemp -p /tmp/../etc", "mktemp -p /tmpx", "mktemp /tmp", "mktemp -x",
          "mktemp -- x", "mktemp a b", "mktemp 'x", "mktemp x\\", "", "touch /tmp/x", "mktemp -p /"}) {
        EXPECT_FALSE(mktemp_is_temp(inner)) << inner;
    }
}

// ---- Variables set earlier in a command line -----------------------------------------------

KnownVariables recorded(std::vector<std::string> argv, KnownVariables known = {}) {
    record_assignments(argv, known);
    return known;
}

TEST(ShellVariables, RecordsPlainAssignments) {
    EXPECT_EQ(recorded({"A=1"}), (KnownVariables{{"A", "1"}}));
    EXPECT_EQ(recorded({"A=1", "B=x"}), (KnownVariables{{"A", "1"}, {"B", "x"}}));
    EXPECT_EQ(recorded({"A="}), (KnownVariables{{"A", ""}}));
    EXPECT_EQ(recorded({"A=1", "A=2"}), (KnownVariables{{"A", "2"}}));
    EXPECT_EQ(recorded({"A=line\nnext"}), (KnownVariables{{"A", "line\nnext"}}));
    for (std::vector<std::string> argv : std::vector<std::vector<std::string>>{
             {"export", "A=1"}, {"local", "A=1"}, {"readonly", "A=1"}, {"declare", "-x", "A=1"},
             {"typeset", "-r", "A=1"}}) {
        EXPECT_EQ(recorded(argv), (KnownVariables{{"A", "1"}})) << argv.front();
    }
    const KnownVariables before{{"A", "0"}};
    for (std::vector<std::string> argv : std::vector<std::vector<std::string>>{
             {"A=1", "make"}, {"export", "A"}, {"export"}, {"declare", "-x", "A=1", "make"}, {}}) {
        EXPECT_EQ(recorded(argv, before), before);
    }
    EXPECT_EQ(recorded({"A=$HOME/x"}), (KnownVariables{{"A", "$HOME/x"}}));
}

TEST(ShellVariables, UnknowableValuesForgetTheName) {
    const KnownVariables before{{"A", "0"}, {"B", "1"}};
    EXPECT_EQ(recorded({"A=$OTHER"}, before), (KnownVariables{{"B", "1"}}));
    EXPECT_EQ(recorded({"A=quelt_subst"}, before), (KnownVariables{{"B", "1"}}));
    EXPECT_EQ(recorded({"A=x`id`"}, before), (KnownVariables{{"B", "1"}}));
    // An array's elements are no one value; unset leaves a name not known.
    EXPECT_EQ(recorded({"A=(x y)"}, before), (KnownVariables{{"B", "1"}}));
    EXPECT_EQ(recorded({"A+=(z)"}, before), (KnownVariables{{"B", "1"}}));
    EXPECT_EQ(recorded({"unset", "A"}, before), (KnownVariables{{"B", "1"}}));
}

TEST(ShellVariables, AppendingAssignmentsAddToTheValue) {
    const KnownVariables before{{"A", "/tmp"}};
    EXPECT_EQ(recorded({"A+=/../home"}, before), (KnownVariables{{"A", "/tmp/../home"}}));
    EXPECT_EQ(recorded({"export", "A+=x", "C+=y"}, before), (KnownVariables{{"A", "/tmpx"}}));
    EXPECT_EQ(unsplit_words({"A+=1", "make"}), 1u);
    EXPECT_TRUE(assigns_variable({"IFS+=x"}, "IFS"));
}

TEST(ShellVariables, ExpandsKnownVariables) {
    const KnownVariables known{{"A", "1"}, {"B", ""}, {"C", "$D"}, {"HOME", "/home/u"}};
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"plain", "plain"},     {"$A/y", "1/y"},         {"${A}", "1"},           {"$Ay", "$Ay"},
        {"$1", "$1"},           {"$*", "$*"},            {"${#A}", "1"},          {"$HOME/x", "$HOME/x"},
        {"${HOME}", "${HOME}"}, {"${HOME:-/tmp}", "/home/u"}, {"${HOME-/tmp}", "/home/u"},
        {"${B:-d}", "d"},       {"${B-d}", ""},          {"${A:+alt}", "alt"},    {"${A#x}", "1"},
        {"${A:0:3}", "1"},      {"$C", "$D"},            {"$UNKNOWN-$A", "$UNKNOWN-1"}, {"${Z:-d}", "${Z:-d}"},
        // A word that is only a reference to an empty value stays; within a word the value is used.
        {"$B", "$B"},           {"${B}", "${B}"},        {"x$B", "x"},            {"$B/y", "/y"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(expand_known(word, known), expected) << word;
}

TEST(ShellVariables, ParameterExpansionsOfKnownValues) {
    const KnownVariables known{{"P", "/home/u/.quelt/"}, {"E", ""},       {"F", "a.tar.gz"}, {"N", "GITHUB_TOKEN"},
                               {"M", "P"},               {"W", "x y"},    {"HOME", "/home/u"}, {"S", "aXbXc"},
                               {"L", "Mixed"},           {"BAD", "1x"}};
    const std::vector<std::pair<const char*, const char*>> cases = {
        // Defaults and alternatives: a known value, set or empty; an unknown one stays.
        {"${P:-/tmp}", "/home/u/.quelt/"}, {"${E:-$P}x", "/home/u/.quelt/x"}, {"${E-/tmp}", ""},
        {"${E:=/tmp}", "/tmp"}, {"${P=/tmp}", "/home/u/.quelt/"}, {"${E:+set}", ""}, {"${E+set}", "set"},
        {"${P:?gone}", "/home/u/.quelt/"}, {"${E:?gone}", "${E:?gone}"}, {"${NOPE:-/tmp}", "${NOPE:-/tmp}"},
        {"${NOPE+x}", "${NOPE+x}"}, {"${E:-${NOPE}}", "${E:-${NOPE}}"}, {"${E:-${P%/}}", "/home/u/.quelt"},
        // Patterns, shortest and longest, from the front and the back.
        {"${P%/}", "/home/u/.quelt"}, {"${F%.*}", "a.tar"}, {"${F%%.*}", "a"}, {"${F#*.}", "tar.gz"},
        {"${F##*.}", "gz"}, {"${P#/home/u/}", ".quelt/"}, {"${F#z}", "a.tar.gz"}, {"${HOME%/u}/x", "/home/x"},
        {"${F%[.]gz}", "a.tar"}, {"${F#?}", ".tar.gz"}, {"${F%$NOPE}", "${F%$NOPE}"},
        // Replacements: the first, every one, at the front, at the end.
        {"${S/X/-}", "a-bXc"}, {"${S//X/-}", "a-b-c"}, {"${S/#a/z}", "zXbXc"}, {"${S/%c/z}", "aXbXz"},
        {"${S/#b/z}", "aXbXc"}, {"${S//X}", "abc"}, {"${P/.quelt/x}", "/home/u/x/"}, {"${S/X*/}", "a"},
        // Lengths, substrings, case.
        {"${#P}", "15"}, {"${#NOPE}", "${#NOPE}"}, {"${F:2}", "tar.gz"}, {"${F:2:3}", "tar"}, {"${F: -2}", "gz"},
        {"${F:0:-3}", "a.tar"}, {"${F:$BAD}", "${F:$BAD}"}, {"${L^^}", "MIXED"}, {"${L,,}", "mixed"}, {"${L,}", "mixed"},
        // A reference through a name: the variable it names, known or not.
        {"${!M}", "/home/u/.quelt/"}, {"${!N}", "$GITHUB_TOKEN"}, {"${!NOPE}", "${!NOPE}"}, {"${!BAD}", "${!BAD}"},
        {"${!M*}", "${!M*}"}, {"${!M@}", "${!M@}"}, {"${!M[@]}", "${!M[@]}"},
        // With an operation: the operation on the named variable, or that reference itself.
        {"${!M%/}", "/home/u/.quelt"}, {"${!M:-/tmp}", "/home/u/.quelt/"}, {"${!M:0:6}", "/home/"},
        {"${!N:0:4}", "${GITHUB_TOKEN:0:4}"}, {"${!N#ghp_}", "${GITHUB_TOKEN#ghp_}"}, {"${!N/a/b}", "${GITHUB_TOKEN/a/b}"},
        {"${!N:-x}", "${GITHUB_TOKEN:-x}"}, {"${!N:+set}", "${GITHUB_TOKEN:+set}"}, {"${!NOPE:-x}", "${!NOPE:-x}"},
        // Arrays, special and positional parameters stay.
        {"${a[0]}", "${a[0]}"}, {"${@}", "${@}"}, {"${#}", "${#}"}, {"${1:-x}", "${1:-x}"},
        // Unclosed, nested.
        {"${P", "${P"}, {"${E:-${E:-${E:-${E:-z}}}}", "z"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(expand_known(word, known), expected) << word;
}

TEST(ShellVariables, AReferenceNotKnownMayTakeItsWrittenWord) {
    const KnownVariables known{{"A", "1"}, {"HOME", "/home/u"}};
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"${NOPE:-$HOME/.quelt}/x", "$HOME/.quelt/x"}, {"${NOPE-y}", "y"}, {"${NOPE:=y}", "y"}, {"${NOPE:+y}", "y"},
        {"${NOPE+y}", "y"}, {"${NOPE:?y}", "${NOPE:?y}"}, {"${NOPE%y}", "${NOPE%y}"}, {"${A:-y}", "1"},
        {"${NOPE:-$OTHER}", "${NOPE:-$OTHER}"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(expand_known(word, known, '\0', nullptr, true), expected) << word;
    for (const char* word : {"${NOPE:-y}", "x${N-y}", "${N:=y}", "${N+y}", "${N:+y}"}) {
        EXPECT_TRUE(written_word_reference(word)) << word;
    }
    for (const char* word : {"$N", "${N}", "${N:?y}", "${N%y}", "${#N}", "${1:-y}", "${N:2}"}) {
        EXPECT_FALSE(written_word_reference(word)) << word;
    }
}

TEST(ShellVariables, PatternsAreMatchedWithinBounds) {
    // A long value with a pattern that could try every place stays a value known only when the line runs.
    const KnownVariables known{{"V", std::string(200000, 'a')}};
    EXPECT_EQ(expand_known("${V//a*b/x}", known), "${V//a*b/x}");
    EXPECT_EQ(expand_known("${V%%*a}", known), "");
    EXPECT_EQ(expand_known("${#V}", known), "200000");
}

TEST(ShellVariables, BlanksOfSubstitutedValuesCanBeMarked) {
    const KnownVariables known{{"S", "a b\tc\nd"}, {"T", "x y"}};
    EXPECT_EQ(expand_known("$S", known, '|'), "a|b|c|d");
    EXPECT_EQ(expand_known("${T}-$S", known, '|'), "x|y-a|b|c|d");
    EXPECT_EQ(expand_known("$S", known), "a b\tc\nd");
    EXPECT_EQ(expand_known("${S:-z}\u00e9", known, '|'), "a|b|c|d\u00e9");
}

TEST(ShellVariables, AssignmentsAndUnsplitWords) {
    EXPECT_TRUE(assigns_variable({"IFS=/"}, "IFS"));
    EXPECT_TRUE(assigns_variable({"export", "-n", "IFS=x", "A=1"}, "IFS"));
    EXPECT_FALSE(assigns_variable({"IFS=", "read", "-r", "x"}, "IFS"));
    EXPECT_EQ(unsplit_words({"A=1", "B=2", "make", "C=3"}), 2u);
    EXPECT_EQ(unsplit_words({"export", "A=1", "B"}), 3u);
    EXPECT_EQ(unsplit_words({"rm", "A=1"}), 0u);
}

TEST(ShellVariables, PlainWordsAreReadAsThePatternsReadThem) {
    // ASCII words are read by hand, others by the patterns: a trailing "é",
    // which no name can hold, sends a word to the patterns and must change
    // nothing else.
    const KnownVariables known{{"A", "1"}, {"B", ""}, {"A_2", "two"}, {"HOME", "/home/u"}};
    for (const std::string word : {"$A", "$A$A", "x$A_2y", "$B.", "$$A", "$", "a$", "$1$A", "$HOME", "$A-$UNKNOWN",
                                   "$_", "-$A9", "$A/$B/$HOME/x"}) {
        EXPECT_EQ(expand_known(word + "\u00e9", known), expand_known(word, known) + "\u00e9") << word;
    }
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"A=1"}, {"A_9=x", "B="}, {"_=y"}, {"9A=1"}, {"A=1", "make"}, {"=1"}, {"A"}, {"A-B=1"}}) {
        std::vector<std::string> wide = argv;
        for (std::string& word : wide) word += "\u00e9";
        KnownVariables expected = recorded(argv);
        for (auto& [name, value] : expected) value += "\u00e9";
        EXPECT_EQ(recorded(wide), expected) << argv.front();
    }
}

}  // namespace
}  // namespace quelt_local::resources
