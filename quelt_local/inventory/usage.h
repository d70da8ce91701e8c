#pragma once
// What the local log tells the inventory: the project folders the agents
// worked in lately, since when and how lately agents and their MCP servers were
// used (an incremental scan of the action rows, remembered in the meta table),
// and the MCP tool names that several servers answered.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_fwd.h"

namespace quelt_local::store {
class Store;
}  // namespace quelt_local::store

namespace quelt_local::inventory {

// Days of sessions that give project folders (and of calls that give shadowed tools).
inline constexpr int PROJECT_DAYS = 30;
// The most project folders given.
inline constexpr std::size_t MAX_PROJECTS = 50;
// The agents whose MCP tool names read mcp__<server>__<tool>.
inline constexpr std::string_view MCP_NAMED[] = {"claude", "codex"};
// The most agent and server pairs the usage memo keeps.
inline constexpr std::size_t MAX_USED = 500;
// The most action rows one usage scan reads.
inline constexpr std::int64_t USED_BATCH = 20000;
// Meta keys of the local log.
inline constexpr std::string_view WATCH_START_KEY = "usage_watch_start";
inline constexpr std::string_view USED_MEMO_KEY = "inventory_mcp_used";

// The root of the git repository holding the working folder `cwd` (looked for
// in the folder and its 11 nearest ancestors, never at or above the home
// folder), else the folder itself; none for a missing folder or the home folder.
std::optional<std::string> project_root(std::string_view cwd);

// Repository roots of the sessions active in the last PROJECT_DAYS days,
// most recent first, without repeats, at most MAX_PROJECTS; none without a log.
std::vector<std::string> projects(store::Store* store, double now);

// The UTC calendar date of a time: YYYY-MM-DD.
std::string day(double time);

// A configured server name as the agents' tool names carry it: every character
// but an ASCII letter, digit, "_" and "-" becomes "_".
std::string tool_server(std::string_view name);

// The meta value `key` as a JSON object (empty when absent, empty or no object).
support::Json meta_json(store::Store& store, std::string_view key);

// When usage watching began (stored at the first call); none without a log or
// on any failure.
std::optional<double> watch_start(store::Store* store, double now);

// Pair key (agent "|" server) → the latest time one of the server's tools was
// called by the agent, counted over the action rows added since the last call
// (at most USED_BATCH of them per call).
std::vector<std::pair<std::string, double>> mcp_used(store::Store* store);

// The time of the agent's latest recorded hook call (the hook health reader's
// last_call); tests put another source in its place.
using LastCallSource = std::function<std::optional<double>(store::Store& store, std::string_view agent)>;
LastCallSource& last_call_source();

// Adds the days `watch_since` and `last_used` to the agent records whose hooks
// work and to the servers of Claude Code and Codex defined while they do.
void usage(store::Store* store, std::vector<support::Json>& agents, std::vector<support::Json>& servers, double now);

// Tool names called under more than one MCP server in the last PROJECT_DAYS
// days: {tool, servers} in tool name order, at most MAX_SHADOWED.
support::Json shadowed(store::Store* store, double now);

}  // namespace quelt_local::inventory
