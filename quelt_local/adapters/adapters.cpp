// Placeholder bodies until the tool-call layer lands.
#include "quelt_local/adapters/adapters.h"

#include "support/json.h"

namespace quelt_local::adapters {

std::string s(const support::Json* value) { return value && value->is_string() ? value->get<std::string>() : ""; }
std::string s(const support::Json& value) { return s(&value); }
std::string command_text(const support::Json* value) { return s(value); }
std::pair<std::string, std::string> split_mcp(std::string_view tool) { return {std::string(tool), ""}; }
std::string mcp_plugin(std::string_view) { return ""; }
std::vector<resources::Action> tool_actions(std::string_view, const support::Json*, const resources::Context&) {
    return {};
}
std::string summary(std::string_view tool, const support::Json*) { return std::string(tool); }
bool response_failed(const support::Json*) { return false; }
std::string dumps(const support::Json& value) { return support::dump_json_compact(value); }

}  // namespace quelt_local::adapters
