#pragma once
// The MCP server entries of an agent's configuration document, and how risky
// the way the agent reaches or starts each one is: a remote address, a program
// or a script from the repository, or a package fetched from a registry at
// whatever version is newest each time the agent starts it.

#include <optional>
#include <string>
#include <vector>

#include "support/json_fwd.h"

namespace support {
class Regex;
}

namespace quelt_local::rules {

// One MCP server entry: its name and its configuration, a value inside the
// document it was listed from (which must outlive it).
struct McpServer {
    std::string name;
    const support::Json* config = nullptr;
};

// The MCP server entries of a document, in the order of their names' first
// appearance: every member of "mcpServers", then each member of "servers"
// whose value is an object with a "command" or "url" key. A name listed twice
// keeps its first place and takes its later configuration. A document that is
// not an object has none.
std::vector<McpServer> mcp_servers(const support::Json& document);

// The most characters of a word or address quoted in a launch risk.
inline constexpr std::size_t MCP_QUOTE_MAX = 80;

// The launch risk of one entry's configuration as a short clause, such as
// "connects to a remote MCP server (https://...)", or none. A configuration
// that is not an object, or whose "args" is not a list, is read as having no
// arguments; elements of "args" that are not texts are skipped.
std::optional<std::string> mcp_launch_risk(const support::Json& config);

// The fixed expressions of the launch-risk test, for a test that compiles them all.
std::vector<const support::Regex*> mcp_patterns();

}  // namespace quelt_local::rules
