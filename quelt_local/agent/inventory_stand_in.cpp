// The inventory the heartbeat carries, until the inventory snapshot is built:
// no document, and the inventory not switched off (as on a computer that
// holds no fingerprint key), so the heartbeat sends "inventory": null.
#include "quelt_local/agent/agent.h"
#include "quelt_local/store/store.h"

namespace quelt_local::agent {

std::optional<support::Json> Agent::inventory(store::Store&) { return std::nullopt; }

bool Agent::inventory_off() { return false; }

}  // namespace quelt_local::agent
