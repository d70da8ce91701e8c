#pragma once
// Whether file names on a platform compare without regard to letter case. The
// user rules, the scope judge and the self-protection guards share this rule.

#include <array>
#include <optional>
#include <string_view>

namespace contracts::user_rules {

// The platform names (macOS, Windows) whose file names ignore letter case.
inline constexpr std::array<std::string_view, 2> CASE_INSENSITIVE_PLATFORMS = {"darwin", "win32"};

// The running platform's name: "win32", "darwin" or "linux" (another POSIX
// system gives its own lower-case name).
std::string_view running_platform();

// True when `platform` (the running platform when absent) is one of
// CASE_INSENSITIVE_PLATFORMS. No side effect, never fails.
bool folds_case(std::optional<std::string_view> platform = std::nullopt);

}  // namespace contracts::user_rules
