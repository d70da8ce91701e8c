#pragma once
// The background agent as a per-user service of the platform's service
// manager: the names it is registered under and where its definition files
// lie, the command and environment that start it, the exact texts of its
// definitions (a Task Scheduler task with its launcher, a launchd launch agent,
// a systemd user unit), registering, starting, stopping and removing it, and
// telling from agent.lock and agent.pid whether an agent runs.
//
// Service kinds: "schtasks" (Windows), "launchd" (macOS), "systemd" (Linux).
// Every operation that takes a kind takes the running system's kind when it is
// empty. Names and paths are worked out afresh on every call, so they follow a
// change of QUELT_HOME or HOME within one process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "contracts/service.h"

namespace quelt_local::service {

// ---- Names and file locations --------------------------------------------------------

// The service label of the default data folder (the task name, the launchd
// label and the stem of the task, launcher and plist file names).
inline constexpr std::string_view LABEL = contracts::LABEL;
// The systemd unit of the default data folder.
inline constexpr std::string_view UNIT = "quelt-agent.service";
// The macOS application bundle that holds the agent's launcher, its bundle
// identifier, and the author of the Windows task: settings formed from the
// product's web domain (the host of contracts::SITE_URL).
inline constexpr std::string_view APP = "quelt-local.app";
inline constexpr std::string_view APP_ID = "example.quelt-local.launcher";
inline constexpr std::string_view TASK_AUTHOR = "quelt-local.example";

// `path` made absolute, normalised, with symbolic links resolved as far as the
// path exists (a link to a missing target is followed too), and on Windows
// with "/" as "\" and lower case.
std::string resolve_path(std::string_view path);
// The default data folder under the user's real home: the user database's
// home for this user id (HOME only when the database has no answer), ".quelt"
// joined, resolved.
std::string real_default_home();
// Empty for the default data folder; else the first 8 lower-case hexadecimal
// digits of the SHA-256 of the resolved data folder's path.
std::string suffix();
std::string label();      // LABEL, or LABEL "." suffix
std::string unit_name();  // UNIT, or "quelt-agent-" suffix ".service"
// The kind of the running system: "schtasks", "launchd" or "systemd".
std::string_view platform();
std::filesystem::path task_path();    // <data folder>/<label>.task.xml
std::filesystem::path script_path();  // <data folder>/<label>.task.cmd
std::filesystem::path plist_path();   // <home>/Library/LaunchAgents/<label>.plist
std::filesystem::path unit_path();    // <home>/.config/systemd/user/<unit name>
// The definition file of a kind: "launchd" the plist, "schtasks" the task
// XML, anything else the unit; empty: the running system's kind.
std::filesystem::path service_path(std::string_view kind = {});

// ---- The agent's command and environment -----------------------------------------------

// Variable names and values in the order every definition writes them.
using Environment = std::vector<std::pair<std::string, std::string>>;

// The command that starts the agent: the program's executable (or its macOS
// launcher), then "agent". This build always runs as its executable; when none
// is found at all, the bare name "quelt" stands for it.
std::vector<std::string> program();
// PATH (the process's value, also when empty; a fixed default when unset),
// then QUELT_HOME and QUELT_INGEST_URL when set and not empty.
Environment environment();
// The folders in which the macOS launcher bundle is looked for.
std::vector<std::string> app_dirs(const std::string& executable);
// The launcher inside the application bundle; nothing outside macOS.
std::optional<std::string> app_launcher(const std::string& executable);
// USERDOMAIN\USERNAME, USERNAME alone, or "" (Windows task account).
std::string win_user();
// SystemRoot (default C:\Windows) \System32\conhost.exe.
std::string conhost();

// ---- Definition texts ----------------------------------------------------------------

// The command joined into one Windows command line, quoted so that the
// Microsoft C runtime splits it back into the same words.
std::string windows_command_line(const std::vector<std::string>& argv);
// The Task Scheduler task (schema 1.2) running `command` with `arguments`.
std::string task_xml(std::string_view command, std::string_view arguments);
// The task for the agent command (with "--headless") and environment: the
// command directly, or the launcher file when a variable besides PATH is set.
std::string task_definition(const std::vector<std::string>& argv, const Environment& env);
// The launcher command file (CR LF line ends).
std::string launcher(const std::vector<std::string>& argv, const Environment& env);
// One word of a cmd.exe batch line.
std::string cmd_quote(std::string_view word);
// The launchd property list.
std::string plist(const std::vector<std::string>& argv, const Environment& env);
// The systemd user unit.
std::string unit(const std::vector<std::string>& argv, const Environment& env);
// One double-quoted systemd word.
std::string sd_quote(std::string_view word);
// One word of the unit's ExecStart line ("$" doubled, quoted when needed).
std::string exec_word(std::string_view word);
// UTF-8 text as UTF-16 little-endian with a byte-order mark (the task file).
std::string utf16le_with_mark(std::string_view text);

// ---- Service control ------------------------------------------------------------------

// The service manager would not register or start the agent. An operating
// system failure like the others; what() is the user's message alone.
class ServiceError : public std::system_error {
public:
    explicit ServiceError(std::string message)
        : std::system_error(std::make_error_code(std::errc::operation_not_permitted)), message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// How long an ended Windows task gets to let its agent exit before it is killed.
inline constexpr double END_GRACE = 2.0;
// Seconds every external command may run.
inline constexpr double COMMAND_TIMEOUT = 30.0;
// The pauses before the 2nd, 3rd and 4th `launchctl bootstrap` attempt.
inline constexpr double BOOTSTRAP_PAUSES[] = {0.5, 1.0, 2.0};

// Runs one command (no shell, output discarded) for at most COMMAND_TIMEOUT;
// its exit status, or -1 when it cannot start or runs too long.
int run(const std::vector<std::string>& command);

// Writes the definition of the kind and, with `start`, registers and starts
// it; returns the definition's path. `command` replaces program() (a program
// just installed elsewhere than the running one). Throws ServiceError when the
// service manager refuses; file errors pass unchanged.
std::filesystem::path install(bool start = true, std::string_view kind = {},
                              const std::optional<std::vector<std::string>>& command = std::nullopt);
// Ends the Windows task's agent, killing it when it outlives END_GRACE.
void end_task(const std::string& name);
// True when no agent runs at the end. The service manager stops the agent it
// runs (waiting up to STOP_WAIT); an agent it does not run, one started by
// hand with `quelt agent` (where the service manager can't be reached, or
// beside it), is sent the stop signal by its process id.
bool stop(std::string_view kind = {});
// True when the service manager accepted the start.
bool start(std::string_view kind = {});
// The definition file's path when one was deleted.
std::optional<std::filesystem::path> uninstall(std::string_view kind = {});
bool installed(std::string_view kind = {});
bool registered(std::string_view kind = {});
// Whether the service manager of the kind can be reached from this login: for
// "systemd", a user session bus (XDG_RUNTIME_DIR holding systemd's private
// socket or the bus socket, or DBUS_SESSION_BUS_ADDRESS set), without which
// `systemctl --user` fails (a container, a su shell, an ssh login without
// lingering); true for the other kinds.
bool reachable(std::string_view kind = {});

// ---- Probing the agent -------------------------------------------------------------------

inline constexpr double START_WAIT = 5.0;  // seconds
inline constexpr double STOP_WAIT = 10.0;
inline constexpr double SETTLE = 3.0;

// Nothing when no agent holds agent.lock (or the file is missing); the
// process id in agent.pid when one does; -1 when it holds the lock and
// agent.pid is unreadable or holds no integer. Creates nothing.
std::optional<long long> running_pid();
// Whether `pid` is one of this user's processes that runs the program's
// background agent: its command line names the agent command after the
// program (read from /proc where there is one; elsewhere, a live process of
// this user).
bool agent_process(long long pid);
bool running();
// True as soon as no agent runs; false when one still runs at the limit
// (default STOP_WAIT).
bool wait_stopped(std::optional<double> timeout = std::nullopt);
// True as soon as an agent runs whose process id differs from `previous`
// (any agent without it); false at the limit (default START_WAIT).
bool wait_running(std::optional<double> timeout = std::nullopt, std::optional<long long> previous = std::nullopt);
// True when an agent runs now, is never seen gone or replaced during the
// window (default SETTLE) and still runs at its end.
bool stays_up(std::optional<double> window = std::nullopt);

}  // namespace quelt_local::service
