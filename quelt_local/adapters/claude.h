#pragma once
// The Claude Code adapter: its hook payloads to hook calls, and the answer in
// Claude Code's reply format (hookSpecificOutput, PreToolUse only).

#include <span>
#include <string_view>

#include "quelt_local/adapters/adapters.h"

namespace quelt_local::adapters::claude {

inline constexpr std::string_view AGENT = "claude";

// The event fired after a tool call that failed; it carries an error in
// place of a tool response.
inline constexpr std::string_view FAILURE_EVENT = "PostToolUseFailure";

// The longest error text kept in a failed call's error record, in characters.
inline constexpr std::size_t ERROR_LIMIT = 500;

// Claude Code's event names and the hook kind of each; other events are OTHER.
struct EventKind {
    std::string_view event;
    std::string_view kind;
};
inline constexpr EventKind KINDS[] = {
    {"UserPromptSubmit", hook::PROMPT}, {"SessionStart", hook::SESSION}, {"PreToolUse", hook::PRE},
    {"PostToolUse", hook::POST},        {FAILURE_EVENT, hook::POST},     {"SubagentStart", hook::SUBSTART},
    {"SubagentStop", hook::SUBSTOP},    {"Stop", hook::STOP},
};

// The events hook installation registers, in order, with their matchers.
inline constexpr std::span<const HookEntry> HOOKS = install::CLAUDE_HOOKS;

// The prompt Claude Code submits itself when a background helper agent
// finishes: one element between these tags, holding the helper's description
// and its last words, both written by the model.
inline constexpr std::string_view NOTIFICATION_OPEN = "<task-notification>";
inline constexpr std::string_view NOTIFICATION_CLOSE = "</task-notification>";

// The hook kind of an event name.
std::string_view kind_of(std::string_view event);

// Whether `prompt` is one the client made: the whole prompt, white space
// around it aside, opens with NOTIFICATION_OPEN and closes with
// NOTIFICATION_CLOSE. What lies between is not read, so text the model put
// there (a closing tag among it) cannot make it a person's prompt.
bool client_made(std::string_view prompt);

hook::HookCall head(const support::Json& payload);
void fill(hook::HookCall& call, const support::Json& payload, const ContextFor& context_for);
Reply render(const hook::HookCall* call, const hook::Outcome& outcome, const config::Config* settings);

}  // namespace quelt_local::adapters::claude
