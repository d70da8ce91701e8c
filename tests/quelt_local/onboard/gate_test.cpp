// The gate of the guided setup: a coding agent's shell, the terminal, and
// paths shown from the home folder.
#include <gtest/gtest.h>

#include "quelt_local/onboard/onboard.h"
#include "test_support/helpers.h"

namespace {

using quelt_local::onboard::agent_env;
using quelt_local::onboard::Environment;
using quelt_local::onboard::home_rel;
using quelt_local::onboard::refuse_reason;

// The text stops just before the variable's name, so the test appends the name and the closing
// words itself and thereby checks which variable was blamed.
const std::string AGENT_SHELL =
    "quelt setup changes Quelt itself, so it only runs when you type it in your own terminal (this looks like a "
    "coding agent's shell: ";
const std::string NO_TERMINAL =
    "quelt setup asks before it changes anything, so it needs a terminal. Run it in your terminal, or use `quelt "
    "setup --yes` for an unattended install.";

// A variable set to an empty text counts as unset, while "0" counts as set. When several are set,
// CLAUDECODE wins over CODEX_SANDBOX and CODEX_SANDBOX over CURSOR_AGENT, in whatever order a row
// lists them.
TEST(AgentEnv, NamesTheFirstVariableSetToSomething) {
    struct Case {
        Environment env;
        std::optional<std::string> named;
    };
    const Case cases[] = {
        {{{"CLAUDECODE", ""}, {"CURSOR_AGENT", "1"}}, "CURSOR_AGENT"},
        {{{"CODEX_SANDBOX", "seatbelt"}, {"CLAUDECODE", "1"}}, "CLAUDECODE"},
        {{{"CODEX_SANDBOX_NETWORK_DISABLED", "0"}}, "CODEX_SANDBOX_NETWORK_DISABLED"},
        {{{"CURSOR_AGENT", "1"}, {"CODEX_SANDBOX", "x"}}, "CODEX_SANDBOX"},
        {{{"PATH", "/bin"}, {"CLAUDECODE", ""}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(agent_env(c.env), c.named) << (c.named ? *c.named : "none");
}

TEST(AgentEnv, ReadsTheProcessEnvironmentWhenGivenNone) {
    // The other three variables are cleared first. Otherwise a test run started from a coding
    // agent's own shell could name one of them instead of CURSOR_AGENT.
    test_support::ScopedEnvironment claude("CLAUDECODE", nullptr);
    test_support::ScopedEnvironment sandbox("CODEX_SANDBOX", nullptr);
    test_support::ScopedEnvironment network("CODEX_SANDBOX_NETWORK_DISABLED", nullptr);
    test_support::ScopedEnvironment cursor("CURSOR_AGENT", "yes");
    EXPECT_EQ(agent_env(), "CURSOR_AGENT");
}

TEST(RefuseReason, AgentShellFirstThenTheTerminal) {
    // In an agent's shell it refuses whatever --yes and the terminal say.
    EXPECT_EQ(refuse_reason(Environment{{"CODEX_SANDBOX", "1"}, {"CURSOR_AGENT", "1"}}, true, true),
              AGENT_SHELL + "CODEX_SANDBOX is set).");
    // The last two arguments are --yes and whether there is a terminal. With no agent variable
    // set, either one is enough, and only the lack of both is refused.
    EXPECT_EQ(refuse_reason(Environment{}, false, true), std::nullopt);
    EXPECT_EQ(refuse_reason(Environment{}, false, false), NO_TERMINAL);
    EXPECT_EQ(refuse_reason(Environment{}, true, false), std::nullopt);
}

TEST(HomeRel, ShortensPathsUnderTheHomeFolderExactly) {
    struct Case {
        const char* home;
        const char* path;
        const char* shown;
    };
    // The home folder must be followed by a separator to match: "/home/developer" starts with
    // "/home/dev" but stays whole. The home folder itself is not shortened, letter case must
    // agree, and the path keeps its own kind of slash.
    const Case cases[] = {
        {"C:\\Users\\dev", "C:\\Users\\dev\\.codex\\config.toml", "~\\.codex\\config.toml"},
        {"C:\\Users\\dev", "C:\\Users\\dev", "C:\\Users\\dev"},
        {"C:\\Users\\dev", "C:\\Users\\developer\\notes.txt", "C:\\Users\\developer\\notes.txt"},
        {"C:\\Users\\dev", "c:\\users\\dev\\notes.txt", "c:\\users\\dev\\notes.txt"},
        {"C:\\Users\\dev", "D:\\work\\notes.txt", "D:\\work\\notes.txt"},
        {"/home/dev", "/home/dev/.claude/settings.json", "~/.claude/settings.json"},
        {"/home/dev", "/home/dev", "/home/dev"},
        {"/home/dev", "/home/developer/.claude/settings.json", "/home/developer/.claude/settings.json"},
        {"/home/dev", "/Home/dev/.claude/settings.json", "/Home/dev/.claude/settings.json"},
    };
    for (const Case& c : cases) {
        test_support::ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(home_rel(c.path), c.shown) << c.path;
    }
}

}  // namespace
