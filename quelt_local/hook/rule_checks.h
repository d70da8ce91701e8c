#pragma once
// The checks the decision pipeline runs beside the scope judge: the records a
// built-in guard hit leaves, the user's rules in the hook with their
// plain-words reasons, the record of a call without actions, the helper-agent
// spawn limits, and the desktop alerts they raise.

#include <cstddef>
#include <string>
#include <string_view>

namespace quelt_local::hook {

// ---- Desktop alerts and recorded command texts -------------------------------------------

// Title "Quelt: <verb> (<cause>)", body "<agent>: <reason>" with the reason passed through redact::without_secrets; every error ignored.
void desktop_alert(std::string_view verb, std::string_view cause, std::string_view agent, std::string_view reason) noexcept;

// The command text every action row and alert stores: redact::without_secrets on its first 4,000 characters, then cut to 500 (the ruling in the issue).
std::string recorded_command(std::string_view command);

// Most characters of a command looked at for secrets, and most kept in a record.
inline constexpr std::size_t COMMAND_REDACTED_MAX = 4000;
inline constexpr std::size_t COMMAND_RECORDED_MAX = 500;

// What shows one desktop alert (notify::show unless a test puts its own in
// place); returns the one replaced. A null shower restores notify::show.
using AlertShower = bool (*)(std::string_view title, std::string_view body);
AlertShower set_alert_shower(AlertShower shower);

}  // namespace quelt_local::hook
