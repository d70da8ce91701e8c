// Placeholder body until the dispatcher lands.
#include "quelt_local/resources/stage_dispatcher.h"

namespace quelt_local::resources {

std::vector<Action> stage_actions(const std::vector<std::string>&, const Context&, int) { return {}; }

}  // namespace quelt_local::resources
