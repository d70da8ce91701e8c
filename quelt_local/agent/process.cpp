// The background agent as a process: its log, the single-instance lock, the
// stop signals and the loop of rounds and pauses.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "quelt_local/agent/agent.h"
#include "quelt_local/base/atomic.h"
#include "quelt_local/base/flock.h"
#include "quelt_local/base/fsperm.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/winconsole.h"
#include "support/files.h"
#include "support/json.h"

namespace quelt_local::agent {

namespace fs = std::filesystem;

namespace {

// The platform the start line names.
#if defined(_WIN32)
constexpr std::string_view PLATFORM = "win32";
#elif defined(__APPLE__)
constexpr std::string_view PLATFORM = "darwin";
#else
constexpr std::string_view PLATFORM = "linux";
#endif

// Set by the stop handlers, read by the loop.
std::atomic<bool> stop_flag{false};
// The process id the exit hook names.
long exiting_pid = 0;

void stop_on_signal(int) { stop_flag.store(true); }

bool stopping() { return stop_flag.load() || winconsole::stop_requested(); }

// The console control callback; on POSIX the caught signals come here from the loop.
void control_event(int, const std::string& name) {
    log("quelt agent got " + name + "; stopping");
    stop_flag.store(true);
}

void log_exiting() { log("quelt agent exiting (pid " + std::to_string(exiting_pid) + ")"); }

// Whether the process has a console: only Windows consoles count.
bool has_console() { return false; }

std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

void write_pid(const fs::path& path) {
    const std::string digits = std::to_string(static_cast<long>(::getpid()));
    // Never waits on a named pipe planted at the path, and writes only a regular file.
    int fd = support::open_regular_file(path.string(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        if (errno == 0) throw std::system_error(ENXIO, std::generic_category(), path.string() + ": not a regular file");
        throw std::system_error(errno, std::generic_category(), path.string());
    }
    const bool written = ::write(fd, digits.data(), digits.size()) == static_cast<ssize_t>(digits.size());
    const int error = errno;
    ::close(fd);
    if (!written) throw std::system_error(error, std::generic_category(), path.string());
}

// Removes agent.pid and releases the lock when the run ends, whichever way.
struct RunCleanup {
    int lock_fd;
    ~RunCleanup() {
        std::error_code ignored;
        fs::remove(paths::agent_pid_path(), ignored);
        ::close(lock_fd);
    }
};

void pause_step() { std::this_thread::sleep_for(std::chrono::duration<double>(PAUSE_STEP)); }

// Started by hand from a terminal (a service manager gives it none).
bool started_at_terminal() { return ::isatty(STDIN_FILENO) || ::isatty(STDOUT_FILENO) || ::isatty(STDERR_FILENO); }

// What the agent started in the background tells the terminal's process.
constexpr char STARTED = 's';
constexpr char REFUSED = 'r';

// Leaves the terminal: the process forks, the child goes on as the agent in
// a session of its own and the parent waits for its word, says what became of
// it and exits, giving the terminal back. Returns in the child only, with the
// descriptor on which it gives its word.
int into_background() {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot start in the background");
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) throw std::system_error(errno, std::generic_category(), "cannot start in the background");
    if (child == 0) {
        ::close(channel[0]);
        ::setsid();  // out of the terminal's reach: neither Ctrl-C there nor its closing stops the agent
        return channel[1];
    }
    ::close(channel[1]);
    char word = 0;
    ssize_t got = 0;
    do {
        got = ::read(channel[0], &word, 1);
    } while (got < 0 && errno == EINTR);
    std::string line;
    int code = 0;
    if (got == 1 && word == STARTED) {
        const std::string pid = std::to_string(static_cast<long>(child));
        line = "quelt agent is running in the background (pid " + pid + "); it logs to " +
               paths::agent_log_path().string() + ". `kill " + pid + "` stops it.\n";
    } else if (got != 1) {
        line = "quelt agent did not start; its log is " + paths::agent_log_path().string() + ".\n";
        code = 1;
    }
    std::fwrite(line.data(), 1, line.size(), got == 1 ? stdout : stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);  // the exit hooks belong to the agent in the child
}

// Gives the terminal's process its word once (no channel: nothing to do).
void give_word(int& channel, char word) {
    if (channel < 0) return;
    [[maybe_unused]] ssize_t written = ::write(channel, &word, 1);
    ::close(channel);
    channel = -1;
}

}  // namespace

void log(const std::string& message) {
    const std::string line = local_time_now() + " " + message + "\n";
    const fs::path path = paths::agent_log_path();
    std::error_code error;
    try {
        fsperm::create_private_folder(path.parent_path());
    } catch (const std::exception&) {
        return;
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > LOG_MAX) {
        fs::path rotated = path;
        rotated += ".1";
        try {
            atomic::replace(path, rotated);
        } catch (const std::exception&) {
            // The line goes to the oversized log; the next line tries again.
        }
    }
    int fd = support::open_regular_file(path.string(), O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return;
    // One write per line, so lines of several writers never interleave.
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::optional<int> take_lock() {
    fsperm::create_private_folder(paths::quelt_home());
    const int fd = flock::open_lock_file(paths::agent_lock_path());
    for (int attempt = 1; attempt <= LOCK_TRIES; ++attempt) {
        try {
            flock::lock(fd, true, false);
        } catch (const std::system_error&) {
            if (attempt < LOCK_TRIES) std::this_thread::sleep_for(std::chrono::duration<double>(LOCK_PAUSE));
            continue;
        }
        try {
            write_pid(paths::agent_pid_path());
        } catch (...) {
            ::close(fd);
            throw;
        }
        return fd;
    }
    ::close(fd);
    return std::nullopt;
}

int main(bool once, Agent* given, bool headless) {
    stop_flag.store(false);
    int channel = !once && !headless && given == nullptr && started_at_terminal() ? into_background() : -1;
    bool signal_layer = false;
    const long pid = static_cast<long>(::getpid());
    const std::string pid_text = std::to_string(pid);
    if (!once) {
        log("quelt agent starting (pid " + pid_text + ", " + std::string(PLATFORM) + ", " +
            (has_console() ? "console" : "no console") + ")");
        static const bool exit_hook = std::atexit(log_exiting) == 0;
        (void)exit_hook;
        exiting_pid = pid;
        // The signal layer: SIGINT, SIGTERM and SIGHUP set the stop flag, and
        // the loop hands them to control_event, which logs them.
        signal_layer = winconsole::install(control_event);
        if (signal_layer) log("quelt agent: console control events are handled");
    }
    std::optional<int> lock_fd = take_lock();
    if (!lock_fd) {
        std::fputs("quelt agent is already running.\n", stderr);
        std::fflush(stderr);
        log("quelt agent (pid " + pid_text + "): another one holds the lock; exiting");
        give_word(channel, REFUSED);
        return 0;
    }
    if (channel >= 0) {
        give_word(channel, STARTED);
        winconsole::detach();
        log("quelt agent: left its terminal");
    }
    RunCleanup cleanup{*lock_fd};
    std::unique_ptr<Agent> own;
    Agent& scheduler = given ? *given : *(own = std::make_unique<Agent>());
    // Without the signal layer (always with --once) only the flag is set: no
    // restart of interrupted calls, so a stop is seen at once.
    if (!signal_layer) {
        struct sigaction action {};
        action.sa_handler = stop_on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    if (once) {
        const std::string line = support::dump_json(scheduler.tick(std::nullopt, true)) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (!headless && winconsole::detach()) log("quelt agent: left its console");
    log("quelt agent started (pid " + pid_text + ")");
    while (!stopping()) {
        try {
            scheduler.tick();
        } catch (const std::exception& error) {
            log("round failed: " + kind_name(error) + ": " + error.what());
        } catch (...) {
            log("round failed: Exception: an unknown error");
        }
        winconsole::dispatch_pending();
        if (scheduler.restart) {
            log("quelt agent stopping so the new version starts");
            break;
        }
        for (long step = 0; step < std::lround(TICK / PAUSE_STEP); ++step) {
            winconsole::dispatch_pending();
            if (stopping()) break;
            pause_step();
        }
    }
    winconsole::dispatch_pending();
    log("quelt agent stopped");
    return 0;
}

}  // namespace quelt_local::agent
