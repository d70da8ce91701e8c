#include "quelt_local/resources/secret_variables.h"

#include <set>
#include <string>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/substitutions.h"
#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

bool secret_variable_name(std::string_view name) { return tables::SECRET_VAR.get().search(name).has_value(); }

std::vector<Action> secret_env_actions(std::string_view command, const Context& context) {
    // Every pattern below needs a "$"; a text that is not UTF-8 is still searched, to fail as before.
    if (command.find('$') == std::string_view::npos && support::is_valid_utf8(command)) return {};
    const std::string text = without_presence_checks(command);
    std::vector<Action> actions;
    std::set<std::string, std::less<>> seen;
    const std::string host = scope(context.host());
    for (const support::Match& match : tables::VAR_EXPANSION.get().finditer(text)) {
        const std::string_view name = match.group(1);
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
