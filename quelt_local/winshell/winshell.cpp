#include "quelt_local/winshell/winshell.h"

#include "support/text.h"

namespace quelt_local::winshell {

namespace {

// Characters that make PowerShell read a bare word differently.
constexpr std::string_view SPECIAL = "'\"`;|&<>(){}$,#^";

bool needs_quotes(std::string_view word) {
    if (word.empty()) return true;
    return word.find_first_of(SPECIAL) != std::string_view::npos || support::has_white_space(word);
}

}  // namespace

std::vector<resources::Action> shell_actions(std::string_view, const resources::Context& context, int,
                                             resources::ParseBudget&) {
    return {resources::unresolved_action(context, NOT_READ, false)};
}

std::string quote(std::string_view word) {
    if (!needs_quotes(word)) return std::string(word);
    std::string out = "'";
    for (const char character : word) {
        if (character == '\'') out += '\'';
        out += character;
    }
    out += '\'';
    return out;
}

}  // namespace quelt_local::winshell
