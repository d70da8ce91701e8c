#pragma once
// The numbers of the day's sessions, as `quelt today` shows them and
// `quelt resume` takes them: the server's agents first with the server's own
// numbers, each tied to the local session that ran it here, then the local
// sessions no agent accounts for, numbered on from the highest number used.

#include "support/json.h"

namespace quelt_local::today {

using support::Json;

// The numbered sessions of a day view (or null) and the local sessions of the
// same window: a list of new maps {n, ref, agent, local, shared}. Reads and
// writes nothing.
Json numbered(const Json& view, const Json& local);

}  // namespace quelt_local::today
