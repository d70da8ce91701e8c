// The local jobs of a round that are not built yet. Each stand-in does
// nothing and reports nothing, so a round runs its real steps around them;
// the git and hook watch jobs replace these bodies.
#include "quelt_local/agent/agent.h"
#include "quelt_local/store/store.h"

namespace quelt_local::agent {

std::int64_t Agent::git(store::Store&) { return 0; }

std::optional<support::Json> Agent::hooks(store::Store&, double) { return std::nullopt; }

}  // namespace quelt_local::agent
