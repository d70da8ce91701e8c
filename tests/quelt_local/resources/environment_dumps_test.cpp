/*
 * Checks how commands split into words are judged for exposing environment values: which variables
 * a stage dumps, whether a grep looks only for words that name no secret, and whether a later
 * pipeline stage strips the values. The first three tests work on one command's words, the last on
 * a whole pipeline and the index of its dumping stage. A dump is reported as "all", as
 * comma-joined variable names, or as an empty string for none.
 */
#include "quelt_local/resources/environment_dumps.h"

#include <gtest/gtest.h>

#include "quelt_local/resources/wrappers.h"

namespace quelt_local::resources {
namespace {

std::vector<std::string> words(std::string_view command) { return lex(command); }

// The command needs at least one word, because front() and begin() + 1 are undefined on an empty
// vector.
std::string dump_of(std::string_view command) {
    const std::vector<std::string> argv = words(command);
    return env_dump(prog(argv.front()), std::vector<std::string>(argv.begin() + 1, argv.end()));
}

TEST(EnvironmentDumps, WhatAStageDumps) {
    for (const char* command : {"env", "env -0", "printenv", "set", "export -p", "declare -x", "typeset -px"}) {
        EXPECT_EQ(dump_of(command), "all") << command;
    }
    for (const char* command : {"env -i make", "env FOO=1 node app.js", "set -e", "export", "export -p PATH",
                                "declare -f", "printenv PATH HOME", "printenv github_token", "ls"}) {
        EXPECT_EQ(dump_of(command), "") << command;
    }
    EXPECT_EQ(dump_of("printenv GITHUB_TOKEN PATH"), "GITHUB_TOKEN");
    EXPECT_EQ(dump_of("printenv GITHUB_TOKEN API_KEY"), "GITHUB_TOKEN,API_KEY");
}

TEST(EnvironmentDumps, GrepsForNonSecretWords) {
    for (const char* command : {"grep PATH", "rg -i shell", "grep -E 'LANG|LC_'", "sudo grep PATH"}) {
        EXPECT_TRUE(greps_for_non_secret(words(command))) << command;
    }
    for (const char* command : {"grep -i token", "grep AWS_SECRET_ACCESS_KEY", "grep pass", "grep -i", "awk '/PATH/'",
                                // These print more than the matching lines, or match nearly every line.
                                "grep -v PATH", "grep --invert-match PATH", "grep -iv PATH", "grep -f names.txt",
                                "grep --file=names.txt", "grep -A 50 PATH", "grep -A50 PATH", "grep -C 2 PATH",
                                "grep --context=3 PATH", "grep -5 PATH", "grep A", "grep ''"}) {
        EXPECT_FALSE(greps_for_non_secret(words(command))) << command;
    }
}

TEST(EnvironmentDumps, RedactingStages) {
    for (const char* command : {"sed 's/=.*//'", "sed -E 's|=.*|=hidden|g'", "cut -d= -f1", "cut -d = -f 1"}) {
        EXPECT_TRUE(redacts_values(words(command))) << command;
    }
    // Here & puts the matched value back, a file operand or -i takes sed off the pipe, and -f2
    // keeps the value column.
    for (const char* command : {"sed 's/=.*/=&/'", "sed 's/=.*//' file", "sed -i 's/=.*//'", "cut -d= -f2", "sort"}) {
        EXPECT_FALSE(redacts_values(words(command))) << command;
    }
}

TEST(EnvironmentDumps, ValuesRedactedDownstream) {
    EXPECT_TRUE(values_redacted_downstream(stages("env | sort | uniq | cut -d '=' -f 1"), 0));
    EXPECT_TRUE(values_redacted_downstream(stages("env | grep -v X | sed 's/=.*//'"), 0));
    // A redirection or tee stores the values unredacted, base64 can be reversed, and the semicolon
    // ends the pipeline, so cut reads x instead.
    for (const char* command : {"env | sort > out.txt", "env | tee all.txt", "env | base64",
                                "env | sort; cut -d= -f1 x", "env"}) {
        EXPECT_FALSE(values_redacted_downstream(stages(command), 0)) << command;
    }
}

}  // namespace
}  // namespace quelt_local::resources
