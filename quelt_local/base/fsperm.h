#pragma once
// Owner-only files and folders. On POSIX a private file has mode 0600 and a
// private folder 0700; on Windows a file's access list is reduced to full
// control for the current account with no inherited entries (whoami, icacls).
// Failures are warnings ("quelt: ..." lines on standard error) and a false
// result: the caller goes on.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quelt_local::fsperm {

// Makes the file at `path` reachable by its owner alone. True on success.
bool make_private(const std::string& path);

// Creates `folder` and every missing parent; folders created here get mode 0700.
// An existing folder is left as it is. Throws std::filesystem::filesystem_error.
void create_private_folder(const std::filesystem::path& folder);

// `flags` for open(2) with O_NOFOLLOW and O_CLOEXEC added where the platform
// has them: a link in the last place is refused, and the descriptor is not
// handed down to child processes.
int no_follow_flags(int flags);

// ---- The Windows access-list form (used only on Windows; testable anywhere) ----

// Time-out of each command that the access-list form runs.
inline constexpr double COMMAND_TIMEOUT = 10.0;  // seconds

struct ProcessResult {
    int exit_status = 0;
    std::string out;
    std::string err;
};

// Runs a program with its arguments (argv[0] is the program name), capturing
// both output streams, ended after `timeout_seconds`. Throws std::system_error
// when the program cannot be started or runs past its time-out.
using ProcessRunner =
    std::function<ProcessResult(const std::vector<std::string>& argv, double timeout_seconds)>;

// The current account's security identifier ("S-1-..."), read from
// `whoami /user /fo csv /nh`, or empty text.
std::string current_sid(const ProcessRunner& runner);

// Grants the current account full control of `path` (icacls /grant:r) and
// removes every inherited entry (icacls /inheritance:r). True when both worked.
bool private_access_list(const std::string& path, const ProcessRunner& runner);

}  // namespace quelt_local::fsperm
