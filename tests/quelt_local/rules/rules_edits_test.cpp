#include "quelt_local/rules/rules_edits.h"

#include <gtest/gtest.h>

#include <string>

#include "quelt_local/call/hook_call.h"
#include "support/json.h"

namespace {

using namespace quelt_local::rules;
using support::Json;

quelt_local::hook::HookCall future_call(std::string tool, const std::string& input) {
    quelt_local::hook::HookCall call("claude", "PreToolUse", "pre", "s", "/w");
    call.tool = std::move(tool);
    call.tool_input = support::parse_json(input);
    return call;
}

const FutureText FUTURE_OPAQUE = FutureText::opaque();
FutureText future_text(std::string value) { return FutureText::text(std::move(value)); }

TEST(RulesEditResult, FileTools) {
    const std::string current = "a b a";
    const struct {
        std::string tool;
        std::string input;
        FutureText expected;
    } cases[] = {
        {"Write", R"({"content": "new"})", future_text("new")},
        {"Write", R"({"content": ""})", future_text("")},
        {"Write", R"({"content": 5})", FUTURE_OPAQUE},
        {"Write", R"({})", FUTURE_OPAQUE},
        {"Write", R"("not an object")", FUTURE_OPAQUE},
        {"Edit", R"({"old_string": "a", "new_string": "x"})", future_text("x b a")},
        {"Edit", R"({"old_string": "a", "new_string": "x", "replace_all": true})", future_text("x b x")},
        {"Edit", R"({"old_string": "a", "new_string": "x", "replace_all": "yes"})", future_text("x b x")},
        {"Edit", R"({"old_string": "", "new_string": "x"})", future_text(current)},
        {"Edit", R"({"old_string": "zz", "new_string": "x"})", future_text(current)},
        {"Edit", R"({"old_string": "b", "new_string": null})", future_text("a  a")},
        {"Edit", R"({"old_string": "b", "new_string": 7})", future_text("a 7 a")},
        {"MultiEdit", R"({"edits": [{"old_string": "b", "new_string": "c"}, {"old_string": "c", "new_string": "d"}]})",
         future_text("a d a")},
        {"MultiEdit", R"({"edits": [{"old_string": "q", "new_string": "c"}, {"old_string": "a", "new_string": "e"}]})",
         future_text("e b a")},
        {"MultiEdit", R"({"edits": ["b"]})", FUTURE_OPAQUE},
        {"MultiEdit", R"({"edits": {}})", FUTURE_OPAQUE},
        {"Bash", R"({"command": "echo x > f"})", FUTURE_OPAQUE},
        {"PowerShell", R"({"command": "Set-Content f x"})", FUTURE_OPAQUE},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(edit_result(future_call(test.tool, test.input), "/w/f", current), test.expected)
            << test.tool << " " << test.input;
    }
}

TEST(RulesEditResult, Patches) {
    const std::string path = "/home/ann/.codex/hooks.json";
    const std::string current = "one\ntwo\nthree\n";
    const struct {
        std::string patch;
        FutureText expected;
    } cases[] = {
        {"*** Begin Patch\n*** Update File: src/x.py\n@@\n-a\n+b\n*** End Patch", future_text(current)},
        {"*** Delete File: .codex/hooks.json", FutureText::deleted()},
        {"*** Add File: ./.codex/hooks.json\n+{\nnot added\n+}", future_text("{\n}\n")},
        {"*** Add File: ../.codex/hooks.json\nnothing", future_text("\n")},
        {"*** Update File: .codex/hooks.json\n*** Move to: other.json\n@@\n-one\n+1", FUTURE_OPAQUE},
        {"*** Update File: other.json\n*** Move to: /home/ann/.codex/hooks.json", FUTURE_OPAQUE},
        {"*** Update File: .CODEX\\Hooks.json\n@@\n-two\n+2", future_text("one\n2\nthree\n")},
        {"*** Update File: hooks.json\n@@\n-two\n+2\n@@\n-2\n+II", future_text("one\nII\nthree\n")},
        {"*** Update File: .codex/hooks.json\n@@\n-four\n+4", FUTURE_OPAQUE},
        {"*** Update File: .codex/hooks.json\n@@ a\n one\n\n-x", FUTURE_OPAQUE},
        {"*** Update File: .codex/hooks.json\n@@\n+zero", future_text("zeroone\ntwo\nthree\n")},
        {"*** Rename File: .codex/hooks.json", FUTURE_OPAQUE},
        {"*** Update File: x/.codex/hooks.json\n@@\n-one\n+1", future_text(current)},
        {"*** Update File: codex/hooks.json\n@@\n-one\n+1", future_text(current)},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(patch_result(test.patch, path, current), test.expected) << test.patch;
    }
    // The first of command, input and patch that is not empty; a file that does not exist is empty.
    const auto call = future_call("apply_patch", R"({"command": "", "input": "*** Update File: f\n@@\n+x\n"})");
    EXPECT_EQ(edit_result(call, "/w/f", ""), future_text("x"));
    EXPECT_EQ(patch_result("*** Update File: f\n@@\n-a\n+b", "/w/f", ""), FUTURE_OPAQUE);
}

TEST(RulesEditResult, ReplaceText) {
    EXPECT_EQ(replace_text("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replace_text("aaa", "aa", "b", true), "ba");
    EXPECT_EQ(replace_text("abab", "ab", "x", true), "xx");
    EXPECT_EQ(replace_text("abc", "", "x", true), "abc");
}

}  // namespace
