#pragma once
// The inventory contract: the fixed shape that the inventory document (the
// installed coding agents, their MCP servers, shadowed tool names and shared
// credentials) must have before it leaves the computer. The document is
// rebuilt from nothing: only named members pass, each checked against its
// table, pattern and length, and free texts must pass the privacy test.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace contracts::inventory {

// Version number of the inventory document (its "v").
inline constexpr int VERSION = 1;

// The coding agents the inventory knows, and those that take the program's hooks.
inline constexpr std::array<std::string_view, 8> AGENTS = {"claude",   "codex",  "cursor", "vscode-copilot",
                                                           "copilot-cli", "windsurf", "gemini", "claude-desktop"};
inline constexpr std::array<std::string_view, 3> HOOKABLE = {"claude", "codex", "cursor"};
// How an installed agent was found.
inline constexpr std::array<std::string_view, 3> FOUND_BY = {"dir", "path", "app"};
// States of the program's hooks in a hookable agent.
inline constexpr std::array<std::string_view, 6> HOOK_STATES = {"ok",          "missing", "disabled", "untrusted",
                                                                "uninstalled", "none"};
// Scope of an MCP server definition.
inline constexpr std::array<std::string_view, 5> SCOPES = {"user", "local", "project", "managed", "plugin"};
inline constexpr std::array<std::string_view, 4> TRANSPORTS = {"stdio", "http", "sse", "ws"};
// What starts a local server.
inline constexpr std::array<std::string_view, 9> LAUNCHERS = {"npx",  "uvx",    "bunx",   "pipx", "docker",
                                                              "node", "python", "binary", "other"};
// How the version of a server's package is pinned.
inline constexpr std::array<std::string_view, 4> PINS = {"exact", "range", "latest", "none"};
// Kind of folder a server's program runs from.
inline constexpr std::array<std::string_view, 5> EXE_DIRS = {"temp", "home", "project", "system", "other"};
inline constexpr std::array<std::string_view, 4> URL_SCHEMES = {"https", "http", "wss", "ws"};

// Caps of the document's lists, and the longest text a field takes.
inline constexpr std::size_t MAX_AGENTS = 12;
inline constexpr std::size_t MAX_MCP = 150;
inline constexpr std::size_t MAX_SHADOWED = 20;
inline constexpr std::size_t MAX_SHARED = 20;
inline constexpr std::size_t MAX_STR = 200;

// Absent when `value` looks harmless; otherwise a short reason that never
// quotes the value: "looks like a secret or URL (<start of the pattern>)" or
// "contains a long random-looking token".
std::optional<std::string> privacy_problem(std::string_view value);

// Checks one inventory document and returns a new, validated and capped
// document; absent when `raw` is null or false. Throws support::ValueError for
// a document-level fault; a bad item is dropped and counted in "rejected", or,
// with `strict`, throws "inventory <list>[<index>]: <reason>".
std::optional<support::Json> validate_inventory(const support::Json& raw, bool strict = false);

// The patterns that the privacy test searches (compiled on first use), for
// tests that compile the whole table. Returns how many there are.
std::size_t compile_privacy_patterns();

namespace detail {

// The value patterns of the contract, each decided by hand in one pass, with
// the regular expression (matched against the whole text) that it implements.
struct ValuePattern {
    std::string_view name;
    std::string_view regex;
    bool (*matches)(std::string_view text);
};
std::span<const ValuePattern> value_patterns();

}  // namespace detail

}  // namespace contracts::inventory

namespace contracts {
using inventory::validate_inventory;
}  // namespace contracts
