#pragma once
// Wire names of agents, and the reading of git commit commands and of labels
// for prompt turns and topics.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quelt_local::events {

// The agent name the hook records, mapped to the name used on the wire. An
// agent without a row ("codex", "cursor") is its own wire name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 1> WIRE_AGENT{{
    {"claude", "claude-code"},
}};

// The wire name of `agent`: its WIRE_AGENT row, else the name itself.
std::string_view wire_agent(std::string_view agent);

// The most characters a topic or turn label holds.
inline constexpr std::size_t TOPIC_LABEL_MAX = 80;

// The first non-blank line of `text` with every run of white space made one
// blank; a line longer than TOPIC_LABEL_MAX characters is cut to its first 79,
// trailing white space removed, and "…" appended. Absent when every line is
// blank. Never fails.
std::optional<std::string> turn_label(std::string_view text);

// True when the command line runs a git commit (options such as -C or -c may
// stand before the subcommand) and "--dry-run" does not occur after it up to
// the first "&&". Never fails.
bool is_commit(std::string_view command);

// The label of the message of the first git commit of the command line: the
// value of its first -m / --message option (quoted, a "$(cat <<EOF" heredoc,
// or one unquoted word), through turn_label. Absent when there is none.
// Never fails.
std::optional<std::string> commit_message(std::string_view command);

}  // namespace quelt_local::events
