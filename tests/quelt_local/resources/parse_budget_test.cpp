/*
 * Checks the limits on how much nested shell one reading may take in. take counts the command and
 * its characters, and returns false with a reason in exceeded once a limit is passed. BudgetScope
 * holds one budget per thread, which inner scopes and StageBudget share, so nesting cannot start
 * the count afresh.
 */
#include "quelt_local/resources/parse_budget.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace quelt_local::resources {
namespace {

TEST(ParseBudget, EmptyTextCountsOneCommandAndNoCharacters) {
    ParseBudget budget;
    EXPECT_TRUE(budget.take(""));
    EXPECT_EQ(budget.commands, 1U);
    EXPECT_EQ(budget.chars, 0U);
    EXPECT_EQ(budget.exceeded, "");
}

TEST(ParseBudget, SixtyFifthCommandIsRefused) {
    ParseBudget budget;
    for (int index = 0; index < 64; ++index) EXPECT_TRUE(budget.take("ls")) << index;
    EXPECT_FALSE(budget.take("ls"));
    EXPECT_EQ(budget.exceeded, "more than 64 nested commands");
    EXPECT_EQ(nested_refusal(budget), "too much nested shell to read (more than 64 nested commands)");
}

TEST(ParseBudget, CharacterLimitIsStrictAndCountsCodePoints) {
    ParseBudget budget;
    // Exactly 65536 characters still pass; the next one tips the budget over.
    EXPECT_TRUE(budget.take(std::string(65536, 'a')));
    EXPECT_FALSE(budget.take("x"));
    EXPECT_EQ(budget.exceeded, "more than 65536 characters of nested commands");

    ParseBudget at_once;
    EXPECT_FALSE(at_once.take(std::string(65537, 'a')));
    // The refused command is counted all the same.
    EXPECT_EQ(at_once.commands, 1U);

    // Two-byte characters count once each.
    ParseBudget wide;
    // This text is 131072 bytes long, so counting bytes would refuse it.
    std::string text;
    for (int index = 0; index < 65536; ++index) text += "\u00e9";
    EXPECT_TRUE(wide.take(text));
    EXPECT_EQ(wide.chars, 65536U);
}

TEST(ParseBudget, CommandReasonWinsAndSpentBudgetIsNotChargedAgain) {
    ParseBudget budget;
    for (int index = 0; index < 64; ++index) budget.take("");
    // This call breaks both limits at once, and the command limit is the one reported.
    EXPECT_FALSE(budget.take(std::string(65537, 'a')));
    EXPECT_EQ(budget.exceeded, "more than 64 nested commands");

    ParseBudget chars_first;
    EXPECT_FALSE(chars_first.take(std::string(65537, 'a')));
    EXPECT_EQ(chars_first.exceeded, "more than 65536 characters of nested commands");
    // charge looks at exceeded first and leaves a spent budget alone. take keeps counting: 70 more
    // calls bring commands to 71, past 64, and the reason changes.
    EXPECT_FALSE(charge(chars_first, "ls"));
    EXPECT_EQ(chars_first.commands, 1U);  // refused before the charge
    for (int index = 0; index < 70; ++index) chars_first.take("");
    EXPECT_EQ(chars_first.exceeded, "more than 64 nested commands");
}

TEST(ParseBudget, OutermostScopeOwnsTheHolderAndEmptiesItOnEveryExit) {
    EXPECT_EQ(active_budget(), nullptr);
    {
        BudgetScope outer;
        EXPECT_TRUE(outer.outermost());
        EXPECT_EQ(active_budget(), &outer.budget());
        {
            BudgetScope inner;
            EXPECT_FALSE(inner.outermost());
            EXPECT_EQ(&inner.budget(), &outer.budget());
            StageBudget stage;
            EXPECT_EQ(&stage.budget(), &outer.budget());
        }
        EXPECT_EQ(active_budget(), &outer.budget());
    }
    EXPECT_EQ(active_budget(), nullptr);

    // The throw leaves the scope by unwinding, so the holder must be emptied by the destructor.
    EXPECT_THROW(
        {
            BudgetScope scope;
            scope.budget().take("x");
            throw std::runtime_error("walker failed");
        },
        std::runtime_error);
    EXPECT_EQ(active_budget(), nullptr);

    // The command taken before the throw must not carry over into a new scope.
    BudgetScope next;
    EXPECT_EQ(next.budget().commands, 0U);
}

TEST(ParseBudget, StageBudgetOutsideAReadingIsFreshAndNotHeld) {
    StageBudget stage;
    EXPECT_EQ(active_budget(), nullptr);
    EXPECT_EQ(stage.budget().commands, 0U);
}

TEST(ParseBudget, EachThreadHasItsOwnHolder) {
    BudgetScope scope;
    // Starts non-null, so the final check fails unless the thread really stored a null. join comes
    // before the read, which keeps the two threads from racing.
    ParseBudget* seen = &scope.budget();
    std::thread other([&] { seen = active_budget(); });
    other.join();
    EXPECT_EQ(seen, nullptr);
}

}  // namespace
}  // namespace quelt_local::resources
