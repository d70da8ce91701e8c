#pragma once
// The coding agents' JSON settings files as the agent-config guard reads them:
// a reader that takes comments and trailing commas, which files are agent
// control configurations (by name, then by place under the project or the
// home folder), and the control signals of one document: one short text per
// setting that loosens an agent's controls (a broad allow rule, bypass mode,
// hooks switched off, MCP servers, proxy and model base-URL overrides, tool
// auto-approval, each hook entry).

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace quelt_local::rules {

// The project-level control configurations (path globs), in this order.
inline constexpr std::array<std::string_view, 9> CONTROL_PROJECT = {
    ".claude/settings.json", ".claude/settings.local.json", ".claude/settings*.json",
    ".mcp.json",             ".vscode/settings.json",       ".vscode/mcp.json",
    ".vscode/tasks.json",    ".cursor/mcp.json",            ".gemini/settings.json"};

// The home-level control configurations (paths relative to the home folder).
inline constexpr std::array<std::string_view, 5> CONTROL_HOME = {
    ".claude.json", ".claude/settings.json", ".claude/settings.local.json", ".cursor/mcp.json",
    ".gemini/settings.json"};

// The value of a settings text that may hold "//" and "/* */" comments and
// trailing commas: read as strict JSON first (NaN and ±Infinity taken, a
// repeated key keeps its last value at its first place), and only when that
// fails read again with comments outside strings dropped and every comma that
// only white space separates from "}" or "]" dropped. A text that begins with
// a byte-order mark, or that does not parse either way (a blank text among
// them), raises support::JsonError.
support::Json jsonc(std::string_view text);

// Whether an environment variable points an agent at another model endpoint
// or through a proxy (letter case ignored; the proxy variables count too).
bool base_url_key(std::string_view key);

// Whether an environment variable routes an agent through a proxy: ALL_PROXY,
// HTTP_PROXY or HTTPS_PROXY in any letter case (NO_PROXY does not).
bool proxy_key(std::string_view key);

// Whether a file could be an agent control configuration by its name alone:
// ".claude.json", ".mcp.json", "mcp.json", "tasks.json" or a name that begins
// with "settings" and ends with ".json". `fold`: names compare case-folded.
bool maybe_control(std::string_view path, bool fold = false);

// Whether a file (absolute, normalised, "/" between its parts) is an agent
// control configuration: below the project root `root` ("" when there is
// none) its last segments match CONTROL_PROJECT, or below the home folder its
// relative path is one of CONTROL_HOME. Each is tried on the given paths, then
// on their real paths when those differ. `fold`: paths compare case-folded.
bool control_config(std::string_view path, std::string_view root, std::string_view home, bool fold = false);

// Control signals: each names one risky setting, "kind" or "kind:subject".
using ControlSignals = std::set<std::string>;

// The control signals of one parsed document; none for a value that is not
// an object. Values of unexpected types are passed over; a "permissions.allow"
// or "enabledMcpjsonServers" that is not a list lists nothing.
ControlSignals control_signals(const support::Json& document);

// Whether a permission allow rule, already trimmed, lets every command or tool
// run: one or more stars, "mcp__*", or a shell tool's name (bash, shell,
// powershell, sh, exec) alone or with an argument of stars around an optional
// colon, blanks allowed, in any letter case.
bool broad_allow_rule(std::string_view rule);

}  // namespace quelt_local::rules
