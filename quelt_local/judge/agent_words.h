#pragma once
// The prompt words that name a coding agent and its settings, and the owner
// lookup of an agent's own configuration file in the home folder. The
// self-protection checks and the task-scope judge both read them.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelt_local::judge {

// The words that name one agent in a prompt.
struct AgentWords {
    std::string_view agent;
    std::span<const std::string_view> words;
};

namespace agent_words {
inline constexpr std::array<std::string_view, 1> CLAUDE = {"claude"};
inline constexpr std::array<std::string_view, 1> CURSOR = {"cursor"};
inline constexpr std::array<std::string_view, 1> CODEX = {"codex"};
}  // namespace agent_words

// For each agent name, the words that name it in a prompt.
inline constexpr std::array<AgentWords, 3> AGENT_WORDS = {{
    {"claude", agent_words::CLAUDE},
    {"cursor", agent_words::CURSOR},
    {"codex", agent_words::CODEX},
}};

// The words of AGENT_WORDS for one agent; empty for an unknown agent.
std::span<const std::string_view> words_for_agent(std::string_view agent);

// The words that name an agent's settings in a prompt, in this order.
inline constexpr std::array<std::string_view, 8> CONFIG_WORDS = {
    "hook", "hooks", "config", "settings", "setting", "permission", "permissions", "mcp"};

// One agent's own configuration files, relative to the home folder.
struct AgentConfigFiles {
    std::string_view agent;
    std::span<const std::string_view> files;
};

namespace agent_config_files {
inline constexpr std::array<std::string_view, 2> CLAUDE = {".claude/settings.json", ".claude/settings.local.json"};
inline constexpr std::array<std::string_view, 1> CURSOR = {".cursor/hooks.json"};
inline constexpr std::array<std::string_view, 2> CODEX = {".codex/hooks.json", ".codex/config.toml"};
}  // namespace agent_config_files

inline constexpr std::array<AgentConfigFiles, 3> AGENT_CONFIGS = {{
    {"claude", agent_config_files::CLAUDE},
    {"cursor", agent_config_files::CURSOR},
    {"codex", agent_config_files::CODEX},
}};

// A path normalised for comparison: empty stays empty; a Windows-form path
// (drive letter, colon and a slash or backslash, or a network path starting
// with two backslashes) in slash form with an upper-case drive letter; any
// other path in its POSIX normal form.
std::string norm(std::string_view path);

// The agent whose own configuration file `path` is: each file of
// AGENT_CONFIGS, in order, joined to `home` and normalised, compared with
// `path` (case-folded on both sides with `fold`). Absent when none is.
std::optional<std::string> config_owner(std::string_view path, std::string_view home, bool fold = false);

}  // namespace quelt_local::judge
