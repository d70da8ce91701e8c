/*
 * Reads each command text with a fresh parse and hands its actions to the caller, and quotes words
 * for PowerShell.
 */
#include "quelt_local/winshell/winshell.h"

#include "quelt_local/winshell/parse.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace {

// Characters that make PowerShell read a bare word differently.
constexpr std::string_view SPECIAL = "'\"`;|&<>(){}$,#^";

// An empty word needs quotes because a bare one would vanish from the command line.
bool needs_quotes(std::string_view word) {
    if (word.empty()) return true;
    return word.find_first_of(SPECIAL) != std::string_view::npos || support::has_white_space(word);
}

}  // namespace

std::vector<resources::Action> shell_actions(std::string_view command, const resources::Context& context, int depth,
                                             resources::ParseBudget& budget) {
    Parse parse(context, depth, budget);
    parse.run(command);
    // A member is not moved implicitly on return, so without std::move the whole list would be
    // copied.
    return std::move(parse.out);
}

std::string quote(std::string_view word) {
    if (!needs_quotes(word)) return std::string(word);
    std::string out = "'";
    for (const char character : word) {
        // For example, it's becomes 'it''s'.
        if (character == '\'') out += '\'';
        out += character;
    }
    out += '\'';
    return out;
}

}  // namespace quelt_local::winshell
