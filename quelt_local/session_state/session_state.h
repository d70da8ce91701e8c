#pragma once
// A snapshot of an agent session's surroundings, for its working folder: the
// uncommitted, checked-out and unpushed state of the repository, the user's
// development servers listening inside the project, and the computer's IANA
// time zone. Every answer is best effort and bounded in time: one probe has
// DEADLINE seconds for all the programs it starts, a failed or slow program
// only leaves its key out, and the probe never passes an error on.
//
// The repository is the agent's to write, so git never runs through a shell,
// never takes optional locks or starts a file-system monitor, looks for the
// repository in the working folder only, and skips the status run when the
// repository's own configuration names filter programs or includes.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_fwd.h"

namespace quelt_local::session_state {

// Seconds one probe may take in all, and the time-out of a single command run
// outside a probe.
inline constexpr double DEADLINE = 1.5;
// No command starts with this little time left, in seconds.
inline constexpr double LEAST_TIME_LEFT = 0.05;
// Characters read of ".git", of "HEAD" and of the time-zone file.
inline constexpr std::size_t MAX_GIT_POINTER_CHARS = 4096;
inline constexpr std::size_t MAX_TZ_FILE_CHARS = 80;

// A command runner: the argument list (program first) and the working folder
// (none: the current one) give the program's standard output, or none when it
// could not start, failed or ran out of time.
using Runner =
    std::function<std::optional<std::string>(const std::vector<std::string>& argv, const std::optional<std::string>& cwd)>;

// The session state record of `cwd` ({"uncommitted", "branch", "unpushed",
// "running", "tz"}, each only when known, checked by the event contract), or
// none when nothing was found or anything failed. `run` replaces the
// default runner when given.
std::optional<support::Json> read(std::string_view cwd, const Runner& run = {});

// The git keys of the repository whose top is `root` ("uncommitted",
// "branch", "unpushed"); an empty object when git does not confirm `root` as
// the top of a work tree.
support::Json git_state(std::string_view root, const Runner& run = {});

// The branch checked out in the repository holding `cwd`, read from its files
// without starting git; none outside a repository, for a detached HEAD, or on
// any failure.
std::optional<std::string> head_branch(std::string_view cwd);

// The user's development servers listening on TCP inside `root`: at most
// MAX_RUNNING {"name", "port"} objects (a JSON array). Empty on Windows.
support::Json running(std::string_view root, const Runner& run = {});

// The development-server name that a process command line stands for.
std::optional<std::string> tool_name(std::string_view command);

// The computer's IANA time-zone name from the TZ variable of `env` (this
// process's environment when none), the link `localtime`, then the file
// `timezone_file`; none when none of them names one.
std::optional<std::string> local_tz(const std::map<std::string, std::string>* env = nullptr,
                                    const std::string& localtime = "/etc/localtime",
                                    const std::string& timezone_file = "/etc/timezone");

// ---- Pieces, for the tests --------------------------------------------------------------

// The default runner: the probe's time left (DEADLINE outside a probe), the
// probe's environment, output kept only for exit status 0 and UTF-8 text.
std::optional<std::string> run_command(const std::vector<std::string>& argv, const std::optional<std::string>& cwd);

// The variables the default runner sets, replacing inherited ones, for
// `program` run in `cwd`: git reads neither the system's nor the user's global
// configuration (where an agent could have named a clean or process filter
// that a status run would start; the repository's own is tested first), and
// in a folder it also gets GIT_CEILING_DIRECTORIES, the folder's parent, and
// loses GIT_DIR and GIT_WORK_TREE.
std::vector<std::string> command_variables(std::string_view program, const std::optional<std::string>& cwd);

// The (pid, port) pairs of lsof's "-Fpn" listing of listening sockets, each
// once, in order.
std::vector<std::pair<std::int64_t, int>> listening_pairs(std::string_view listing);

// Whether `path` is `root` or lies below it.
bool inside(std::string_view path, std::string_view root);

// The name stripped, or none when it is empty, longer than contracts::MAX_TZ,
// not of the IANA form, or "localtime" or "posixrules" in any case.
std::optional<std::string> tz_ok(std::string_view name);

}  // namespace quelt_local::session_state
