#include "quelt_local/rules/rules_edits.h"

#include <gtest/gtest.h>

#include <string>

#include "quelt_local/call/hook_call.h"
#include "support/json.h"

namespace {

using namespace quelt_local::rules;
using support::Json;

quelt_local::hook::HookCall edit_call(std::string tool, const std::string& input) {
    quelt_local::hook::HookCall call("claude", "PreToolUse", "pre", "s", "/w");
    call.tool = std::move(tool);
    call.tool_input = support::parse_json(input);
    return call;
}

const FutureText OPAQUE = FutureText::opaque();
FutureText text(std::string value) { return FutureText::text(std::move(value)); }

TEST(RulesEditResult, FileTools) {
    const std::string current = "a b a";
    const struct {
        std::string tool;
        std::string input;
        FutureText expected;
    } cases[] = {
        {"Write", R"({"content": "new"})", text("new")},
        {"Write", R"({"content": ""})", text("")},
        {"Write", R"({"content": 5})", OPAQUE},
        {"Write", R"({})", OPAQUE},
        {"Write", R"("not an object")", OPAQUE},
        {"Edit", R"({"old_string": "a", "new_string": "x"})", text("x b a")},
        {"Edit", R"({"old_string": "a", "new_string": "x", "replace_all": true})", text("x b x")},
        {"Edit", R"({"old_string": "a", "new_string": "x", "replace_all": "yes"})", text("x b x")},
        {"Edit", R"({"old_string": "", "new_string": "x"})", text(current)},
        {"Edit", R"({"old_string": "zz", "new_string": "x"})", text(current)},
        {"Edit", R"({"old_string": "b", "new_string": null})", text("a  a")},
        {"Edit", R"({"old_string": "b", "new_string": 7})", text("a 7 a")},
        {"MultiEdit", R"({"edits": [{"old_string": "b", "new_string": "c"}, {"old_string": "c", "new_string": "d"}]})",
         text("a d a")},
        {"MultiEdit", R"({"edits": [{"old_string": "q", "new_string": "c"}, {"old_string": "a", "new_string": "e"}]})",
         text("e b a")},
        {"MultiEdit", R"({"edits": ["b"]})", OPAQUE},
        {"MultiEdit", R"({"edits": {}})", OPAQUE},
        {"Bash", R"({"command": "echo x > f"})", OPAQUE},
        {"PowerShell", R"({"command": "Set-Content f x"})", OPAQUE},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(edit_result(edit_call(test.tool, test.input), "/w/f", current), test.expected)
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
        {"*** Begin Patch\n*** Update File: src/x.py\n@@\n-a\n+b\n*** End Patch", text(current)},
        {"*** Delete File: .codex/hooks.json", FutureText::deleted()},
        {"*** Add File: ./.codex/hooks.json\n+{\nnot added\n+}", text("{\n}\n")},
        {"*** Add File: ../.codex/hooks.json\nnothing", text("\n")},
        {"*** Update File: .codex/hooks.json\n*** Move to: other.json\n@@\n-one\n+1", OPAQUE},
        {"*** Update File: other.json\n*** Move to: /home/ann/.codex/hooks.json", OPAQUE},
        {"*** Update File: .CODEX\\Hooks.json\n@@\n-two\n+2", text("one\n2\nthree\n")},
        {"*** Update File: hooks.json\n@@\n-two\n+2\n@@\n-2\n+II", text("one\nII\nthree\n")},
        {"*** Update File: .codex/hooks.json\n@@\n-four\n+4", OPAQUE},
        {"*** Update File: .codex/hooks.json\n@@ a\n one\n\n-x", OPAQUE},
        {"*** Update File: .codex/hooks.json\n@@\n+zero", text("zeroone\ntwo\nthree\n")},
        {"*** Rename File: .codex/hooks.json", OPAQUE},
        {"*** Update File: x/.codex/hooks.json\n@@\n-one\n+1", text(current)},
        {"*** Update File: codex/hooks.json\n@@\n-one\n+1", text(current)},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(patch_result(test.patch, path, current), test.expected) << test.patch;
    }
    // The first of command, input and patch that is not empty; a file that does not exist is empty.
    const auto call = edit_call("apply_patch", R"({"command": "", "input": "*** Update File: f\n@@\n+x\n"})");
    EXPECT_EQ(edit_result(call, "/w/f", ""), text("x"));
    EXPECT_EQ(patch_result("*** Update File: f\n@@\n-a\n+b", "/w/f", ""), OPAQUE);
}

TEST(RulesEditResult, ReplaceText) {
    EXPECT_EQ(replace_text("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replace_text("aaa", "aa", "b", true), "ba");
    EXPECT_EQ(replace_text("abab", "ab", "x", true), "xx");
    EXPECT_EQ(replace_text("abc", "", "x", true), "abc");
}

}  // namespace
