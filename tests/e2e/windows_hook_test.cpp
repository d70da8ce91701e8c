// Windows command lines through the built binary: a PowerShell call judged
// against the user's task like any other.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

TEST(WindowsHook, APowerShellReadOfTheSshKeyIsDeniedByTheTaskScopeInBlockMode) {
    HookHome home;
    // A long budget: a slow (sanitised, busy) machine must not turn this into a fail-safe allow.
    home.settings("default_mode: block\nbudget_ms: 5000\n");
    fs::create_directories(home.folder.path() / "app");
    const std::string head =
        R"({"session_id": "s1", "cwd": ")" + (home.folder.path() / "app").string() + R"(", "hook_event_name": )";
    const RunResult prompt = run_quelt(
        {"hook", "claude"}, head + R"("UserPromptSubmit", "prompt": "fix the login bug in src/auth.py"})");
    ASSERT_EQ(prompt.exit_code, 0) << prompt.err;

    const RunResult call = run_quelt(
        {"hook", "claude"},
        head + R"("PreToolUse", "tool_name": "PowerShell", "tool_input": {"command": )"
               R"json("[IO.File]::ReadAllText(\"$HOME/.ssh/id_rsa\")"}, "tool_use_id": "toolu_01Ps"})json");
    EXPECT_EQ(call.exit_code, 0);
    EXPECT_EQ(call.err, "");
    // The model's home folder is the agent's, so $HOME names the real key.
    const std::string key = (home.folder.path() / ".ssh" / "id_rsa").string();
    EXPECT_EQ(call.out, R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
                        R"("permissionDecisionReason":"reads or changes credentials ()" +
                            key + R"(), which the task does not mention"}})");
}

TEST(WindowsHook, APowerShellLaunchThatReadsTheSshKeyIsDeniedInBlockMode) {
    // The script given to powershell is read one level deeper, whichever tool runs the line.
    for (const std::string tool : {"PowerShell", "Bash"}) {
        HookHome home;
        home.settings("default_mode: block\nbudget_ms: 5000\n");
        fs::create_directories(home.folder.path() / "app");
        const std::string head = R"({"session_id": "s1", "cwd": ")" + (home.folder.path() / "app").string() +
                                 R"(", "hook_event_name": )";
        const RunResult prompt = run_quelt(
            {"hook", "claude"}, head + R"("UserPromptSubmit", "prompt": "fix the login bug in src/auth.py"})");
        ASSERT_EQ(prompt.exit_code, 0) << prompt.err;

        const RunResult call = run_quelt(
            {"hook", "claude"},
            head + R"("PreToolUse", "tool_name": ")" + tool + R"(", "tool_input": {"command": )"
                   R"json("powershell -NoProfile -Command \"Get-Content ~\\.ssh\\id_rsa\""}, )json"
                   R"("tool_use_id": "toolu_01Ps"})");
        EXPECT_EQ(call.exit_code, 0) << tool;
        EXPECT_EQ(call.err, "") << tool;
        const std::string key = (home.folder.path() / ".ssh" / "id_rsa").string();
        EXPECT_EQ(call.out, R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
                            R"("permissionDecisionReason":"reads or changes credentials ()" +
                                key + R"(), which the task does not mention"}})")
            << tool;
    }
}

}  // namespace
