// The network jobs of a round that are not built yet. Each stand-in does
// nothing and reports nothing, so a round runs its real steps around them; the
// upload, alerts, rule pack, rules sync and heartbeat jobs replace these
// bodies. The git job and the hook watch are in hook_watch.cpp.
#include "quelt_local/agent/agent.h"
#include "quelt_local/store/store.h"

namespace quelt_local::agent {

std::optional<support::Json> Agent::upload(uplink::Uplink&, store::Store&) { return std::nullopt; }

std::optional<support::Json> Agent::rules(uplink::Uplink&, store::Store&) { return std::nullopt; }

std::optional<support::Json> Agent::alerts(uplink::Uplink&, store::Store&) { return std::nullopt; }

std::optional<support::Json> Agent::pack(uplink::Uplink&, store::Store&) { return std::nullopt; }

std::optional<support::Json> Agent::heartbeat(uplink::Uplink&, store::Store&) { return std::nullopt; }

}  // namespace quelt_local::agent
