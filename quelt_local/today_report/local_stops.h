#pragma once
// The stop records of a session that the server's day view does not hold,
// read from this laptop's own log: each call Quelt denied, each call it paused
// (whether it ran after the user's answer, was turned down or still waits).
// They feed the same "Quelt stepped in" lines and turn marks as the server's
// 'stopped' list, so that a report made offline still says what Quelt stopped.

#include "support/json.h"

namespace quelt_local::today_report {

using support::Json;

// The stop records of session entry `entry`: none when the server knows the
// session (its 'agent' is set) or it has no local session; otherwise one
// record per denied or paused call of its turns and of what it did before its
// first prompt, in the order of the calls. Each record holds 'session' (the
// local session key), 'turn', 'ref', 'when' (ISO 8601, UTC), 'effect'
// ("block" or "ask"), 'answer' (how a pause ended, when known), 'what' and
// 'rule', as the server's stop records do.
Json local_stops(const Json& entry);

}  // namespace quelt_local::today_report
