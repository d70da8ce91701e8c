/*
 * Decides whether letter case counts in file names by looking up a platform name, which defaults
 * to the one fixed at compile time.
 */
#include "contracts/user_rules_case.h"

#include <algorithm>

namespace contracts::user_rules {

std::string_view running_platform() {
#if defined(_WIN32)
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#elif defined(__FreeBSD__)
    return "freebsd";
#else
    return "posix";
#endif
}

bool folds_case(std::optional<std::string_view> platform) {
    const std::string_view name = platform ? *platform : running_platform();
    // The comparison is exact, so "Win32" or an unknown name counts as case-sensitive.
    return std::find(CASE_INSENSITIVE_PLATFORMS.begin(), CASE_INSENSITIVE_PLATFORMS.end(), name) !=
           CASE_INSENSITIVE_PLATFORMS.end();
}

}  // namespace contracts::user_rules
