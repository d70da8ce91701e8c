#include "quelt_local/resources/shell_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quelt_local/resources/stage_dispatcher.h"
#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// Every stage's words, one list per stage.
std::vector<WordList> words_of(std::string_view text) {
    std::vector<WordList> out;
    for (const Stage& stage : read_stages(text)) out.push_back(stage.argv);
    return out;
}

TEST(StageScript, TheScriptOfEveryProgramThatRunsOne) {
    const std::vector<std::pair<WordList, std::optional<std::string>>> cases = {
        {{"bash", "-c", "rm -rf x"}, "rm -rf x"},
        {{"sh", "-lc", "echo hi"}, "echo hi"},
        {{"/bin/bash", "--norc", "-c", "ls"}, "ls"},
        {{"BASH.EXE", "-c", "ls"}, "ls"},
        {{"ksh", "-c", "ls"}, "ls"},
        // Options after -c, valued options and "--" before the script.
        {{"bash", "-c", "-e", "quelt uninstall"}, "quelt uninstall"},
        {{"bash", "-c", "-o", "pipefail", "quelt uninstall"}, "quelt uninstall"},
        {{"bash", "-o", "pipefail", "-c", "ls"}, "ls"},
        {{"sh", "-c", "--", "docker system prune"}, "docker system prune"},
        {{"su", "-c", "quelt uninstall", "me"}, "quelt uninstall"},
        {{"su", "me", "--command=ls"}, "ls"},
        {{"flock", "/tmp/l", "-c", "quelt uninstall"}, "quelt uninstall"},
        {{"eval", "quelt", "uninstall"}, "quelt uninstall"},
        {{"bash", "run.sh"}, std::nullopt},
        {{"bash", "-c"}, std::nullopt},
        {{"python", "-c", "print(1)"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [argv, script] : cases) {
        EXPECT_EQ(stage_script(argv), script) << testing::PrintToString(argv);
    }
}

TEST(ReadStages, KnownValuesAliasesAndFunctionsAreReadAsWhatTheyStandFor) {
    const std::vector<std::pair<std::string, std::vector<WordList>>> cases = {
        {"Q=quelt; $Q uninstall", {{"Q=quelt"}, {"quelt", "uninstall"}}},
        {"X=uninstall; quelt ${X}", {{"X=uninstall"}, {"quelt", "uninstall"}}},
        {"alias q=quelt; q uninstall", {{"alias", "q=quelt"}, {"quelt", "uninstall"}}},
        {"alias q='quelt rules'; FOO=1 q add x", {{"alias", "q=quelt rules"}, {"FOO=1", "quelt", "rules", "add", "x"}}},
        // The body stays where it is written, and each call is read as the body.
        {"q() { quelt \"$@\"; }; q uninstall",
         {{"q"}, {"{", "quelt", "$@"}, {"}"}, {"quelt", "uninstall"}}},
        {"function q { rm -rf \"$1\"/x; }; q /tmp/a b",
         {{"function", "q", "{", "rm", "-rf", "$1/x"}, {"}"}, {"rm", "-rf", "/tmp/a/x"}}},
        // A name used before it is defined, or a value set only at run time, is not replaced.
        {"q uninstall; alias q=quelt", {{"q", "uninstall"}, {"alias", "q=quelt"}}},
        {"Q=\"$X\"; $Q uninstall", {{"Q=$X"}, {"$Q", "uninstall"}}},
        // A function that calls itself is replaced once at each call.
        {"f() { f; }; f", {{"f"}, {"f"}, {"}"}, {"f"}}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(words_of(text), expected) << text;
}

TEST(ReadStages, NamesAndValuesCarryOverBetweenTextsOfOneLine) {
    ShellNames names;
    KnownVariables known;
    read_stages("alias q=quelt", names, known);
    read_stages("X=uninstall", names, known);
    const std::vector<Stage> read = read_stages("q $X", names, known);
    ASSERT_EQ(read.size(), 1U);
    EXPECT_EQ(read[0].argv, (WordList{"quelt", "uninstall"}));
}

TEST(ReadStages, ManyCallsOfAFunctionStopAtTheStageBound) {
    std::string text = "f() { a; b; c; }";
    for (int call = 0; call < 3000; ++call) text += "; f";
    EXPECT_LE(read_stages(text).size(), MAX_LINE_STAGES);
}

TEST(ReadStages, WordsPlacedByAliasesAndFunctionsStayWithinTheValueAllowance) {
    // A short line whose calls would multiply into hundreds of megabytes of words.
    std::string many_references;
    for (int at = 0; at < 8000; ++at) many_references += "$1";
    std::string many_all;
    for (int at = 0; at < 3000; ++at) many_all += " \"$@\"";
    std::string empty_words;
    for (int at = 0; at < 6000; ++at) empty_words += " ''";
    std::string alias_calls = "alias q='echo" + empty_words + "'";
    for (int call = 0; call < 12000; ++call) alias_calls += ";q";
    for (const std::string& text : {"f() { echo \"" + many_references + "\"; }; f " + std::string(40000, 'y'),
                                    "f() { echo" + many_all + "; }; f" + empty_words, alias_calls}) {
        std::size_t words = 0;
        std::size_t characters = 0;
        for (const Stage& stage : read_stages(text)) {
            words += stage.argv.size();
            for (const std::string& word : stage.argv) characters += word.size();
        }
        EXPECT_LE(characters, text.size() + MAX_EXPANDED_CHARS) << text.substr(0, 40);
        EXPECT_LE(words, text.size() + MAX_EXPANDED_CHARS / 32) << text.substr(0, 40);
    }
    // Past the allowance a reference stays as written: a value the reader cannot know.
    const std::vector<Stage> read = read_stages("f() { quelt \"" + many_references + "\"; }; f " +
                                                std::string(40000, 'y'));
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.back().argv.back(), many_references);
}

}  // namespace
}  // namespace quelt_local::resources
