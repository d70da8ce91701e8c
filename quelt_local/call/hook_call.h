#pragma once
// One hook call as an agent's adapter reads it (HookCall), the answer to it
// (Outcome) and the hook kinds: the vocabulary the adapters, the built-in
// guards and the hook runner share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/base/records.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/shell_reading.h"
#include "support/json_box.h"

namespace quelt_local::hook {

// ---- Hook kinds: what moment of the agent's work a call reports ----------------------
inline constexpr std::string_view PROMPT = "prompt";            // the person submitted a prompt
inline constexpr std::string_view SESSION = "session";          // an agent session started
inline constexpr std::string_view PRE = "pre";                  // a tool call is about to run
inline constexpr std::string_view POST = "post";                // a tool call has run
inline constexpr std::string_view OTHER = "other";              // any other event (a session end among them)
inline constexpr std::string_view SUBSTART = "subagent_start";  // a helper agent started
inline constexpr std::string_view SUBSTOP = "subagent_stop";    // a helper agent stopped
inline constexpr std::string_view STOP = "stop";                // the agent finished its turn

// ---- The call ---------------------------------------------------------------------------

// One hook call. The first five fields are required; `actions` and `roots`
// start as fresh empty lists. The four working attributes after the declared
// fields take no part in equality or in the printed form.
struct HookCall {
    QUELT_RECORD(HookCall)

    HookCall() = default;
    HookCall(std::string agent, std::string hook, std::string kind, std::string session, std::string cwd)
        : agent(std::move(agent)),
          hook(std::move(hook)),
          kind(std::move(kind)),
          session(std::move(session)),
          cwd(std::move(cwd)) {}

    std::string agent;                        // "claude", "codex" or "cursor"
    std::string hook;                         // the agent's own event name
    std::string kind;                         // one of the hook kinds
    std::string session;                      // the agent's session id ("unknown" when none)
    std::string cwd;                          // the working folder the agent reports (may be empty)
    std::string tool;                         // the tool's name
    std::optional<std::string> prompt;        // the person's prompt (kind PROMPT)
    std::string command;                      // one line saying what the tool call does
    std::vector<resources::Action> actions;   // the actions of the tool call
    std::string result = "unknown";           // "success" or "error" after a tool run
    std::vector<std::string> roots;           // workspace roots; the first is the project root
    support::JsonBox tool_input;              // the tool's input exactly as sent
    std::optional<std::string> request_id;    // pairs a before-event with its after-event
    std::string subagent;                     // the helper agent's id; empty for the main agent
    std::string subagent_type;                // the helper agent's type
    support::JsonBox response;                // the tool's response (after-events)
    std::string content;                      // file content passed with a file-read event

    // Working attributes.
    std::string unchecked;                    // what the checks could not cover
    std::string input_unchecked;              // set before the checks: a tool-input text longer than they read
    support::JsonBox tool_error;              // the error of a failed tool run (a mapping)
    std::string prompt_origin = "unknown";    // "scripted", "human", "unknown", or "client" for a client's prompt
    // The prompt as the agent's client submitted it, when the client wrote
    // some of it itself (kind PROMPT): `prompt` then holds only the person's
    // words, empty when the client wrote it all. Empty otherwise.
    std::string client_prompt;
    std::string permission_mode;              // the agent's permission mode, empty when none
    // The shell walker's reading of the call's command line, when the tool
    // runs one: the later steps take its stages instead of reading the text again.
    std::shared_ptr<const resources::ShellReading> reading;

    // The walker's reading of `command` when the call holds one made as POSIX
    // shell text; null otherwise, when the line is to be read from its text.
    const resources::ShellReading* reading_of(std::string_view command) const {
        return reading && reading->posix && reading->command == command ? reading.get() : nullptr;
    }

    static constexpr auto fields() {
        return std::tuple{records::field("agent", &HookCall::agent),
                          records::field("hook", &HookCall::hook),
                          records::field("kind", &HookCall::kind),
                          records::field("session", &HookCall::session),
                          records::field("cwd", &HookCall::cwd),
                          records::field("tool", &HookCall::tool),
                          records::field("prompt", &HookCall::prompt),
                          records::field("command", &HookCall::command),
                          records::field("actions", &HookCall::actions),
                          records::field("result", &HookCall::result),
                          records::field("roots", &HookCall::roots),
                          records::field("tool_input", &HookCall::tool_input),
                          records::field("request_id", &HookCall::request_id),
                          records::field("subagent", &HookCall::subagent),
                          records::field("subagent_type", &HookCall::subagent_type),
                          records::field("response", &HookCall::response),
                          records::field("content", &HookCall::content)};
    }
};

// What made an ask that must not be softened, so that an agent that cannot ask
// can say what the person would change to let the call run.
inline constexpr std::string_view STRICT_BY_RULE = "rule";            // one of the user's rules says ask
inline constexpr std::string_view STRICT_BY_PROTECTED = "protected";  // a protected path asks
inline constexpr std::string_view STRICT_BY_GUARD = "guard";          // one of Quelt's built-in guards asks
inline constexpr std::string_view STRICT_BY_LIMIT = "subagents";      // the helper-agent limits say ask

// The answer to one hook call. Outcome{} is a plain allow with no reason.
struct Outcome {
    QUELT_RECORD(Outcome)

    std::string decision = "allow";          // "allow", "ask" or "deny"
    std::string reason;                      // the words the agent shows with an ask or a deny
    std::optional<std::int64_t> action_id;   // the local log's id of the recorded action
    bool failsafe = false;                   // a fail-safe answer rather than a judgement
    bool strict_ask = false;                 // an ask that must not be softened
    std::string strict_by{};                 // what made that ask: one of the STRICT_BY_ words, else empty

    static constexpr auto fields() {
        return std::tuple{records::field("decision", &Outcome::decision),
                          records::field("reason", &Outcome::reason),
                          records::field("action_id", &Outcome::action_id),
                          records::field("failsafe", &Outcome::failsafe),
                          records::field("strict_ask", &Outcome::strict_ask),
                          records::field("strict_by", &Outcome::strict_by)};
    }
};

inline std::string to_string(const HookCall& call) { return call.repr(); }
inline std::string to_string(const Outcome& outcome) { return outcome.repr(); }

}  // namespace quelt_local::hook
