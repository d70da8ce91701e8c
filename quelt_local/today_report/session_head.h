#pragma once
// The first lines of a session's block in the day report: the heading (which
// agent, where, when, how many prompts, its state), the advice on picking the
// session up again, and what the agent achieved by the server's account.
// Builds texts only; prints nothing. Every record is read leniently: a missing
// or ill-typed value takes its stated place and nothing fails.

#include <string>
#include <vector>

#include "support/json.h"

namespace quelt_local::today_report {

using support::Json;

// The agent's display name of a session entry: the server's name, else the
// local agent's display name (or its own name); "An agent" when neither.
std::string agent_name(const Json& entry);

// Where the session ran, in words: the server's "where" (one line, at most
// 80 characters), else the local folder (or the server's "~/..." folder)
// worded; never empty.
std::string where(const Json& entry);

// "#2  Claude Code in shop (main) · 09:14–10:02 · 12 prompts · ended": the
// reference, the agent, where (and the branch), the span of activity, the
// prompt count, the state and the parent session. `start` and `end` are the
// day window, which picks the local time stamps of the span.
std::string session_head(const Json& entry, double start, double end);

// The "Pick it up again" advice: none, one or two lines.
std::vector<std::string> resume_lines(const Json& entry);

// "What it did" and "It made" from a server agent record: none, one or two lines.
std::vector<std::string> cloud_lines(const Json& agent);

// Any value as one sentence: one line of at most 300 characters, trailing full
// stops removed, the first letter lowered unless the second is not a lower-case
// letter, then one full stop.
std::string sentence(const Json& text);

}  // namespace quelt_local::today_report
