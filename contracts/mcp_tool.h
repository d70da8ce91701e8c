#pragma once
// The names agents give MCP tools: "mcp__", the server, "__", the tool. A
// plugin's server is written plugin_<plugin>_<server>.

#include <string>
#include <string_view>
#include <utility>

namespace contracts {

// Server and tool of an MCP tool name (mcp__SERVER__TOOL): the text cut at its
// first two "__"; the tool keeps any further "__"; a plugin's server counts as
// the part after its plugin prefix. A name without "__" is all server.
std::pair<std::string, std::string> split_mcp(std::string_view tool);

// The plugin name of a plugin's MCP tool (mcp__plugin_PLUGIN_SERVER__TOOL), or "".
std::string mcp_plugin(std::string_view tool);

}  // namespace contracts
