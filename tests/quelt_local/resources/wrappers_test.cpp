/*
 * Tests the helpers that reduce a shell command's words to the program that really runs. One group
 * checks how a program path becomes a bare name, another how wrappers, assignments and shell
 * keywords are peeled off the front of a word list, and the last how the commands embedded in the
 * arguments of find are separated from find's own words. Most tests are tables of input and
 * expected output run through one loop, so a new case is a new row. One test feeds the output of
 * the stage splitter into the stripping step, the order in which the two fit together.
 */
#include "quelt_local/resources/wrappers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// The name is what follows the last slash or backslash, lower-cased beyond ASCII too, with one
// Windows program extension cut from the end. So "tool.exe.bak" keeps its inner ".exe",
// "deploy.sh" keeps ".sh", and ".exe" alone leaves an empty name.
TEST(Prog, NamesTheProgram) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/Node", "node"},
        {"C:\\Tools\\Git.EXE", "git"},
        {"C:/Program Files/nodejs/npm.cmd", "npm"},
        {"setup.com", "setup"},
        {"run.BAT", "run"},
        {"tool.exe.bak", "tool.exe.bak"},
        {".exe", ""},
        {"", ""},
        {"Ünïcode", "ünïcode"},
        {"./scripts/deploy.sh", "deploy.sh"},
    };
    for (const auto& [word, name] : cases) EXPECT_EQ(prog(word), name) << word;
}

struct StripCase {
    WordList argv;
    WordList expected;
};

// Peeling repeats until a real command is in front: "A=1 sudo B=2 nice -n 5 nohup cmd x" loses
// five layers and ends as "cmd x". A wrapper that has no command after its options and operands
// gives back the input whole, as with "timeout 5", while assignments alone, or env with nothing
// but assignments, give an empty list. "command -v git" stays whole because it looks git up
// instead of running it. Wrapper names ignore case, keywords do not.
TEST(Strip, RemovesWrappersAssignmentsAndKeywords) {
    const std::vector<StripCase> cases = {
        {{"sudo", "-u", "deploy", "rm", "-rf", "build"}, {"rm", "-rf", "build"}},
        {{"sudo", "-udeploy", "rm", "-rf", "build"}, {"rm", "-rf", "build"}},
        {{"sudo", "--user=deploy", "rm", "-rf", "build"}, {"rm", "-rf", "build"}},
        {{"sudo", "--", "rm", "-rf", "build"}, {"rm", "-rf", "build"}},
        {{"env", "-i", "A=1", "B=2", "make", "test"}, {"make", "test"}},
        {{"/usr/bin/env", "node", "app.js"}, {"node", "app.js"}},
        {{"env", "A=1"}, {}},
        {{"A=1", "B=2"}, {}},
        {{"A=1", "sudo", "B=2", "nice", "-n", "5", "nohup", "cmd", "x"}, {"cmd", "x"}},
        {{"timeout", "5s", "make", "test"}, {"make", "test"}},
        {{"timeout", "-s", "KILL", "10", "cmd"}, {"cmd"}},
        {{"timeout", "5"}, {"timeout", "5"}},
        {{"time", "-p", "ls"}, {"ls"}},
        {{"exec", "-a", "name", "cmd"}, {"cmd"}},
        {{"exec"}, {"exec"}},
        {{"sudo"}, {"sudo"}},
        {{"xargs"}, {"xargs"}},
        {{"command", "-v", "git"}, {"command", "-v", "git"}},
        {{"command", "git", "status"}, {"git", "status"}},
        {{"builtin", "cd", "x"}, {"cd", "x"}},
        {{"then", "rm", "x"}, {"rm", "x"}},
        {{"do"}, {"do"}},
        {{"else", "sudo", "rm", "x"}, {"rm", "x"}},
        {{"!", "rm", "x"}, {"rm", "x"}},
        {{"{", "if", "rm", "x"}, {"rm", "x"}},
        {{"while"}, {"while"}},
        {{"xargs", "-I", "{}", "rm", "{}"}, {"rm", "{}"}},
        {{"xargs", "-I{}", "rm", "{}"}, {"rm", "{}"}},
        {{"xargs", "-0", "-n", "1", "rm"}, {"rm"}},
        {{"nice", "-10", "cmd"}, {"cmd"}},
        {{"stdbuf", "-oL", "grep", "x"}, {"grep", "x"}},
        {{"stdbuf", "-o", "L", "grep", "x"}, {"grep", "x"}},
        {{"--flag=1", "cmd"}, {"--flag=1", "cmd"}},
        {{"./a=b", "run"}, {"./a=b", "run"}},
        {{"SUDO", "rm", "x"}, {"rm", "x"}},
        {{"THEN", "rm", "x"}, {"THEN", "rm", "x"}},
        {{"sudo", "-u"}, {"sudo", "-u"}},
        {{}, {}},
    };
    for (const auto& test : cases) EXPECT_EQ(strip(test.argv), test.expected) << ::testing::PrintToString(test.argv);
}

// The string given to -S is split into words that go in front of the remaining arguments, and the
// result is stripped again, so "sudo rm x" ends as "rm x". A missing or empty string leaves the
// whole input as it was.
TEST(Strip, SplitStringOptionOfEnv) {
    const std::vector<StripCase> cases = {
        {{"env", "-S", "node --trace-warnings", "app.js"}, {"node", "--trace-warnings", "app.js"}},
        {{"env", "--split-string=a b", "c"}, {"a", "b", "c"}},
        {{"env", "-Sa b", "c"}, {"a", "b", "c"}},
        {{"env", "--split-string", "sudo rm x"}, {"rm", "x"}},
        {{"env", "-S"}, {"env", "-S"}},
        {{"env", "-S", ""}, {"env", "-S", ""}},
    };
    for (const auto& test : cases) EXPECT_EQ(strip(test.argv), test.expected) << ::testing::PrintToString(test.argv);
}

TEST(Strip, LeavesItsArgumentUnchanged) {
    const WordList argv = {"sudo", "rm", "x"};
    const WordList copy = argv;
    strip(argv);
    EXPECT_EQ(argv, copy);
}

TEST(Strip, WorksOnStageWords) {
    const auto parts = stages("FOO=1 sudo -E timeout 30 rm -rf /tmp/x | xargs -n1 echo");
    // Stops the test here on a wrong count, because the next lines index both stages.
    ASSERT_EQ(parts.size(), 2U);
    EXPECT_EQ(strip(parts[0].argv), (WordList{"rm", "-rf", "/tmp/x"}));
    EXPECT_EQ(strip(parts[1].argv), (WordList{"echo"}));
}

}  // namespace

// Each command runs from its option to the closing ";" or "+", which lands in neither result. An
// option closed at once gives no command, and one without a closing word takes everything to the
// end, as "-okdir c" does.
TEST(FindCommands, TheCommandsOfTheExecOptionsAndFindsOwnWords) {
    using Commands = std::vector<std::vector<std::string>>;
    const struct {
        std::vector<std::string> args;
        Commands commands;
        std::vector<std::string> rest;
    } cases[] = {
        {{".", "-name", "x", "-exec", "rm", "-rf", "{}", "+"}, {{"rm", "-rf", "{}"}}, {".", "-name", "x"}},
        {{"-execdir", "a", ";", "-ok", "b", "{}", ";", "-print"}, {{"a"}, {"b", "{}"}}, {"-print"}},
        {{".", "-exec", ";", "-okdir", "c"}, {{"c"}}, {"."}},
        {{"src", "-type", "f"}, {}, {"src", "-type", "f"}},
    };
    for (const auto& test : cases) {
        // A new vector for each case keeps the words of the previous row out of the comparison.
        std::vector<std::string> rest;
        EXPECT_EQ(find_commands(test.args, &rest), test.commands);
        EXPECT_EQ(rest, test.rest);
    }
}

}  // namespace quelt_local::resources
