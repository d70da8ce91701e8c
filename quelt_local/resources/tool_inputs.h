#pragma once
// Actions of the non-shell tool calls: a file tool's path, a web search, an
// apply_patch text and an MCP tool call.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/resources/model.h"
#include "support/json_fwd.h"

namespace quelt_local::resources {

// One file action for the path (none when the path is empty).
std::vector<Action> path_actions(std::string_view path, std::string_view verb, const Context& context,
                                 std::string_view native);

// The web-search action.
Action search_action(std::string_view native);

// The file actions of an apply_patch text's marker lines, in order.
std::vector<Action> apply_patch_actions(std::string_view patch, const Context& context);

// The command with every apply_patch heredoc cut out, and the file actions of
// their patch texts.
std::pair<std::string, std::vector<Action>> shell_patches(std::string_view command, const Context& context);

// The action of one MCP tool call; `args` may be null (absent).
Action mcp_action(std::string_view server, std::string_view tool, const support::Json* args = nullptr);

}  // namespace quelt_local::resources
