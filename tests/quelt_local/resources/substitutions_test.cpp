/*
 * Checks how shell substitutions are cut out of a command line: a placeholder word takes their
 * place in the text, and the inner commands come back as a list. The tests run tables of commands
 * through split_substitutions and compare its text, its inner commands and its two flag lists. The
 * first test also sends the same input through the two narrower functions, so all three have to
 * agree. The last test covers a separate rewrite that drops checks for whether a variable is set.
 */
#include "quelt_local/resources/substitutions.h"

#include <gtest/gtest.h>

namespace quelt_local::resources {
namespace {

struct SplitCase {
    const char* command;
    const char* text;
    std::vector<std::string> inners;
};

TEST(Substitutions, SplitsCommandAndProcessSubstitutions) {
    // Only the outermost level is split: "a $(b) c" comes back whole, for a later pass to split
    // again. Arithmetic is replaced but adds no inner command, and an unclosed substitution runs
    // to the end of the line. The first ")" closes even inside quotes, so "$(printf ')')" gives
    // the inner text "printf '" and leaves "')" behind.
    const std::vector<SplitCase> cases = {
        {"echo $(date) and $(whoami)", "echo quelt_subst and quelt_subst", {"date", "whoami"}},
        {"echo $(date) and `whoami`", "echo quelt_subst and quelt_subst", {"date", "whoami"}},
        {"diff <(sort a) >(tee b)", "diff quelt_subst quelt_subst", {"sort a", "tee b"}},
        {"echo '$(id)'", "echo '$(id)'", {}},
        {"echo \\$(id)", "echo \\$(id)", {}},
        {"echo \"a $(id) 'b\"", "echo \"a quelt_subst 'b\"", {"id"}},
        {"echo $((1+2))", "echo quelt_subst", {}},
        {"x=$(a $(b) c)", "x=quelt_subst", {"a $(b) c"}},
        {"echo $(ls", "echo quelt_subst", {"ls"}},
        {"echo `ls", "echo quelt_subst", {"ls"}},
        {"echo $(printf ')')", "echo quelt_subst')", {"printf '"}},
        {"echo 'open", "echo 'open", {}},
        {"echo \\", "echo \\", {}},
    };
    for (const SplitCase& item : cases) {
        const SplitCommand split = split_substitutions(item.command);
        EXPECT_EQ(split.text, item.text) << item.command;
        EXPECT_EQ(split.inners, item.inners) << item.command;
        EXPECT_EQ(neutralize_substitutions(item.command), item.text);
        EXPECT_EQ(substitutions(item.command), item.inners);
    }
}

// An output substitution reads the output of the command that holds it; that
// command reads an input substitution's output.
TEST(Substitutions, MarksTheInnerCommandsJoinedToTheOuterOne) {
    struct Case {
        const char* command;
        // Both lists run parallel to the inner commands. Command substitutions are false in both,
        // and arithmetic gets no entry.
        std::vector<bool> fed_output;
        std::vector<bool> read_output;
    };
    const std::vector<Case> cases = {
        {"echo x > >(sh)", {true}, {false}},
        {"echo x | tee >(sh) >(gzip > x.gz) >/dev/null", {true, true}, {false, false}},
        {"diff <(sort a) >(tee b) $(date) `id`", {false, true, false, false}, {true, false, false, false}},
        {"sh < <(echo x)", {false}, {true}},
        {"echo '>(sh)' \\>(sh) >(bash)", {true}, {false}},
        {"echo $((1+2)) >(sh", {true}, {false}},
    };
    for (const Case& item : cases) {
        const SplitCommand split = split_substitutions(item.command);
        EXPECT_EQ(split.fed_output, item.fed_output) << item.command;
        EXPECT_EQ(split.read_output, item.read_output) << item.command;
    }
}

TEST(Substitutions, TemporaryFileSubstitutionLeavesTemporaryPath) {
    const SplitCommand split = split_substitutions("echo hi > $(mktemp /tmp/x.XXXXXX)");
    EXPECT_EQ(split.text, "echo hi > /tmp/quelt-mktemp");
    EXPECT_EQ(split.inners, std::vector<std::string>{"mktemp /tmp/x.XXXXXX"});
    // The temporary path stands in for mktemp's printed output; a process substitution still gets
    // the ordinary placeholder.
    EXPECT_EQ(split_substitutions("cat <(mktemp /tmp/x.XXXXXX)").text, "cat quelt_subst");
}

TEST(Substitutions, PresenceChecksRemoved) {
    // A check becomes "true" only as a complete test of one variable, so an extra operand or a "["
    // glued to other text leaves it alone. "${A:+$B}" stays because its replacement is itself a
    // variable.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"[ -n $GITHUB_TOKEN ] && git push", "true && git push"},
        {"[ -n \"$GITHUB_TOKEN\" ] && git push", "true && git push"},
        {"[[ -z ${API_KEY:-} ]]", "true"},
        {"test -z $TOKEN; echo", "true; echo"},
        {"test -n $TOKEN extra", "test -n $TOKEN extra"},
        {"x-[ -n $TOKEN ]", "x-[ -n $TOKEN ]"},
        {"curl ${TOKEN:+--fail} url", "curl --fail url"},
        {"${TOKEN+set}", "set"},
        {"${A:+$B}", "${A:+$B}"},
    };
    for (const auto& [command, expected] : cases) EXPECT_EQ(without_presence_checks(command), expected) << command;
}

}  // namespace
}  // namespace quelt_local::resources
