#include "quelt_local/resources/secret_variables.h"

#include <set>
#include <string>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/shell_variables.h"
#include "quelt_local/resources/substitutions.h"
#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

bool secret_variable_name(std::string_view name) { return tables::SECRET_VAR.get().search(name).has_value(); }

namespace {

// The names of the expansions the pattern VAR_EXPANSION finds in a UTF-8
// text, in order: "$", an optional "{", the name if one follows, an optional
// "}"; each match goes on after the last. Every part after the "$" is
// optional and the pattern never backtracks, so one scan finds them all.
std::vector<std::string_view> expansion_names(std::string_view text) {
    std::vector<std::string_view> names;
    for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at)) {
        std::size_t cursor = at + 1;
        if (cursor < text.size() && text[cursor] == '{') ++cursor;
        const std::size_t start = cursor;
        cursor = variable_name_end(text, cursor);
        names.push_back(text.substr(start, cursor - start));
        if (cursor < text.size() && text[cursor] == '}') ++cursor;
        at = cursor;
    }
    return names;
}

}  // namespace

std::vector<Action> secret_env_actions(std::string_view command, const Context& context) {
    // Every pattern below needs a "$"; a text that is not UTF-8 is still searched, to fail as before.
    if (command.find('$') == std::string_view::npos && support::is_valid_utf8(command)) return {};
    // Reading past the presence checks also refuses a text that is not UTF-8.
    const std::string text = without_presence_checks(command);
    std::vector<Action> actions;
    std::set<std::string, std::less<>> seen;
    const std::string host = scope(context.host());
    for (const std::string_view name : expansion_names(text)) {
        if (name.empty() || seen.contains(name) || !secret_variable_name(name)) continue;
        seen.emplace(name);
        Detail detail;
        detail.set(detail_key::SECRET_ENV, true);
        actions.emplace_back(std::string(kind::FILE), "env:" + host + "/" + seg(name), "read",
                             "$" + std::string(name), std::nullopt, std::nullopt, std::move(detail));
    }
    return actions;
}

}  // namespace quelt_local::resources
