/*
 * Tells whether a port is one its scheme implies, by searching DEFAULT_PORTS.
 */
#include "contracts/user_rules_ports.h"

#include <string>

#include "support/text.h"

namespace contracts::user_rules {

bool is_default_port(std::optional<std::string_view> scheme, std::optional<int> port) {
    if (!port) return false;
    const std::string name = support::lower(scheme.value_or(""));
    // The search goes on past a scheme's first row, since "" has both 80 and 443.
    for (const DefaultPort& row : DEFAULT_PORTS) {
        if (row.scheme == name && row.port == *port) return true;
    }
    return false;
}

}  // namespace contracts::user_rules
