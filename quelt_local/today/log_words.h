#pragma once
// Words that the commands reading the local log (`quelt log`, `quelt why`,
// `quelt agents`) and the day report share: plain words for a risk category,
// the display names of the coding agents, the agent behind a session key, and
// a text with the user's home folder written "~". Pure: they read only their
// arguments and the user's home folder.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quelt_local::today {

// A stored name and the words printed for it.
using WordPair = std::pair<std::string_view, std::string_view>;

// The words `table` gives `name`, if it names it.
std::optional<std::string_view> word_of(std::span<const WordPair> table, std::string_view name);

// Plain words for a risk category as the local log stores it. A category that
// is not here (agent_memory, or any other) is worded by each reader itself.
inline constexpr std::array<WordPair, 10> CATEGORY_WORDS{{
    {"repo_file", "a file in your project"},
    {"outside_repo_file", "a file outside your project"},
    {"credential", "credentials (keys, passwords or tokens)"},
    {"cloud_cli", "a cloud command (aws, gcloud, az...)"},
    {"infra_ci", "infrastructure or CI settings"},
    {"destructive", "a command that deletes or wipes things"},
    {"package_install", "installing a package"},
    {"egress", "sending data off this computer"},
    {"agent_config", "an AI agent's own settings"},
    {"protected", "a protected path"},
}};

// The display names of the coding agents, by wire name and by the name the
// hook command knows (claude).
inline constexpr std::array<WordPair, 4> AGENT_WORDS{{
    {"claude-code", "Claude Code"},
    {"claude", "Claude Code"},
    {"codex", "Codex"},
    {"cursor", "Cursor"},
}};

// What an agent with no name reads as.
inline constexpr std::string_view UNNAMED_AGENT = "An agent";

// The words of a category, or none when the table has no entry.
std::optional<std::string_view> category_words(std::string_view category);

// The display name of an agent: its table entry, else the name itself, else
// (empty name) "An agent".
std::string agent_word(std::string_view name);

// The agent behind a session key "local:<agent>:<host>:<session>": its display
// name; "An agent" for a key of another form.
std::string agent_of(std::string_view session_key);

// The text with the user's home folder written "~": "<home>/" becomes "~/"
// everywhere, and a remaining "<home>" becomes "~" where the text ends after
// it or a backslash, white space, a quote, ";", "&", "|" or ")" follows. A home
// that is unknown, empty or "/" changes nothing.
std::string plain_path(std::string_view text);
std::string plain_path(std::string_view text, std::string_view home);

}  // namespace quelt_local::today
