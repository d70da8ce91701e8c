/*
 * Checks how the words after a command name are bound to parameters, and how a few free helpers
 * reduce command names, split slash switches and trace pipeline objects back to their stage. The
 * first three tests build an Args from a word list and lists of known names, then look at its
 * named map, its positional list and its readers. The other tests call the helpers with literal
 * words and compare what comes back.
 */
#include "quelt_local/winshell/binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt_local::winshell {
namespace {

using Words = std::vector<std::string>;
using Named = std::map<std::string, std::vector<std::string>, std::less<>>;

// Names in the first list take the next word as their value, names in the second are switches that
// take none. So "-Path a b -Recurse" binds a, leaves b positional and stores "true" for recurse.
Args bind(const Words& words) { return Args(words, {"path", "literalpath"}, {"recurse", "force"}); }

// A dash word that matches no known name, or more than one, is dropped from both results, but the
// word after it stays positional: "-ea Stop" leaves only Stop. A switch set to $false, 0 or FALSE
// counts as not given, while "-Recurse:yes" is stored as "true".
TEST(WinshellArgs, NamesPrefixesAndValues) {
    const struct {
        Words words;
        Named named;
        Words pos;
    } cases[] = {
        {{"-Path", "a", "b", "-Recurse"}, {{"path", {"a"}}, {"recurse", {"true"}}}, {"b"}},
        {{"-pa", "a"}, {{"path", {"a"}}}, {}},
        {{"-li", "a"}, {{"literalpath", {"a"}}}, {}},
        {{"-r"}, {{"recurse", {"true"}}}, {}},
        // path and the common pipelinevariable both begin with p.
        {{"-p", "a"}, {}, {"a"}},
        {{"-ErrorAction", "Stop"}, {{"erroraction", {"Stop"}}}, {}},
        {{"-ea", "Stop"}, {}, {"Stop"}},
        {{"-Path:C:\\x\\y"}, {{"path", {"C:\\x\\y"}}}, {}},
        {{"-Path:"}, {{"path", {""}}}, {}},
        {{"-Path"}, {}, {}},
        {{"-Path", "-Force"}, {{"path", {"-Force"}}}, {}},
        {{"-Confirm:$false", "-WhatIf:0", "-Verbose:FALSE"}, {}, {}},
        {{"-Confirm", "-Recurse", "-Recurse", "-Recurse:yes"}, {{"confirm", {"true"}}, {"recurse", {"true", "true", "true"}}},
         {}},
        {{"--force", "-1", "-", "--", "/s", "x"}, {}, {"--force", "-1", "-", "--", "/s", "x"}},
        {{"-Unknown:v", "w"}, {}, {"w"}},
        {{"-PATH", "a", "-Path", "b"}, {{"path", {"a", "b"}}}, {}},
        {{"-\u00e9t\u00e9", "a"}, {}, {"a"}},
    };
    for (const auto& test : cases) {
        const Args args = bind(test.words);
        EXPECT_EQ(args.named, test.named) << ::testing::PrintToString(test.words);
        EXPECT_EQ(args.pos, test.pos) << ::testing::PrintToString(test.words);
    }
}

// "path" also begins "pathtype", so prefix matching alone would find two candidates for -Path; the
// full name has to be tried first. A name listed twice makes its own prefix ambiguous, so -na
// binds nothing.
TEST(WinshellArgs, ExactNameWinsOverLongerNamesAndDoubledNamesAreAmbiguous) {
    const Args exact({"-Path", "a"}, {"path", "pathtype"});
    EXPECT_EQ(exact.get("path"), Words{"a"});
    const Args doubled({"-na", "a"}, {"name", "name"});
    EXPECT_FALSE(doubled.has("name"));
    EXPECT_EQ(doubled.pos, Words{"a"});
}

TEST(WinshellArgs, Readers) {
    const Args args = bind({"-LiteralPath", "b", "-Path", "a", "-Path", "c"});
    // Values come back in the order of the names asked for, not in command line order: both path
    // values precede b, although -LiteralPath was written first.
    EXPECT_EQ(args.get({"path", "literalpath"}), (Words{"a", "c", "b"}));
    // The value returned is the last one get would list for the same names: a, c, b gives b, and
    // path alone gives c.
    EXPECT_EQ(args.first({"path", "literalpath"}), "b");
    EXPECT_EQ(args.first("path"), "c");
    EXPECT_EQ(args.first("recurse"), "");
    EXPECT_TRUE(args.has({"recurse", "path"}));
    EXPECT_FALSE(args.has({"recurse", "force"}));
    EXPECT_TRUE(args.get("force").empty());
}

TEST(WinshellBinding, CanonAndOperands) {
    EXPECT_EQ(canon("C:\\Tools\\PowerShell.EXE"), "powershell");
    EXPECT_EQ(canon("Remove-Item"), "remove-item");
    EXPECT_EQ(canon("./run.CMD"), "run");
    EXPECT_EQ(canon("script.ps1"), "script.ps1");
    EXPECT_EQ(canon(""), "");

    EXPECT_TRUE(is_path_arg("-"));
    EXPECT_TRUE(is_path_arg("/s"));
    EXPECT_TRUE(is_path_arg("a.txt"));
    EXPECT_FALSE(is_path_arg("-x"));
    EXPECT_FALSE(is_path_arg("/?"));
    EXPECT_FALSE(is_path_arg(""));
}

// Flags come back in lower case, while the remaining words keep their spelling. A name must match
// whole up to the colon, so /attr:x is not taken for /a.
TEST(WinshellBinding, SlashSwitches) {
    const SplitFlags split = cmd_split({"/S", "/Q", "/X", "x", "-s"}, "s q f p a r");
    EXPECT_EQ(split.flags, (Words{"/s", "/q"}));
    EXPECT_EQ(split.rest, (Words{"/X", "x", "-s"}));

    const SplitFlags valued = split_flags({"/A:H", "/a", "/attr:x", "/"}, {"a"});
    EXPECT_EQ(valued.flags, (Words{"/a:h", "/a"}));
    EXPECT_EQ(valued.rest, (Words{"/attr:x", "/"}));
}

TEST(WinshellBinding, PipeSource) {
    const auto with_words = [](Words argv) {
        WStage stage;
        stage.argv = std::move(argv);
        return stage;
    };
    std::vector<WStage> stages = {with_words({"Get-ChildItem"}), with_words({"Sort-Object", "Name"}),
                                  with_words({"?", "{", "}"}), with_words({"select", "-exp", "Name"}),
                                  with_words({"Remove-Item"})};
    // The arguments are the stage, the stage before it and whether a pipe joins them. A filter
    // passes on the source of its predecessor, or the predecessor itself if that has none; any
    // other stage is its own source.
    EXPECT_EQ(pipe_source(stages, 1, 0, true), 0u);  // the source of stage 0 is not set
    stages[1].src = 0;
    EXPECT_EQ(pipe_source(stages, 2, 1, true), 0u);
    EXPECT_EQ(pipe_source(stages, 3, 2, true), 3u);  // -ExpandProperty replaces the objects
    EXPECT_EQ(pipe_source(stages, 4, 3, true), 4u);  // not a filter
    EXPECT_EQ(pipe_source(stages, 1, 0, false), 1u);
    EXPECT_EQ(pipe_source(stages, 1, std::nullopt, true), 1u);
    stages[0].argv.clear();
    EXPECT_EQ(pipe_source(stages, 1, 0, true), 1u);
}

}  // namespace
}  // namespace quelt_local::winshell
