#pragma once
// Health findings about the program's hook entries in the agents' files: the
// finding record and the coverage check that tells whether the program's own
// entries still cover every event an agent's adapter needs.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/base/records.h"
#include "support/json_box.h"

namespace quelt_local::checks {

// Statuses of a finding.
inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view NOTE = "note";
inline constexpr std::string_view PROBLEM = "problem";

// Display names of the supported agents.
struct AgentName {
    std::string_view agent;
    std::string_view name;
};
inline constexpr AgentName NAMES[] = {{"claude", "Claude Code"}, {"cursor", "Cursor"}, {"codex", "Codex"}};

// The events whose matcher is checked, per agent (none for Cursor).
struct MatchedEvents {
    std::string_view agent;
    std::span<const std::string_view> events;
};
namespace matched_events {
inline constexpr std::string_view CLAUDE[] = {"PreToolUse",   "PostToolUse",   "PostToolUseFailure",
                                              "SessionStart", "SubagentStart", "SubagentStop"};
inline constexpr std::string_view CODEX[] = {"PreToolUse", "PostToolUse", "SessionStart", "SubagentStart",
                                             "SubagentStop"};
}  // namespace matched_events
inline constexpr MatchedEvents MATCHED[] = {{"claude", matched_events::CLAUDE}, {"codex", matched_events::CODEX}};

// Session sources a SessionStart matcher must name all of to catch every start.
inline constexpr std::string_view SESSION_SOURCES[] = {"startup", "resume", "clear", "compact"};
// End-of-turn events, whose absence is only a note.
inline constexpr std::string_view OPTIONAL_EVENTS[] = {"Stop", "stop"};
// Events of tool calls.
inline constexpr std::string_view TOOL_EVENTS[] = {"PreToolUse", "PostToolUse", "PostToolUseFailure"};
// Matchers that let every call through (besides an absent one).
inline constexpr std::string_view CATCH_ALL[] = {"", "*", ".*", "^.*$"};

// One health finding.
struct Check {
    QUELT_RECORD(Check)

    Check() = default;
    Check(std::string status, std::string title, std::string why = "", std::string fix = "")
        : status(std::move(status)), title(std::move(title)), why(std::move(why)), fix(std::move(fix)) {}

    std::string status;  // OK, NOTE or PROBLEM
    std::string title;   // one line saying what was found
    std::string why;     // the reason or details
    std::string fix;     // what to do

    static constexpr auto fields() {
        return std::tuple{records::field("status", &Check::status), records::field("title", &Check::title),
                          records::field("why", &Check::why), records::field("fix", &Check::fix)};
    }
};

// One of the program's own hook handlers in an agent's file.
struct Entry {
    std::string event;          // the event it stands under
    support::JsonBox matcher;   // its group's matcher; none when absent
    support::JsonBox type;      // the handler's "type"; none when absent
    support::JsonBox async;     // the handler's "async"; none when absent
    std::string command;        // the handler's command without the program's guard
    std::string adapter;        // the agent name the command hands to `quelt hook`
};

// The program's own entries in the agent's hook file, in file order, and the
// reason the file could not be read (none when it could).
std::pair<std::vector<Entry>, std::optional<std::string>> entries(std::string_view agent);

// The words of a hook command.
std::vector<std::string> argv(std::string_view command);

// Whether the matcher (null: absent) lets every call of the event through.
bool catch_all(std::string_view event, const support::Json* matcher);

// None when the entry fires for every call of its event for this agent, else why not.
std::optional<std::string> fires(std::string_view agent, const Entry& entry,
                                 std::optional<std::string_view> want_matcher);

// A finding when the program's coverage of the agent is incomplete or changed; none when all is in place.
std::optional<Check> check_coverage(std::string_view agent);

}  // namespace quelt_local::checks
