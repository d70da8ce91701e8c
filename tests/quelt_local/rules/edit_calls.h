#pragma once
// Tool calls about to run in /repo and their file actions, for the tests of
// the test-file, tampering and flag checks.

#include <string>

#include "quelt_local/call/hook_call.h"
#include "support/json.h"

namespace quelt_local::rules_testing {

inline hook::HookCall edit_call(std::string tool, support::Json input, std::string command = "") {
    hook::HookCall call("claude", "PreToolUse", "pre", "s1", "/repo");
    call.tool = std::move(tool);
    call.tool_input = std::move(input);
    call.command = std::move(command);
    return call;
}

inline resources::Action written(std::string path, std::string verb = "write", std::string kind = "file") {
    return resources::Action(std::move(kind), "file://h" + path, std::move(verb), "", path);
}

}  // namespace quelt_local::rules_testing
