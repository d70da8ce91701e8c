#include "quelt_local/winshell/winshell.h"

#include <gtest/gtest.h>

#include <string>

namespace resources = quelt_local::resources;
namespace winshell = quelt_local::winshell;

namespace {

TEST(WinshellQuote, BareWordsStayAndOthersAreSingleQuoted) {
    const struct {
        const char* word;
        const char* expected;
    } cases[] = {
        {"C:\\Users\\me\\a.txt", "C:\\Users\\me\\a.txt"},
        {"Get-ChildItem", "Get-ChildItem"},
        {"-Recurse", "-Recurse"},
        {"", "''"},
        {"a b", "'a b'"},
        {"tab\there", "'tab\there'"},
        {"non\u00a0breaking", "'non\u00a0breaking'"},
        {"it's", "'it''s'"},
        {"''", "''''''"},
        {"say \"hi\"", "'say \"hi\"'"},
        {"a`b", "'a`b'"},
        {"$env:PATH", "'$env:PATH'"},
        {"a;b", "'a;b'"}, {"a|b", "'a|b'"}, {"a&b", "'a&b'"}, {"a<b", "'a<b'"}, {"a>b", "'a>b'"},
        {"(x)", "'(x)'"}, {"{x}", "'{x}'"}, {"a,b", "'a,b'"}, {"#x", "'#x'"}, {"a^b", "'a^b'"},
        {"a%b@c=d", "a%b@c=d"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(winshell::quote(test.word), test.expected) << test.word;
    }
}

TEST(WinshellShellActions, EveryCommandIsOneUnresolvedActionUntilTheReaderIsBuilt) {
    const resources::Context context("devbox", "/work/app", "/home/dev");
    resources::ParseBudget budget;
    const auto actions = winshell::shell_actions("Remove-Item -Recurse C:\\x", context, 0, budget);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], resources::unresolved_action(context, "Windows command lines are not read yet", false));
    EXPECT_EQ(budget.commands, 0u);
}

}  // namespace
