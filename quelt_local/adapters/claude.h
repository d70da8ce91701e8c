#pragma once
// The Claude Code adapter: its hook payloads to hook calls, and the answer in
// Claude Code's reply format (hookSpecificOutput, PreToolUse only).

#include <optional>
#include <span>
#include <string>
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

// What Claude Code itself writes into a prompt, which no person wrote:
// - the notice it submits when a background task or helper agent finishes:
//   one NOTIFICATION element holding the task's description and last words
//   (in its NOTIFICATION_VERBATIM children, both written by the model), and
//   after it, on a line of its own, RESULT_LINE and the file the element
//   names in its OUTPUT_FILE child;
// - REMINDER elements, the notes it adds for the model.
inline constexpr std::string_view NOTIFICATION = "task-notification";
inline constexpr std::string_view REMINDER = "system-reminder";
inline constexpr std::string_view NOTIFICATION_VERBATIM[] = {"summary", "result"};
inline constexpr std::string_view OUTPUT_FILE = "output-file";
inline constexpr std::string_view RESULT_LINE = "Read the output file to retrieve the result: ";

// The person's words of a prompt that holds text Claude Code wrote itself:
// the prompt without every NOTIFICATION and REMINDER element (any letter
// case; one left open runs to the end) and the RESULT_LINE after a
// notification, white space at both ends trimmed; empty when the client wrote
// all of it. No value when the prompt holds nothing the client wrote. Linear
// in the prompt's length, whatever it holds.
std::optional<std::string> person_words(std::string_view prompt);

// The hook kind of an event name.
std::string_view kind_of(std::string_view event);

hook::HookCall head(const support::Json& payload);
void fill(hook::HookCall& call, const support::Json& payload, const ContextFor& context_for);
Reply render(const hook::HookCall* call, const hook::Outcome& outcome, const config::Config* settings);

}  // namespace quelt_local::adapters::claude
