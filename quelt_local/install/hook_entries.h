#pragma once
// The events for which hook installation writes an entry into each agent's
// configuration, with the matcher each entry carries. Each agent's adapter
// offers its table; the doctor checks the entries against it.

#include <optional>
#include <span>
#include <string_view>

namespace quelt_local::install {

// One event for which hook installation writes an entry into the agent's
// configuration, with its matcher (none when the event takes none).
struct HookEntry {
    std::string_view event;
    std::optional<std::string_view> matcher;
};

// The events of Claude Code, in the order they are written and checked.
inline constexpr HookEntry CLAUDE_HOOKS[] = {
    {"SessionStart", std::nullopt}, {"UserPromptSubmit", std::nullopt}, {"PreToolUse", "*"},
    {"PostToolUse", "*"},           {"PostToolUseFailure", "*"},        {"SubagentStart", "*"},
    {"SubagentStop", "*"},          {"Stop", std::nullopt},
};

// The events of Codex, in order; none takes a matcher.
inline constexpr HookEntry CODEX_HOOKS[] = {
    {"SessionStart", std::nullopt}, {"UserPromptSubmit", std::nullopt}, {"PreToolUse", std::nullopt},
    {"PostToolUse", std::nullopt},  {"SubagentStart", std::nullopt},    {"SubagentStop", std::nullopt},
    {"Stop", std::nullopt},
};

// The events of Cursor, in order; none takes a matcher.
inline constexpr HookEntry CURSOR_HOOKS[] = {
    {"beforeSubmitPrompt", std::nullopt},
    {"beforeShellExecution", std::nullopt},
    {"beforeReadFile", std::nullopt},
    {"beforeTabFileRead", std::nullopt},
    {"beforeMCPExecution", std::nullopt},
    {"afterFileEdit", std::nullopt},
    {"subagentStart", std::nullopt},
    {"stop", std::nullopt},
    {"afterShellExecution", std::nullopt},
    {"afterMCPExecution", std::nullopt},
};

// The table of an agent ("claude", "cursor" or "codex"); any other name throws
// support::ValueError "unknown agent <name, quoted>; expected claude, cursor or codex".
std::span<const HookEntry> hook_table(std::string_view agent);

}  // namespace quelt_local::install
