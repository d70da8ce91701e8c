#pragma once
// Cursor's hook adapter: Cursor's events (each kind of tool with its own
// before and after event) to hook calls with their actions, the reply in
// Cursor's permission format, the key that pairs a before event with its after
// event, and the alert on an edit that switches the product off in an agent's
// configuration file.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/adapters/adapters.h"
#include "quelt_local/rules/rules.h"

namespace quelt_local::adapters::cursor {

inline constexpr std::string_view AGENT = "cursor";

// Event name -> hook-call kind, in the order hook installation writes them.
struct EventKind {
    std::string_view event;
    std::string_view kind;
};
inline constexpr std::array<EventKind, 10> KINDS = {{
    {"beforeSubmitPrompt", hook::PROMPT},
    {"beforeShellExecution", hook::PRE},
    {"beforeReadFile", hook::PRE},
    {"beforeTabFileRead", hook::PRE},
    {"beforeMCPExecution", hook::PRE},
    {"afterFileEdit", hook::POST},
    {"subagentStart", hook::SUBSTART},
    {"stop", hook::STOP},
    {"afterShellExecution", hook::POST},
    {"afterMCPExecution", hook::POST},
}};

// The events hook installation registers, none with a matcher.
inline constexpr std::span<const HookEntry> HOOKS = install::CURSOR_HOOKS;

// Events answered with a permission.
inline constexpr std::string_view PERMISSION[] = {"beforeShellExecution", "beforeMCPExecution", "beforeReadFile",
                                                  "beforeTabFileRead", "subagentStart"};
// Events before a file read, at which Cursor cannot ask.
inline constexpr std::string_view READS[] = {"beforeReadFile", "beforeTabFileRead"};
// An allowed shell or MCP call gets the explicit allow reply.
inline constexpr bool EXPLICIT_ALLOW = true;

// Event name -> pairing kind of its ask key.
struct AskPair {
    std::string_view event;
    std::string_view kind;
};
inline constexpr AskPair ASK_PAIRS[] = {
    {"beforeShellExecution", "shell"},
    {"afterShellExecution", "shell"},
    {"beforeMCPExecution", "mcp"},
    {"afterMCPExecution", "mcp"},
};

// The fixed replies.
inline constexpr std::string_view NEUTRAL_REPLY = R"({"continue":true,"permission":"allow"})";
inline constexpr std::string_view PROMPT_REPLY = R"({"continue":true})";
inline constexpr std::string_view ALLOW_REPLY = R"({"permission":"allow"})";

// What the reply adds to the reason of an ask before a file read, by what
// made the ask: each says what the person would change to let reads through.
inline constexpr StrictNote STRICT_READ_NOTES[] = {
    {hook::STRICT_BY_RULE,
     " (Cursor cannot ask before a file read, so Quelt denied it: your rule says ask. Change it to alert with "
     "`quelt rules alert <id>` to let reads through.)"},
    {hook::STRICT_BY_PROTECTED,
     " (Cursor cannot ask before a file read, so Quelt denied it: the file is protected. Add an exception with "
     "`quelt protect except <glob>` to let reads through.)"},
    {hook::STRICT_BY_LIMIT,
     " (Cursor cannot ask before a file read, so Quelt denied it: your limits on helper agents say ask. Change "
     "them under `subagents:` in the settings file local.yaml.)"},
    {hook::STRICT_BY_GUARD,
     " (Cursor cannot ask before a file read, so Quelt denied it: Quelt's own guard asks about this file, and no "
     "setting lets the read through.)"},
};
inline constexpr std::string_view STRICT_READ_FALLBACK = " (Cursor cannot ask before a file read, so Quelt denied it.)";
inline constexpr std::string_view FALLBACK_READ_NOTE = " (Cursor cannot ask before a file read, so Quelt used ask_fallback=";

// The workspace roots: the non-empty texts of workspace_roots, in order.
std::vector<std::string> roots(const support::Json& payload);

// The arguments of an MCP call from its tool input: a text is read as JSON
// (any value), or kept as {"input": text} when it is not JSON; null or a
// missing input gives none.
support::JsonBox mcp_arguments(const support::Json* input);

hook::HookCall head(const support::Json& payload);
void fill(hook::HookCall& call, const support::Json& payload, const ContextFor& context_for);
Reply render(const hook::HookCall* call, const hook::Outcome& outcome, const config::Config* settings);

// The key that pairs a shell or MCP call's before and after events; none for other events.
std::optional<std::string> ask_key(const hook::HookCall& call);

// After Cursor edited a file: the alert when the edit switched hooks off or
// broke the product's hook entries in an agent's configuration file in the
// home folder; none otherwise. The hit blocks nothing.
std::optional<rules::Hit> edit_alert(const hook::HookCall& call, const std::vector<resources::Action>& actions,
                                     std::string_view home);

}  // namespace quelt_local::adapters::cursor
