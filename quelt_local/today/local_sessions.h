#pragma once
// The day's sessions as this computer's local log holds them: one record for
// every root session that had a prompt or an action in the day window, by
// itself or through one of its helper agents, with the turns to show and the
// actions of each.

#include <string>
#include <vector>

#include "quelt_local/base/sqlite.h"
#include "support/json.h"

namespace quelt_local::store {
class Store;
}

namespace quelt_local::today {

using support::Json;

// The session keys with a prompt or an action in the window start ≤ t < end,
// each once, sorted by text.
std::vector<std::string> window_keys(sqlite::Connection& db, double start, double end);

// The local sessions of the window start ≤ t < end: a list of new maps with
// the keys session_key, agent, cwd, started, running, subagents, info,
// turns, before, prompts and session_state, ordered by start (unknown starts
// first; sessions whose keys sort first by text first among equals).
// Without a store the data folder's local.db is opened when it exists (an
// empty list when it does not; nothing is created) and closed again; a given
// store stays open. Database errors reach the caller.
Json local_sessions(double start, double end, store::Store* store = nullptr);

}  // namespace quelt_local::today
