// The jobs of a round that are not built yet. Each stand-in does nothing and
// reports nothing, so a round runs its real steps around them; the upload,
// alerts, rule pack, rules sync, heartbeat, git and hook watch jobs replace
// these bodies.
#include "quelt_local/agent/agent.h"
#include "quelt_local/store/store.h"

namespace quelt_local::agent {

std::optional<support::Json> Agent::upload(uplink::Uplink&, store::Store&) { return std::nullopt; }

std::optional<support::Json> Agent::rules(uplink::Uplink&, store::Store&) { return std::nullopt; }

std::optional<support::Json> Agent::alerts(uplink::Uplink&, store::Store&) { return std::nullopt; }

std::optional<support::Json> Agent::pack(uplink::Uplink&, store::Store&) { return std::nullopt; }

std::optional<support::Json> Agent::heartbeat(uplink::Uplink&, store::Store&) { return std::nullopt; }

std::int64_t Agent::git(store::Store&) { return 0; }

std::optional<support::Json> Agent::hooks(store::Store&, double) { return std::nullopt; }

}  // namespace quelt_local::agent
