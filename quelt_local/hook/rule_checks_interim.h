#pragma once
// Two small helpers shared by the hook checks, declared here until their own
// header joins this folder.

#include <string>
#include <string_view>

namespace quelt_local::hook {

// Title "Quelt: <verb> (<cause>)", body "<agent>: <reason>" with the reason passed through redact::without_secrets; every error ignored.
void desktop_alert(std::string_view verb, std::string_view cause, std::string_view agent, std::string_view reason) noexcept;

// The command text every action row and alert stores: redact::without_secrets on its first 4,000 characters, then cut to 500.
std::string recorded_command(std::string_view command);

}  // namespace quelt_local::hook
