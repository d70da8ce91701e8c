#pragma once
// How an earlier agent session is picked up again: the agent's own program,
// started in the session's folder with its resume option and the session's
// id. `plan` turns a session info record into the argument list to run, the
// folder, the command line to show a person, the `quelt resume` shortcut and
// a note on what stands in the way. It starts nothing and reads no file.
//
// The constants and the error type of the whole resume feature live here too.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_fwd.h"

namespace quelt_local::resume {

using support::Json;

// Seconds: a session last active less long ago than this, and not ended,
// counts as still running.
inline constexpr double RUNNING_S = 600;
// Days: a session last active longer ago may have been cleared by its agent.
inline constexpr int OLD_DAYS = 7;
// The fewest characters of a session id accepted as its prefix.
inline constexpr std::size_t MIN_PREFIX = 4;
// The agent's name as the local log stores it, to the name shown to a person
// (looked up exactly).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> NAMES{{
    {"claude", "Claude Code"},
    {"claude-code", "Claude Code"},
    {"codex", "Codex"},
    {"cursor", "Cursor"},
}};

// The agent kinds.
inline constexpr std::string_view CLAUDE_CODE = "claude-code";
inline constexpr std::string_view CODEX = "codex";
inline constexpr std::string_view CURSOR = "cursor";

// The notes of a plan.
inline constexpr std::string_view NOTE_CURSOR = "cursor";      // Cursor reopens no chat from a terminal
inline constexpr std::string_view NOTE_UNKNOWN = "unknown";    // no known agent, or no safe session id
inline constexpr std::string_view NOTE_RUNNING = "running";    // still running, and no fork asked for
inline constexpr std::string_view NOTE_SUBAGENT = "subagent";  // a helper agent's: its session is reopened
inline constexpr std::string_view NOTE_OLD = "old";            // last active more than OLD_DAYS days ago

// The failure of the resume feature: a plain-words message without a final
// full stop and without the command's prefix.
class ResumeError : public std::runtime_error {
public:
    explicit ResumeError(const std::string& message) : std::runtime_error(message) {}
};

// How to reopen one session.
struct Plan {
    // The agent's resume command, program first; none when it cannot be
    // reopened from a terminal.
    std::optional<std::vector<std::string>> argv;
    // The folder to reopen it in; empty when unknown.
    std::string cwd;
    // The whole command line for a POSIX shell ("cd <folder> && <command>").
    std::optional<std::string> command;
    // "quelt resume " and the first 8 characters of the session id.
    std::optional<std::string> quelt;
    // One of the NOTE_ texts, or none.
    std::optional<std::string> note;

    bool operator==(const Plan&) const = default;
};

// Seconds since the epoch of a time value: a number, or a text that reads as
// one (as Python's float() reads it); none for any other value.
std::optional<double> seconds_of(const Json& value);

// The kind of an agent name: CLAUDE_CODE, CODEX or CURSOR for a name that
// begins with claude, codex or cursor (any case), else the empty text.
std::string kind(const Json& agent);

// The path with the user's home folder written as "~" (exact comparison, a
// home of "/" never shortening); any other path unchanged.
std::string home_short(const Json& path);

// The folder for a POSIX shell: home as "~", the rest quoted so that the
// shell still expands the "~".
std::string quote_folder(const Json& path);

// The agent's own resume command for a session id: claude --resume ID (and
// --fork-session), codex resume ID or codex fork ID; none for Cursor, for any
// other agent, and for an id that is empty, "unknown" or not safe (1 to 128
// ASCII letters, digits and . _ : -, the first a letter or a digit).
std::optional<std::vector<std::string>> argv_for(const Json& agent, std::string_view session_id, bool fork = false);

// The resume plan of a session info record (for a helper agent whose
// `parent_info` is given, the plan of that parent). `now` is seconds since the
// epoch, 0 for the clock. The record is only read.
Plan plan(const Json& info, bool fork = false, double now = 0);

}  // namespace quelt_local::resume
