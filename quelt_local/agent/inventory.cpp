// The inventory the heartbeat carries: the inventory snapshot of this
// computer, and whether the user switched the inventory off.
#include "quelt_local/agent/agent.h"
#include "quelt_local/inventory/snapshot.h"
#include "quelt_local/store/store.h"

namespace quelt_local::agent {

std::optional<support::Json> Agent::inventory(store::Store& store) { return inventory::snapshot(&store); }

bool Agent::inventory_off() { return inventory::opted_out(); }

}  // namespace quelt_local::agent
