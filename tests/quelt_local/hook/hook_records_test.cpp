#include <gtest/gtest.h>

#include "quelt_local/hook/hook.h"
#include "support/json.h"

namespace quelt_local::hook {
namespace {

TEST(HookRecords, NewCallStartsWithTheFixedWorkingValues) {
    HookCall call("claude", "PreToolUse", std::string(PRE), "s1", "/w");
    EXPECT_EQ(call.result, "unknown");
    EXPECT_EQ(call.prompt_origin, "unknown");
    EXPECT_EQ(call.permission_mode, "");
    EXPECT_EQ(call.unchecked, "");
    EXPECT_FALSE(call.tool_error.has_value());
    EXPECT_FALSE(call.tool_input.has_value());
}

TEST(HookRecords, DefaultListsAreNeverShared) {
    HookCall first("claude", "PreToolUse", std::string(PRE), "s1", "/w");
    HookCall second("claude", "PreToolUse", std::string(PRE), "s1", "/w");
    first.roots.push_back("/w");
    first.actions.emplace_back("file", "file://h/w", "read");
    EXPECT_TRUE(second.roots.empty());
    EXPECT_TRUE(second.actions.empty());
}

TEST(HookRecords, WorkingAttributesTakeNoPartInEqualityOrPrinting) {
    HookCall first("codex", "PreToolUse", std::string(PRE), "s1", "/w");
    HookCall second = first;
    second.unchecked = "input too large";
    second.tool_error = support::parse_json(R"({"error": "x"})");
    second.prompt_origin = "human";
    second.permission_mode = "plan";
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.repr(), second.repr());
    second.tool_input = support::parse_json(R"({"command": "ls"})");
    EXPECT_NE(first, second);
}

TEST(HookRecords, PrintedFormListsTheDeclaredFieldsInOrder) {
    HookCall call("cursor", "beforeShellExecution", std::string(PRE), "c1", "");
    call.tool_input = support::parse_json(R"({"command": "ls"})");
    EXPECT_EQ(call.repr(),
              "HookCall(agent='cursor', hook='beforeShellExecution', kind='pre', session='c1', cwd='', tool='', "
              "prompt=None, command='', actions=[], result='unknown', roots=[], tool_input={'command': 'ls'}, "
              "request_id=None, subagent='', subagent_type='', response=None, content='')");
}

TEST(HookRecords, EmptyOutcomeIsAPlainAllow) {
    Outcome outcome;
    EXPECT_EQ(outcome.repr(), "Outcome(decision='allow', reason='', action_id=None, failsafe=False, strict_ask=False, "
                              "strict_by='')");
    EXPECT_EQ(outcome, Outcome{});
}

}  // namespace
}  // namespace quelt_local::hook
