// Registering, starting, stopping and removing the background agent with the
// platform's service manager: Task Scheduler (schtasks), launchd (launchctl)
// or the systemd user instance (systemctl --user). Every tool runs through
// the process runner, as an argument list without a shell.
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quelt_local/base/atomic.h"
#include "quelt_local/service/service.h"
#include "support/process.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace quelt_local::service {

namespace {

// The definition is written to its own name with this ending, then moved.
constexpr std::string_view TEMPORARY_ENDING = ".quelt-tmp";

// Lets each public operation take an empty kind for the running system's own. A kind that is given
// passes through unchecked, and the if-chains below treat anything but "schtasks" and "launchd" as
// systemd.
std::string_view kind_or_platform(std::string_view kind) { return kind.empty() ? platform() : kind; }

// Feeds only the launchd domain below; the Windows branch returns a fixed value because getuid
// does not exist there.
std::string user_id() {
#ifdef _WIN32
    return "0";
#else
    return std::to_string(::getuid());
#endif
}

// The launchd domain of the user's graphical login: user id 501 gives "gui/501". Bootstrap takes
// the domain alone, while bootout needs "/" and the label after it.
std::string gui_domain() { return "gui/" + user_id(); }

std::vector<std::string> systemctl(std::initializer_list<std::string> words) {
    std::vector<std::string> command = {"systemctl", "--user"};
    command.insert(command.end(), words);
    return command;
}

// Up to four `launchctl bootstrap` attempts with growing pauses between them;
// the last attempt's exit status (0 at the first success).
int bootstrap(const fs::path& definition) {
    std::vector<std::string> command = {"launchctl", "bootstrap", gui_domain(), definition.string()};
    int status = run(command);
    // The pause comes before the retry, so a failed last attempt returns at once. Two failures and
    // then a success sleep 0.5 + 1.0 = 1.5 s; four failures sleep 3.5 s in all.
    for (double pause : BOOTSTRAP_PAUSES) {
        if (status == 0) break;
        std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        status = run(command);
    }
    return status;
}

// The launcher is written in place, as it stands (UTF-8, CR LF line ends).
void write_in_place(const fs::path& target, const std::string& content) {
    std::ofstream stream(target, std::ios::binary | std::ios::trunc);
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    stream.close();
    // Tested only after close, because buffered bytes may reach the disk no earlier than that; a
    // full disk can show up here rather than at write.
    if (!stream)
        throw fs::filesystem_error("cannot write the launcher file", target,
                                   std::make_error_code(std::errc::io_error));
}

void register_schtasks(const fs::path& definition) {
    std::string name = label();
    // The old agent has to be gone before the task is replaced and run, or it would still hold
    // agent.lock when the new one starts.
    end_task(name);
    // /F replaces a task of the same name without a prompt. /Run follows only a successful
    // /Create, so the status reported is that of the first command that failed.
    int status = run({"schtasks", "/Create", "/TN", name, "/XML", definition.string(), "/F"});
    if (status == 0) status = run({"schtasks", "/Run", "/TN", name});
    if (status != 0)
        throw ServiceError("Task Scheduler would not start it (`schtasks` exit " + std::to_string(status) +
                           "); check `schtasks /Query /TN " + name + " /V`");
}

void register_launchd(const fs::path& definition) {
    // Unloads an earlier definition, since launchd refuses to bootstrap a label that is already
    // loaded. The exit status is ignored because bootout also fails when nothing was loaded, as on
    // a first install.
    run({"launchctl", "bootout", gui_domain() + "/" + label()});
    int status = bootstrap(definition);
    if (status != 0)
        throw ServiceError("launchd would not start it (launchctl bootstrap exit " + std::to_string(status) +
                           "); try `quelt init` again, or log out and back in");
}

void register_systemd() {
    std::string name = unit_name();
    // The order matters: daemon-reload makes systemd read the new unit file, enable --now sets it
    // up for later logins and starts it, and restart replaces an agent that was already running,
    // which enable --now leaves on the old definition. The first failure ends the sequence and is
    // named in the error.
    for (const std::vector<std::string>& command :
         {systemctl({"daemon-reload"}), systemctl({"enable", "--now", name}), systemctl({"restart", name})}) {
        int status = run(command);
        if (status != 0)
            throw ServiceError("systemd would not start it (`" + support::join(command, " ") + "` exit " +
                               std::to_string(status) + "); check `systemctl --user status " + name +
                               "` (a user session bus is needed)");
    }
}

}  // namespace

int run(const std::vector<std::string>& command) {
    support::ProcessOptions options;
    // The limit holds for each command, not for an operation: four bootstrap attempts that all
    // time out take 4 × 30 s plus 3.5 s of pauses.
    options.timeout = COMMAND_TIMEOUT;
    return support::run_process(command, options).status;
}

fs::path install(bool start, std::string_view kind, const std::optional<std::vector<std::string>>& command) {
    kind = kind_or_platform(kind);
    fs::path definition = service_path(kind);
    fs::create_directories(definition.parent_path());
    atomic::WriteOptions options;
    options.temporary = definition;
    // Appends to the file name without a path separator, so the temporary file lies in the
    // definition's own folder and the move stays within one file system.
    options.temporary += TEMPORARY_ENDING;
    if (kind == "schtasks") {
        std::vector<std::string> argv = command.value_or(program());
        // Added before both the launcher and the task text are built, so the agent gets the same
        // words whichever of the two starts it.
        argv.emplace_back("--headless");
        Environment env = environment();
        bool needs_launcher = false;
        // PATH alone needs no launcher; a QUELT_HOME or QUELT_INGEST_URL entry does. This must
        // stay the same condition by which task_definition chooses the launcher, or the task would
        // point to a file that was not written.
        for (const auto& [name, value] : env) needs_launcher = needs_launcher || name != "PATH";
        if (needs_launcher) write_in_place(script_path(), launcher(argv, env));
        atomic::write_file(definition, utf16le_with_mark(task_definition(argv, env)), options);
    } else if (kind == "launchd") {
        atomic::write_file(definition, plist(command.value_or(program()), environment()), options);
    } else {
        atomic::write_file(definition, unit(command.value_or(program()), environment()), options);
    }
    // Without `start` only files are written: the service manager is not called, and an agent that
    // runs already is left alone.
    if (!start) return definition;
    if (kind == "schtasks") {
        register_schtasks(definition);
    } else if (kind == "launchd") {
        register_launchd(definition);
    } else {
        register_systemd();
    }
    return definition;
}

void end_task(const std::string& name) {
    run({"schtasks", "/End", "/TN", name});
    if (wait_stopped(END_GRACE)) return;
    std::optional<long long> pid = running_pid();
    // The process id is read after the grace period, and -1 (lock held, id unreadable) is left
    // out. /T takes the child processes along and /F forces the end.
    if (pid && *pid > 0) run({"taskkill", "/PID", std::to_string(*pid), "/T", "/F"});
}

bool stop(std::string_view kind) {
    kind = kind_or_platform(kind);
    if (kind == "schtasks") {
        end_task(label());
    } else if (kind == "launchd") {
        run({"launchctl", "bootout", gui_domain() + "/" + label()});
    } else {
        run(systemctl({"stop", unit_name()}));
    }
    // The service manager's agent stops within moments of its word; one it
    // does not run (started by hand, where it can't run one) is sent the stop
    // signal itself, once its process id proves to be the agent's.
    if (wait_stopped(reachable(kind) ? END_GRACE : 0.0)) return true;
#ifndef _WIN32
    if (const std::optional<long long> pid = running_pid(); pid && agent_process(*pid))
        ::kill(static_cast<pid_t>(*pid), SIGTERM);
#endif
    return wait_stopped();
}

bool start(std::string_view kind) {
    kind = kind_or_platform(kind);
    // Task Scheduler keeps its own copy of the task, so no definition file is looked for; launchd
    // and systemd do need theirs.
    if (kind == "schtasks") return run({"schtasks", "/Run", "/TN", label()}) == 0;
    fs::path definition = service_path(kind);
    std::error_code error;
    if (!fs::exists(definition, error)) return false;
    if (kind == "launchd") return bootstrap(definition) == 0;
    return run(systemctl({"start", unit_name()})) == 0;
}

std::optional<fs::path> uninstall(std::string_view kind) {
    kind = kind_or_platform(kind);
    if (kind == "schtasks") {
        std::string name = label();
        end_task(name);
        run({"schtasks", "/Delete", "/TN", name, "/F"});
        std::error_code ignored;
        // The launcher exists only for some environments, so a missing one is no error.
        fs::remove(script_path(), ignored);
    } else if (kind == "launchd") {
        run({"launchctl", "bootout", gui_domain() + "/" + label()});
    } else {
        // Runs while the unit file still exists, because systemctl reads its install section to
        // find the links to remove.
        run(systemctl({"disable", "--now", unit_name()}));
    }
    fs::path definition = service_path(kind);
    // Nothing is returned when there was no file, even though the service manager was already told
    // to drop the service.
    if (!fs::exists(definition)) return std::nullopt;
    fs::remove(definition);
    // Makes systemd forget the deleted unit, which it would otherwise keep in memory.
    if (kind != "schtasks" && kind != "launchd") run(systemctl({"daemon-reload"}));
    return definition;
}

bool installed(std::string_view kind) {
    std::error_code error;
    return fs::exists(service_path(kind), error);
}

bool registered(std::string_view kind) {
    kind = kind_or_platform(kind);
    // Asks the scheduler itself, as the XML file may be there without a registered task; for the
    // other kinds the definition file is the only evidence used.
    if (kind == "schtasks") return run({"schtasks", "/Query", "/TN", label()}) == 0;
    return installed(kind);
}

bool reachable(std::string_view kind) {
    if (kind_or_platform(kind) != "systemd") return true;
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A set address counts without a connection attempt, so true means that a bus is configured,
    // not that it answers.
    if (bus != nullptr && *bus != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    std::error_code error;
    for (const char* socket : {"systemd/private", "bus"}) {
        // A missing path gives false through the error-code overload instead of throwing, so the
        // second socket is still tried.
        if (fs::is_socket(fs::path(runtime) / socket, error)) return true;
    }
    return false;
}

}  // namespace quelt_local::service
