#pragma once
// Folder words and short forms of the day view: a session's folder in plain
// words ("your home folder", "a temporary folder", the project's name), a path
// relative to the session's folder or with "~" for a home folder, home folders
// shortened inside free text such as a command line, an edit's line counts, a
// URL by its host, an MCP tool by its server and tool, and a shell command
// with its result.
//
// The home folders are the user's own (afresh on every call) and those the
// day's sessions reveal, learned once per report. "/" is the only separator
// these operations know. Nothing here reads a file or the log, and nothing
// raises for any value (missing values read as empty texts).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace quelt_local::today {

using support::Json;

// What a session's folder reads as when it says nothing more.
inline constexpr std::string_view HOME_FOLDER_WORDS = "your home folder";
inline constexpr std::string_view TEMPORARY_FOLDER_WORDS = "a temporary folder";
inline constexpr std::string_view UNKNOWN_FOLDER_WORDS = "an unknown folder";
// The arrow between a command and its result.
inline constexpr std::string_view RESULT_ARROW = " \u2192 ";

// ---- Home folders --------------------------------------------------------------------------

// The home folders: the user's own first (when known and not "/"), then the
// learned ones, without repeats or empty texts.
std::vector<std::string> homes();

// Replaces the learned home folders with those the numbered sessions reveal:
// a server folder written as "~/rest" whose local working folder ends with
// "/rest" teaches the part of the working folder before it.
void learn_homes(const Json& numbered_sessions);

// Forgets the learned home folders (the state before the first report).
void forget_homes();

// ---- Folder words and short forms ------------------------------------------------------------

// A session's folder in plain words: the project name, "your home folder",
// "a temporary folder", the folder's last name, or "an unknown folder".
std::string where_words(const Json& cwd = Json(), const Json& project = Json());

// The path relative to the working folder `cwd` when it lies inside it, else
// with "~" for a home folder it lies in, else unchanged.
std::string relative_path(const Json& path, std::string_view cwd = {});

// Free text with every occurrence of the working folder and "/" removed and
// every home folder written "~", where each stands as a path of its own.
std::string shorten(const Json& text, std::string_view cwd = {});

// " (+3 −1)" from the `added` and `removed` counts of an edit's detail record
// (its `lines` record first); the empty text unless both are whole numbers.
std::string line_counts(const Json& detail);

// The host (and port) of a URL that starts with a scheme, else the value on
// one line of at most 60 characters.
std::string host_of(const Json& url);

// "used <server>: <tool>" for an MCP tool name "mcp__<server>__<tool>", else
// "used " and the summary (or the tool name) on one line of at most 60
// characters.
std::string mcp_phrase(std::string_view tool, const Json& summary);

// "$ <command>" for a shell action entry, the command with home folders as
// "~" on one line of at most `most` characters, and " → <result>" when the
// outcome says something ("done" for a classed command whose outcome says
// nothing more).
std::string command_phrase(const Json& action, std::size_t most);

}  // namespace quelt_local::today
