// Placeholder bodies until the dispatcher lands.
#include "quelt_local/resources/stage_dispatcher.h"

namespace quelt_local::resources {

std::vector<Action> stage_actions(const std::vector<std::string>&, const Context&, int) { return {}; }

std::optional<std::string> orm_destructive(std::string_view, const std::vector<std::string>&) { return std::nullopt; }

std::vector<Action> windows_delete(std::string_view, const std::vector<std::string>&, const Context&) { return {}; }

}  // namespace quelt_local::resources
