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

}  // namespace
}  // namespace quelt_local::resources
