#pragma once
// The name under which the background agent is registered with the platform's
// service manager, formed from the product's web domain (contracts/install.h).

#include <string_view>

namespace contracts {

// The service label: the web domain reversed, then "agent"; lower-case words
// joined by dots. The Task Scheduler task and the launchd label of the default
// data folder carry it (another data folder adds "." and eight hexadecimal
// digits), and the program recognises its own service by it.
inline constexpr std::string_view LABEL = "example.quelt-local.agent";

}  // namespace contracts
