#pragma once
// MCP server discovery: the servers that the configuration files of the eight
// coding agents define (Claude Code, Codex, Cursor, Copilot in VS Code,
// Copilot CLI, Windsurf, Gemini CLI, Claude Desktop) at user, local, managed
// and project level, each as a privacy-safe record. Files are only read. A
// missing file or a malformed value costs nothing else; an unreadable file or
// a definition that cannot be made into a record costs only that file or that
// server and adds one line to the caller's error list.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/inventory/server_record.h"
#include "support/json_fwd.h"

namespace quelt_local::inventory {

// Where Claude Code's managed MCP file may be, in the order they are read.
// The Windows location is relative off Windows (under the working folder),
// so it is read there only on Windows.
inline constexpr std::array<std::string_view, 3> MANAGED_CLAUDE = {
    "/Library/Application Support/ClaudeCode/managed-mcp.json",
    "/etc/claude-code/managed-mcp.json",
    "C:/Program Files/ClaudeCode/managed-mcp.json",
};

// Only this many of the project entries of Claude Code's user file are looked at.
inline constexpr std::size_t MAX_CLAUDE_PROJECTS = 200;

// Every MCP server record of this computer, in the order the files and their
// servers are read, for the project folders `projects` (each read once, in
// order). `key` is the key of the keyed identifiers. Unreadable files add
// "<file>: <name>: <failure word>" to `errors`, and definitions that cannot
// be made into records "<source>: a server could not be read (<failure>)".
std::vector<ServerRecord> collect_servers(std::string_view key, const std::vector<std::string>& projects,
                                          std::vector<std::string>& errors);

// The servers of a parsed file: its member `key` when that is an object, with
// only the entries whose definition is an object, in the file's order.
support::Json servers_of(const support::Json* data, std::string_view key = "mcpServers");

// VS Code's user-level MCP file, in the APPDATA folder.
std::filesystem::path vscode_user_mcp();

// The user-level MCP file of the "devin" configuration folder (Windsurf's),
// under XDG_CONFIG_HOME, else the home folder's ".config".
std::filesystem::path devin_mcp();

// Whether Codex's user configuration marks the project folder, written as the
// platform writes it, as trusted.
bool codex_trusted(const support::Json* configuration, const std::string& project);

// Whether a definition switches its server off ("disabled" true or "enabled" false).
bool is_disabled(const support::Json& server);

}  // namespace quelt_local::inventory
