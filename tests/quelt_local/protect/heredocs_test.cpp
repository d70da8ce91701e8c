#include "quelt_local/protect/heredocs.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support/helpers.h"

namespace quelt_local::protect {
namespace {

TEST(StripHeredocs, DataBodiesGoCodeAndSubstitutionsStay) {
    struct Case {
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        // A quoted delimiter: the body is data.
        {"cat > notes.txt <<'EOF'\nsecrets/a.pem\nEOF", "cat > notes.txt <<'EOF'\nEOF"},
        {"cat > notes.txt <<\"EOF\"\nsecrets/a.pem\nEOF\nls", "cat > notes.txt <<\"EOF\"\nEOF\nls"},
        // Unquoted: only the command substitutions, each on a line of its own.
        {"cat > notes.txt <<EOF\nsee $(cat secrets/a.pem) and `cat b`\nplain $(ls\nx) end\nEOF",
         "cat > notes.txt <<EOF\n$(cat secrets/a.pem)\n`cat b`\n$(ls\nx)\nEOF"},
        {"cat <<EOF\nsee $(cat secrets/a.pem and no close\nEOF", "cat <<EOF\nEOF"},
        // A program that runs the body keeps it whole.
        {"python3 - <<'EOF'\nopen(\"secrets/a.pem\")\nEOF", "python3 - <<'EOF'\nopen(\"secrets/a.pem\")\nEOF"},
        {"sudo /usr/bin/bash <<'X'\ncat secrets/a.pem\nX", "sudo /usr/bin/bash <<'X'\ncat secrets/a.pem\nX"},
        {"echo go; node <<'X'\nrequire('fs')\nX", "echo go; node <<'X'\nrequire('fs')\nX"},
        {"psql db <<-SQL\n\\i secrets/q.sql\n\tSQL", "psql db <<-SQL\n\\i secrets/q.sql\n\tSQL"},
        // No terminator: nothing is dropped.
        {"cat <<'EOF'\nsecrets/a.pem\nmore", "cat <<'EOF'\nsecrets/a.pem\nmore"},
        // A here-string opens no heredoc.
        {"cat <<< secrets\nEOF\nsecrets", "cat <<< secrets\nEOF\nsecrets"},
        // Two openers on a line: only the first counts.
        {"cat <<'A' <<'B'\none\nA\ntwo\nB", "cat <<'A' <<'B'\nA\ntwo\nB"},
        // The terminator is compared trimmed, and a non-opener "<<" is passed over.
        {"cat << 'EOF' x << 1\nbody\n   EOF  \nafter", "cat << 'EOF' x << 1\n   EOF  \nafter"},
        {"echo a << 1 <<'E'\nbody\nE", "echo a << 1 <<'E'\nE"},
        // A quote that does not close the delimiter is no opener.
        {"cat <<'EOF\nbody\nEOF", "cat <<'EOF\nbody\nEOF"},
        {"no heredoc at all", "no heredoc at all"},
        {"", ""},
    };
    for (const Case& test : cases) EXPECT_EQ(strip_heredocs(test.text), test.kept) << test.text;
}

TEST(StripHeredocs, CodeRunners) {
    for (const char* program : {"bash", "sh", "zsh", "node", "psql", "sqlite3", "python", "python3.12", "pypy3", "tclsh"}) {
        EXPECT_TRUE(runs_code(program)) << program;
    }
    for (const char* program : {"cat", "tee", "Python", "", "xargs"}) EXPECT_FALSE(runs_code(program)) << program;
}

TEST(StripHeredocs, LinearOnManyOpenersWithoutTerminators) {
    // Every line opens a heredoc that is never closed, and the delimiters recur:
    // each line is still looked at a bounded number of times.
    const std::string text = test_support::repeated("cat <<A\nA2\n", 40000);
    EXPECT_EQ(strip_heredocs(text), text);
    const std::string closed = test_support::repeated("cat <<A\nx\nA\n", 30000);
    EXPECT_EQ(strip_heredocs(closed), test_support::repeated("cat <<A\nA\n", 30000));
}

}  // namespace
}  // namespace quelt_local::protect
