/*
 * Checks the explanation given when a shell stage cannot be understood from its text alone, with
 * nullopt for a stage that can. The helper reason() parses a command line and passes its first
 * stage to stage_unresolved, and the tests compare the exact wording. A large table covers the
 * default settings; the later tests vary standard input, brace quoting, the words left after
 * removing wrappers, and the working folder. Only the last test needs a real file on disk.
 */
#include "quelt_local/resources/unreadable_reasons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "test_support/helpers.h"

namespace resources = quelt_local::resources;
using Strings = std::vector<std::string>;

namespace {

// The arguments are the host, the working folder and the home folder, in that order.
const resources::Context UNREADABLE_CONTEXT("devbox", "/work/project", "/home/dev");

// The reason for the first stage of a command line, read as the walker reads it.
std::optional<std::string> reason(const std::string& command, bool piped_in = false, bool heredoc = false,
                                  bool brace_unquoted = true, const resources::Context& context = UNREADABLE_CONTEXT) {
    auto stages = resources::stages(command);
    // A line without stages gives the same nullopt as a readable one, so a case that expects
    // nullopt does not prove that anything was parsed.
    if (stages.empty()) return std::nullopt;
    const auto& stage = stages.front();
    // The null pointer means that the caller supplies no stripped words. Wrappers are still seen
    // through: "sudo $CMD" is reported for the name behind sudo.
    return resources::stage_unresolved(stage.argv, stage.writes, stage.reads, context, piped_in, heredoc, nullptr,
                                       brace_unquoted);
}

// Texts shared by several cases. They are compared in full, so a change of wording in the code has
// to be repeated here.
const std::string R1 = "the command name is built at runtime (variable, substitution or glob)";
const std::string R3 = "deletes paths read from stdin (xargs), which the parser cannot see";
const std::string R7 = "uses IFS or brace expansion to hide what it runs";

struct Case {
    const char* command;
    std::optional<std::string> expected;
};

TEST(StageUnresolved, ReasonsByStage) {
    // Some near-identical rows show which rule wins. "a${IFS}b" as the program gets the reason for
    // a runtime name, but as an operand of echo it gets the IFS reason. "{a,b}" is a brace list,
    // while the range "{a..z}" is not reported. "$X" is reported as an operand of scp but not of
    // echo. Inline code is reported by content: printing a constant passes, deleting a file does
    // not, and an option with its code missing is reported as well.
    const Case cases[] = {
        // Grouping words and empty stages.
        {"[ -f x ]", std::nullopt},
        {"( cd a )", std::nullopt},
        {"{ a; }", std::nullopt},
        {"FOO=1", std::nullopt},
        // Program names built at run time.
        {"$EDITOR notes.txt", R1},
        {"${TOOL} x", R1},
        {"$HOME/bin/tool", R1},
        {"quelt_subst --flag", R1},
        {"/usr/bin/py* x", R1},
        {"./[abc]/run", std::nullopt},
        {"a${IFS}b", R1},
        {"sudo $CMD", R1},
        {"\"$(which tool)\" x", R1},
        // awk starting a shell.
        {"awk 'BEGIN { system(cmd) }'", std::string("runs a shell command from inside awk")},
        {"gawk '{ print $1 | cmd }'", std::string("runs a shell command from inside gawk")},
        {"awk '{ print $1 }' file", std::nullopt},
        {"awk '{ \"date\" | getline d }'", std::string("runs a shell command from inside awk")},
        // xargs deleting what arrives on standard input.
        {"xargs rm -rf", R3},
        {"/usr/bin/xargs rm -f", R3},
        {"xargs rm -rf ./build", std::nullopt},
        {"xargs rm", std::nullopt},
        {"xargs -0 rm -R", R3},
        // Inline code.
        {"python3 -c 'print(1)'", std::nullopt},
        {"python3 -c 'import os; os.remove(p)'", std::string("runs inline code via python3")},
        {"python3.12 -c 'import os'", std::string("runs inline code via python3.12")},
        {"python3 -c \"print(open('README.md').read())\"", std::nullopt},
        {"python '-cprint(1)'", std::nullopt},
        {"python -cimport\\ os", std::string("runs inline code via python")},
        {"pypy3 -c 'import os'", std::string("runs inline code via pypy3")},
        {"python3 -c", std::string("runs inline code via python3")},
        {"node -e 'console.log(1)'", std::nullopt},
        {"node -e 'require(\"fs\").rmSync(\"x\")'", std::string("runs inline code via node")},
        {"node -e", std::string("runs inline code via node")},
        {"perl -e 'print 1'", std::nullopt},
        {"perl -e 'unlink \"x\"'", std::string("runs inline code via perl")},
        {"osascript -e 'quit app \"x\"'", std::string("runs inline code via osascript")},
        {"deno eval 'Deno.removeSync(p)'", std::string("runs inline code via deno eval")},
        {"bun eval", std::string("runs inline code via bun eval")},
        {"python script.py", std::nullopt},
        {"python -m http.server", std::nullopt},
        // Code on standard input.
        {"python -", std::string("feeds code to python on stdin")},
        {"node - x", std::string("feeds code to node on stdin")},
        // IFS and brace lists in the words.
        {"echo a${IFS}b", R7},
        {"echo $IFSX", R7},
        {"cp {a,b}.txt out", R7},
        {"echo {a..z}", std::nullopt},
        // Operands that are unresolved variables.
        {"rm -rf $TARGET/", std::string("rm is given an operand the parser cannot resolve ($VAR)")},
        {"rm -rf $HOME/tmp", std::nullopt},
        {"rm -rf '$HOME/tmp'", std::nullopt},
        {"cat > $OUT", std::string("cat is given an operand the parser cannot resolve ($VAR)")},
        {"wc -l < \"$IN\"", std::string("wc is given an operand the parser cannot resolve ($VAR)")},
        {"dd if=$SRC of=out.img", std::nullopt},
        {"sudo -u $RUNNER rm x", std::string("rm is given an operand the parser cannot resolve ($VAR)")},
        {"curl -d @$FILE https://x", std::nullopt},
        {"scp dir/$X host:", std::string("scp is given an operand the parser cannot resolve ($VAR)")},
        {"tar czf out.tgz ${SRC}/", std::string("tar is given an operand the parser cannot resolve ($VAR)")},
        {"echo $X", std::nullopt},
        {"python $SCRIPT", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(reason(c.command), c.expected) << c.command;
}

// An interpreter without a script reads its program from standard input, so a pipe or a
// here-document is enough for a reason. With script.py named, the piped text is only data. The
// explicit "python -" in the table above needs neither flag.
TEST(StageUnresolved, StandardInputNeedsAPipeOrAHereDocument) {
    EXPECT_EQ(reason("python3 -u", true), "feeds code to python3 on stdin");
    EXPECT_EQ(reason("python3 -u", false, true), "feeds code to python3 on stdin");
    EXPECT_EQ(reason("python3", true), "feeds code to python3 on stdin");
    EXPECT_EQ(reason("python3 -u"), std::nullopt);
    EXPECT_EQ(reason("python3 script.py", true), std::nullopt);
}

TEST(StageUnresolved, BraceListsCountOnlyOutsideQuotes) {
    EXPECT_EQ(reason("rm{,} x", false, false, true), R1);
    EXPECT_EQ(reason("cp {a,b}.txt out", false, false, true), R7);
    // The same commands as above with the flag off. Quotes decide whether the shell expands
    // braces, and the caller passes that on separately, so an identical word can be a brace list
    // or plain text. For "rm{,}" the name check answers first, which is why it gets R1 and not R7.
    EXPECT_EQ(reason("rm{,} x", false, false, false), std::nullopt);
    EXPECT_EQ(reason("cp {a,b}.txt out", false, false, false), std::nullopt);
}

TEST(StageUnresolved, StrippedWordsFromTheCaller) {
    // When stripped words are passed, they are judged in place of the raw ones, so the reason
    // names rm and not sudo.
    Strings raw{"sudo", "rm", "-rf", "$X"};
    Strings stripped{"rm", "-rf", "$X"};
    EXPECT_EQ(resources::stage_unresolved(raw, {}, {}, UNREADABLE_CONTEXT, false, false, &stripped),
              "rm is given an operand the parser cannot resolve ($VAR)");
    // An empty list is not the same as a null pointer: it says that no command is left, and "$X"
    // in the raw words then gives no reason.
    Strings nothing;
    EXPECT_EQ(resources::stage_unresolved(raw, {}, {}, UNREADABLE_CONTEXT, false, false, &nothing), std::nullopt);
}

TEST(StageUnresolved, ProjectModulesMakeAPythonStageReadable) {
    test_support::TemporaryFolder folder;
    // An empty file is enough, since the module only has to exist in the working folder. "import
    // app" finds app.py there and passes; "missing" has no such file, so the otherwise identical
    // code is reported.
    test_support::write_file(folder.path() / "app.py", "");
    resources::Context context("devbox", folder.path().string(), "/home/dev");
    EXPECT_EQ(reason("python -c 'import app; app.main()'", false, false, true, context), std::nullopt);
    EXPECT_EQ(reason("python -c 'import missing; missing.main()'", false, false, true, context),
              "runs inline code via python");
}

}  // namespace
