#pragma once
// One session of the local log summed up for the day view and the resume
// command: which agent ran it under which session id, in which folder, below
// which root session, when it began, when it was last active and whether it
// still runs.

#include <string>

#include "quelt_local/today/keys.h"
#include "support/json_fwd.h"

namespace quelt_local::today {

using support::Json;

// The session info of a key, a new map of seven keys in this order:
//   agent (text), session_id (text), cwd (text; the store's own answer may
//   give null), parent (text or null), running (boolean), started (number or
//   null), last (number or null).
// The store's own session info is taken when it gives one. Otherwise (it
// fails or finds nothing) the log is read directly: the key's row, its parent
// (the recorded one, else its root key when that differs), the latest action
// row and prompt time of the key and, for a root session, of its helper
// agents; the session has ended when that latest row is a session-state row
// at or after the last prompt, and runs while its last activity is less than
// resume::RUNNING_S seconds before `now` (0: the store's clock). A key without
// a row gives empty texts, null parent, times and false running. Errors of the
// direct reading reach the caller.
Json session_info(const LocalLog& log, const std::string& key, double now = 0);

}  // namespace quelt_local::today
