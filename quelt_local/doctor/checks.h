#pragma once
// Health findings about the program's hook entries in the agents' files: the
// finding record and the coverage check that tells whether the program's own
// entries still cover every event an agent's adapter needs.

#include <functional>
#include <map>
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

// Whether a finding's title names an agent (one of NAMES) before its first ":".
bool names_an_agent(std::string_view title);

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
    bool guarded = false;       // the command stands in the guard that answers allow when the program is gone
    std::string adapter;        // the agent name the command hands to `quelt hook`
};

// The label printed for each status, always seven characters wide.
struct StatusLabel {
    std::string_view status;
    std::string_view label;
};
inline constexpr StatusLabel LABEL[] = {{OK, "OK     "}, {NOTE, "NOTE   "}, {PROBLEM, "PROBLEM"}};

// Receives one shown line, without its line end.
using LineWriter = std::function<void(std::string_view)>;

// The display name of an agent (the agent name itself when it is not known).
std::string display_name(std::string_view agent);

// Shows the findings in the doctor's text form, one line per call of `out`
// (none: the terminal's line writer), followed by an empty line and the
// summary line when `summary` is set. Returns the number of problems.
int render(const std::vector<Check>& checks, const LineWriter& out = {}, bool summary = true);

// The findings as a JSON array with two blanks of indentation, pure ASCII,
// without a line end after the closing bracket.
std::string as_json(const std::vector<Check>& checks);

// The program's own entries in the agent's hook file, in file order, and the
// reason the file could not be read (none when it could).
std::pair<std::vector<Entry>, std::optional<std::string>> entries(std::string_view agent);

// The commands of `entries` grouped by event (events in first-seen order,
// commands in entry order with repeats kept), and the error of `entries`.
std::pair<std::vector<std::pair<std::string, std::vector<std::string>>>, std::optional<std::string>> configured(
    std::string_view agent);

// The distinct commands of `entries` in first-seen order; empty when the file can't be read.
std::vector<std::string> hook_commands(std::string_view agent);

// The words of a hook command.
std::vector<std::string> argv(std::string_view command);

// Whether the words are the earlier install form that runs the program's
// package through a script interpreter: interpreter, "-m", "quelt_local",
// "hook", agent.
bool is_interpreter_run(const std::vector<std::string>& words);

// The real path of the program that is running now (the first word of the
// hook command built for "claude"); none when that command has no words.
std::optional<std::string> current_program();

// Whether the matcher (null: absent) lets every call of the event through.
bool catch_all(std::string_view event, const support::Json* matcher);

// None when the entry fires for every call of its event for this agent, else why not.
std::optional<std::string> fires(std::string_view agent, const Entry& entry,
                                 std::optional<std::string_view> want_matcher);

// A finding when the program's coverage of the agent is incomplete or changed; none when all is in place.
std::optional<Check> check_coverage(std::string_view agent);

// The data folder one of the program's hook commands uses when the agent runs
// it (agents don't pass QUELT_HOME on): the folder it names, else the default
// one; none when it is this program's data folder (links followed) or the
// command is none of the program's.
std::optional<std::string> other_data_folder(std::string_view command);

// A finding when the program that the hook command runs is missing, not
// executable, or another quelt than the terminal's or the running one, or
// when the hook keeps its log and rules in another data folder than this one.
std::optional<Check> check_target(std::string_view agent, std::string_view command);

}  // namespace quelt_local::checks
