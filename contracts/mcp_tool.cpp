// MCP tool names split into server and tool.
#include "contracts/mcp_tool.h"

#include <vector>

#include "support/text.h"

namespace contracts {
namespace {

constexpr std::string_view MCP_SEPARATOR = "__";
constexpr std::string_view PLUGIN_PREFIX = "plugin_";

// The name split at "__" from the left, at most twice.
std::vector<std::string_view> mcp_pieces(std::string_view tool) {
    // Stopping after two cuts leaves any further "__" in the last piece: "mcp__db__a__b" gives
    // "mcp", "db" and "a__b". A text without "__" comes back as one piece.
    std::vector<std::string_view> pieces;
    std::string_view rest = tool;
    while (pieces.size() < 2) {
        auto at = rest.find(MCP_SEPARATOR);
        if (at == std::string_view::npos) break;
        pieces.push_back(rest.substr(0, at));
        rest.remove_prefix(at + MCP_SEPARATOR.size());
    }
    pieces.push_back(rest);
    return pieces;
}

}  // namespace

std::pair<std::string, std::string> split_mcp(std::string_view tool) {
    auto pieces = mcp_pieces(tool);
    if (pieces.size() < 2) return {std::string(tool), ""};
    std::string_view server = pieces[1];
    std::string plugin = mcp_plugin(tool);
    // For "plugin_acme_db" this drops 7 + 4 + 1 characters, the last being the "_" after the
    // plugin, and leaves "db". mcp_plugin returns a name only when something follows that "_", so
    // the server never ends up empty here.
    if (!plugin.empty()) server.remove_prefix(PLUGIN_PREFIX.size() + plugin.size() + 1);
    return {std::string(server), pieces.size() > 2 ? std::string(pieces[2]) : ""};
}

std::string mcp_plugin(std::string_view tool) {
    auto pieces = mcp_pieces(tool);
    if (pieces.size() < 2 || !support::starts_with(pieces[1], PLUGIN_PREFIX)) return "";
    std::string_view rest = pieces[1].substr(PLUGIN_PREFIX.size());
    // The first "_" ends the plugin name, so "plugin_a_b_c" is plugin "a" with server "b_c".
    auto at = rest.find('_');
    if (at == std::string_view::npos) return "";
    std::string_view plugin = rest.substr(0, at);
    std::string_view server = rest.substr(at + 1);
    if (plugin.empty() || server.empty()) return "";
    return std::string(plugin);
}

}  // namespace contracts
