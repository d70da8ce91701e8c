#pragma once
// The agent-neutral layer of the agent adapters: one tool call to the actions
// the rest of the system judges, the call in one line of text, whether a tool
// response shows a failure, the compact reply JSON, and the shape every agent
// adapter (Claude Code, Codex, Cursor) offers to the hook runner.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/mcp_tool.h"
#include "quelt_local/call/hook_call.h"
#include "quelt_local/install/hook_entries.h"
#include "quelt_local/resources/model.h"
#include "support/shell_words.h"
#include "support/json_fwd.h"
#include "support/shell_words.h"

namespace quelt_local::config {
struct Config;
}

namespace quelt_local::adapters {

// The context of a working folder (host, folder, home, AWS account and
// region, environment).
using ContextFor = std::function<resources::Context(std::string_view cwd)>;

// One event for which hook installation writes an entry into the agent's
// configuration, with its matcher.
using HookEntry = install::HookEntry;

// What an adapter answers: the reply text (empty: print nothing) and the exit code.
struct Reply {
    std::string text;
    int exit_code = 0;
};

// The names every agent adapter offers.
struct Adapter {
    std::string_view agent;              // the agent name every call carries
    std::span<const HookEntry> hooks;    // the events hook installation covers, in order
    // The fields every event carries.
    hook::HookCall (*head)(const support::Json& payload);
    // What the call's kind carries: prompt, tool input, command text, actions, response, result.
    void (*fill)(hook::HookCall& call, const support::Json& payload, const ContextFor& context_for);
    // The reply in the agent's own format; `call` and `settings` may be null.
    Reply (*render)(const hook::HookCall* call, const hook::Outcome& outcome, const config::Config* settings);
};

// The adapters by agent name.
const Adapter& claude_adapter();
const Adapter& codex_adapter();
const Adapter& cursor_adapter();

// ---- The shared tool-call layer ---------------------------------------------------------

// The value itself when it is a text, else the empty text.
std::string s(const support::Json* value);
std::string s(const support::Json& value);

// One command line from a text or an array of words (each quoted for a POSIX shell).
using support::command_text;

// Server and tool of an MCP tool name, and the plugin of a plugin's MCP tool.
using contracts::mcp_plugin;
using contracts::split_mcp;

// The actions of one tool call. For a tool that runs a shell command line,
// the walker's reading of it goes into `reading` when one is given.
std::vector<resources::Action> tool_actions(std::string_view tool, const support::Json* tool_input,
                                            const resources::Context& context,
                                            resources::ShellReading* reading = nullptr);

// The actions of one tool call, with the call's reading of its command line kept on the call.
void fill_actions(hook::HookCall& call, const support::Json* tool_input, const resources::Context& context);

// The call in one piece of text (neither tidied nor clipped).
std::string summary(std::string_view tool, const support::Json* tool_input);

// Whether a tool response shows that the call failed.
bool response_failed(const support::Json* response);

// What a tool response says of how the call ended: "error" when it shows a
// failure, "success" when it reports an ending that is no failure (a status
// member, an exit code, a text that opens with its exit code), "unknown" when
// it reports none (a bare output text, or no response).
std::string response_result(const support::Json* response);

// Compact JSON, keys in insertion order, every non-ASCII character (and DEL)
// escaped, no line break at the end.
std::string dumps(const support::Json& value);

// Whether a prompt call carries a prompt the agent's client wrote all of
// itself, with no person's words left once its own texts are taken out
// (HookCall::client_prompt): Claude Code's notice that a background task or
// helper agent finished, say.
bool client_made_prompt(const hook::HookCall& call);

// ---- Shared by the Claude Code and Codex adapters ---------------------------------------

// The call with the fields every event of those agents carries: the event
// (hook_event_name) and its kind through `kind_of`, the session (session_id,
// "unknown" when empty), the working folder (cwd), the tool (tool_name), the
// request id (tool_use_id, none when empty) and the helper agent (agent_id,
// agent_type). Values that are not texts read as empty texts.
hook::HookCall read_head(std::string_view agent, const support::Json& payload,
                         std::string_view (*kind_of)(std::string_view event));

// A payload value as a call keeps it: none for a missing member or a JSON null.
support::JsonBox kept_value(const support::Json* value);

// The reply to a tool call about to run: {"hookSpecificOutput": {"hookEventName":
// "PreToolUse", "permissionDecision": decision, "permissionDecisionReason": reason}}.
std::string pre_tool_reply(std::string_view decision, std::string_view reason);

// An agent's note on a strict ask it cannot put to the person, by what made
// the ask (`Outcome::strict_by`); `fallback` when the table has no such entry.
using StrictNote = std::pair<std::string_view, std::string_view>;
std::string_view strict_note(std::span<const StrictNote> notes, std::string_view by, std::string_view fallback);

}  // namespace quelt_local::adapters
