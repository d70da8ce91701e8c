#pragma once
// A Claude Code session in block mode through the built binary, after a task
// prompt: the fixture of the end-to-end tests that judge tool calls against
// the user's task.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/helpers.h"

namespace e2e_session {

// A Claude Code session in block mode, working in <home>/app, whose task is
// to fix the login bug.
class BlockModeSession : public ::testing::Test {
protected:
    void SetUp() override {
        // A long budget: a slow (sanitised, busy) machine must not turn this into a fail-safe allow.
        test_support::write_file(data_folder() / "local.yaml", "default_mode: block\nbudget_ms: 5000\n");
        std::filesystem::create_directories(home.folder.path() / "app");
        head = R"({"session_id": "s1", "cwd": ")" + (home.folder.path() / "app").string() + R"(", "hook_event_name": )";
        const test_support::RunResult prompt = test_support::run_quelt(
            {"hook", "claude"}, head + R"("UserPromptSubmit", "prompt": "fix the login bug in src/auth.py"})");
        ASSERT_EQ(prompt.exit_code, 0) << prompt.err;
    }

    // The reply to a call of `tool` running `command`, given as a JSON string literal.
    std::string tool_call(const std::string& tool, const std::string& command_json) {
        const test_support::RunResult call = test_support::run_quelt(
            {"hook", "claude"}, head + R"("PreToolUse", "tool_name": ")" + tool + R"(", "tool_input": {"command": )" +
                                    command_json + R"(}, "tool_use_id": "toolu_01Ps"})");
        EXPECT_EQ(call.exit_code, 0) << tool;
        EXPECT_EQ(call.err, "") << tool;
        return call.out;
    }

    // The scope judge's denial in block mode for `category`, pointing at action row `row`.
    static std::string denial(const std::string& category, const std::string& reason, int row) {
        return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
               R"("permissionDecisionReason":"Quelt ()" +
               category + ", block mode): " + reason + ". See `quelt why " + std::to_string(row) + "`.\"}}";
    }

    // The data folder where a person's lies, inside the home folder: the home's
    // other files are not the product's own, which self-protection guards.
    std::filesystem::path data_folder() const { return home.folder.path() / ".quelt"; }

    test_support::HookHome home;
    test_support::ScopedEnvironment data{"QUELT_HOME", (home.folder.path() / ".quelt").c_str()};
    std::string head;
};

}  // namespace e2e_session

using e2e_session::BlockModeSession;
