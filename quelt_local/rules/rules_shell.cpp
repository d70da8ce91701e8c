#include "quelt_local/rules/rules_shell.h"

#include "support/text.h"

namespace quelt_local::rules {

std::string git_subcommand(std::span<const std::string> args) {
    std::size_t at = 0;
    while (at < args.size() && (args[at] == "-C" || args[at] == "-c")) at += 2;
    return at < args.size() ? support::lower(args[at]) : std::string();
}

}  // namespace quelt_local::rules
