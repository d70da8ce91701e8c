#pragma once
// The doctor's notes on coding agents and MCP servers: installed agents the
// program cannot guard, enabled servers worth a look, and MCP configuration
// files that could not be read.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_fwd.h"

namespace quelt_local::store {
class Store;
}  // namespace quelt_local::store

namespace quelt_local::inventory {

// The display name of each agent.
struct AgentName {
    std::string_view agent;
    std::string_view name;
};
inline constexpr AgentName AGENT_NAMES[] = {
    {"claude", "Claude Code"},     {"codex", "Codex"},
    {"cursor", "Cursor"},          {"vscode-copilot", "GitHub Copilot in VS Code"},
    {"copilot-cli", "Copilot CLI"}, {"windsurf", "Windsurf"},
    {"gemini", "Gemini CLI"},      {"claude-desktop", "Claude Desktop"},
};
// The most flagged servers spelled out, and the most unreadable-file notes.
inline constexpr std::size_t MAX_FLAGGED_SHOWN = 5;
inline constexpr std::size_t MAX_FILE_NOTES = 3;

// Why an MCP server record is worth a look: "runs from a temporary folder",
// "unpinned package", then "plain-HTTP remote" or "remote".
std::vector<std::string> risky(const support::Json& server);

// One note: its title and its detail.
using Note = std::pair<std::string, std::string>;

// The notes, agents first, then at most one server note, then at most three
// file notes. Failures of agent detection or of the configuration reader reach
// the caller.
std::vector<Note> doctor_notes(store::Store* store = nullptr);

}  // namespace quelt_local::inventory
