// Placeholder bodies until the walker lands.
#include "quelt_local/resources/shell_walker.h"

namespace quelt_local::resources {

std::vector<Action> shell_actions(std::string_view, const Context&, int, std::optional<std::string_view>) {
    return {};
}

std::vector<Action> walk_shell(std::string_view, const Context&, int, ParseBudget&, std::optional<std::string_view>) {
    return {};
}

bool windows_syntax(std::string_view) { return false; }

bool use_windows(std::string_view, std::optional<std::string_view>) { return false; }

}  // namespace quelt_local::resources
