#pragma once
// The default ports of web schemes, by which a web address leaves out a port
// its scheme implies. The user rules and the web-address builders share it.

#include <array>
#include <optional>
#include <string_view>

namespace contracts::user_rules {

struct DefaultPort {
    std::string_view scheme;  // "" stands for a web address given without a scheme
    int port;
};

// The default ports by scheme: a scheme may have more than one row.
inline constexpr std::array<DefaultPort, 6> DEFAULT_PORTS = {{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"", 80},
    {"", 443},
}};

// True when a port is given and DEFAULT_PORTS names it for the scheme, the
// scheme compared in lower case (an absent scheme counts as ""). False for an
// absent port and for a scheme the table does not name.
bool is_default_port(std::optional<std::string_view> scheme, std::optional<int> port);

}  // namespace contracts::user_rules
