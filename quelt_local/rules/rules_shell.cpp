#include "quelt_local/rules/rules_shell.h"

#include <algorithm>

#include "support/text.h"

namespace quelt_local::rules {

bool shell_tool(std::string_view tool, std::string_view /*agent*/, std::string_view hook) {
    return hook == SHELL_EVENT || std::find(std::begin(SHELL_TOOLS), std::end(SHELL_TOOLS), tool) != std::end(SHELL_TOOLS);
}

std::string git_subcommand(std::span<const std::string> args) {
    std::size_t at = 0;
    while (at < args.size() && (args[at] == "-C" || args[at] == "-c")) at += 2;
    return at < args.size() ? support::lower(args[at]) : std::string();
}

}  // namespace quelt_local::rules
