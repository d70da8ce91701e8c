// Placeholder bodies until the tool-input readers land.
#include "quelt_local/resources/tool_inputs.h"

namespace quelt_local::resources {

std::vector<Action> path_actions(std::string_view, std::string_view, const Context&, std::string_view) { return {}; }

Action search_action(std::string_view) { return Action{}; }

std::vector<Action> apply_patch_actions(std::string_view, const Context&) { return {}; }

std::pair<std::string, std::vector<Action>> shell_patches(std::string_view command, const Context&) {
    return {std::string(command), {}};
}

Action mcp_action(std::string_view, std::string_view, const support::Json*) { return Action{}; }

}  // namespace quelt_local::resources
