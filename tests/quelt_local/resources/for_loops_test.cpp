#include "quelt_local/resources/for_loops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "support/text.h"

namespace resources = quelt_local::resources;
using Strings = std::vector<std::string>;

namespace {

// Each resulting stage's words joined by blanks.
Strings unrolled(const std::string& command) {
    Strings out;
    for (const resources::Stage& stage : resources::loop_var_stages(resources::stages(command))) {
        out.push_back(support::join(stage.argv, " "));
    }
    return out;
}

std::string words(std::size_t count, const std::string& prefix) {
    std::string out;
    for (std::size_t index = 0; index < count; ++index) out += " " + prefix + std::to_string(index);
    return out;
}

TEST(LoopVarStages, UnrollsLiteralLoops) {
    const struct {
        std::string command;
        Strings expected;
    } cases[] = {
        {"for f in a.txt b.txt; do rm $f; done", {"for f in", "do rm a.txt", "do rm b.txt", "done"}},
        {"for f in *.log; do rm \"${f}\"; done", {"for f in", "do rm *.log", "done"}},
        {"for f in a b; do cp $f $f.bak; done", {"for f in", "do cp a a.bak", "do cp b b.bak", "done"}},
        // Only whole references: $fx names another variable, ${f}x is f.
        {"for f in a b; do echo $fx ${f}x; done", {"for f in", "do echo $fx ax", "do echo $fx bx", "done"}},
        {"for f in a b; do echo $fx; done", {"for f in", "do echo $fx", "done"}},
        // A stage without the variable is not repeated.
        {"for f in a b; do make; rm $f; done", {"for f in", "do make", "rm a", "rm b", "done"}},
        // The loop outlives "done".
        {"for f in a b; do :; done; rm $f", {"for f in", "do :", "done", "rm a", "rm b"}},
        // Two variables: the first used name varies slowest.
        {"for f in a b; do :; done; for g in 1 2; do cp $g $f; done",
         {"for f in", "do :", "done", "for g in", "do cp 1 a", "do cp 2 a", "do cp 1 b", "do cp 2 b", "done"}},
        // Words that are not plain literals leave the loop as it is.
        // The walker has put the placeholder word in place of $(ls).
        {"for f in quelt_subst; do rm $f; done", {"for f in quelt_subst", "do rm $f", "done"}},
        {"for f in quelt_subst_2; do rm $f; done", {"for f in quelt_subst_2", "do rm $f", "done"}},
        {"for f in $FILES; do rm $f; done", {"for f in $FILES", "do rm $f", "done"}},
        {"for f in 'a b'; do rm $f; done", {"for f in a b", "do rm $f", "done"}},
        {"for f in {a,b}; do rm $f; done", {"for f in {a,b}", "do rm $f", "done"}},
        // A later head over the same name that cannot be unrolled forgets the words.
        {"for f in a b; do :; done; for f in $X; do :; done; rm $f",
         {"for f in", "do :", "done", "for f in $X", "do :", "done", "rm $f"}},
        // A later literal head replaces the words.
        {"for f in a b; do :; done; for f in c; do rm $f; done",
         {"for f in", "do :", "done", "for f in", "do rm c", "done"}},
        // Not loop heads.
        {"for 1x in a b; do rm $1x; done", {"for 1x in a b", "do rm $1x", "done"}},
        {"for f in; do rm $f; done", {"for f in", "do rm $f", "done"}},
        {"for f a b; do rm $f; done", {"for f a b", "do rm $f", "done"}},
        {"", {}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(unrolled(test.command), test.expected) << test.command;
    }
}

TEST(LoopVarStages, FillsRedirectionTargetsAndKeepsStageFields) {
    const auto result = resources::loop_var_stages(resources::stages("for i in 1 2; do echo x > out$i.txt < in${i}; done"));
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[1].writes, Strings{"out1.txt"});
    EXPECT_EQ(result[2].writes, Strings{"out2.txt"});
    EXPECT_EQ(result[1].reads, Strings{"in1"});
    EXPECT_EQ(result[2].reads, Strings{"in2"});
    EXPECT_EQ(result[1].sep_after, ";");
    EXPECT_EQ(result[0].sep_after, ";");
}

TEST(LoopVarStages, WordsAreTakenLiterally) {
    // A word holding what a regular expression replacement would read as a group reference.
    EXPECT_EQ(unrolled("for f in \\\\1 a\\\\g; do rm $f; done"),
              (Strings{"for f in \\1 a\\g", "do rm $f", "done"}));
    EXPECT_EQ(unrolled("for f in x=1,y; do echo $f; done"), (Strings{"for f in", "do echo x=1,y", "done"}));
}

TEST(LoopVarStages, BoundsTheCopies) {
    // 32 words unroll; 33 do not.
    EXPECT_EQ(unrolled("for f in" + words(32, "w") + "; do rm $f; done").size(), 34u);
    EXPECT_EQ(unrolled("for f in" + words(33, "w") + "; do rm $f; done"),
              (Strings{"for f in" + words(33, "w"), "do rm $f", "done"}));
    // 6 x 6 copies would pass the limit: the stage stays; 4 x 8 makes exactly 32.
    const std::string six = "for f in" + words(6, "a") + "; do :; done; for g in" + words(6, "b") + "; do :; done; ";
    const Strings six_result = unrolled(six + "cp $f $g");
    EXPECT_EQ(six_result.back(), "cp $f $g");
    const std::string mixed = "for f in" + words(4, "a") + "; do :; done; for g in" + words(8, "b") + "; do :; done; ";
    EXPECT_EQ(unrolled(mixed + "cp $f $g").size(), 6u + 32u);
}

TEST(LoopVarStages, BoundsTheCopiesOfAWholeLine) {
    // 32 words used by 40 stages: the first 32 stages fill 1,024 copies; the
    // 33rd would pass the bound, so it and every later stage stay as written.
    std::string line = "for f in" + words(32, "w") + "; do :; done";
    for (int stage = 0; stage < 40; ++stage) line += "; cp $f $f.bak" + std::to_string(stage);
    resources::LoopCopies copies;
    const auto result = resources::loop_var_stages(resources::stages(line), nullptr, &copies);
    ASSERT_EQ(result.size(), 3u + 32u * 32u + 8u);
    EXPECT_EQ(support::join(result[3].argv, " "), "cp w0 w0.bak0");
    EXPECT_EQ(support::join(result[3 + 32 * 32 - 1].argv, " "), "cp w31 w31.bak31");
    for (std::size_t stage = 0; stage < 8; ++stage) {
        EXPECT_EQ(support::join(result[3 + 32 * 32 + stage].argv, " "), "cp $f $f.bak" + std::to_string(32 + stage));
    }
    EXPECT_EQ(copies.used, resources::MAX_LOOP_COPIES);
    EXPECT_TRUE(copies.spent);

    // The allowance is the line's: a later reading of the same line that
    // finds it spent unrolls nothing, not even a loop head.
    EXPECT_EQ(resources::loop_var_stages(resources::stages("for g in a b; do rm $g; done"), nullptr, &copies).size(),
              3u);
    EXPECT_EQ(support::join(resources::loop_var_stages(resources::stages("for g in a b"), nullptr, &copies)[0].argv, " "),
              "for g in a b");

    // Copies up to the bound leave room for a later reading. A stage that
    // needs more than is left spends the allowance, and every later stage
    // stays as written, even one whose copies would still fit.
    resources::LoopCopies partial{resources::MAX_LOOP_COPIES - 3, false};
    EXPECT_EQ(resources::loop_var_stages(resources::stages("for f in a b; do rm $f; done"), nullptr, &partial).size(),
              4u);
    EXPECT_EQ(partial.used, resources::MAX_LOOP_COPIES - 1);
    EXPECT_FALSE(partial.spent);
    Strings refused;
    for (const resources::Stage& stage : resources::loop_var_stages(
             resources::stages("for f in a b; do rm $f; done; for g in c; do rm $g; done"), nullptr, &partial)) {
        refused.push_back(support::join(stage.argv, " "));
    }
    EXPECT_EQ(refused, (Strings{"for f in", "do rm $f", "done", "for g in c", "do rm $g", "done"}));
    EXPECT_TRUE(partial.spent);
}

TEST(LoopVarStages, ReportsTheOriginOfEachStageAndLeavesTheInputAlone) {
    const auto input = resources::stages("for f in a b; do rm $f; done");
    const auto before = input;
    std::vector<std::size_t> origin;
    const auto result = resources::loop_var_stages(input, &origin);
    EXPECT_EQ(origin, (std::vector<std::size_t>{0, 1, 1, 2}));
    EXPECT_EQ(result.size(), 4u);
    EXPECT_EQ(input, before);
}

}  // namespace
