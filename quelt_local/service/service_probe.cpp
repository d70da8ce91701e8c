// Whether the background agent runs, read from the lock it holds on
// agent.lock for its whole life and from the process id it writes to
// agent.pid; and waiting for it to stop, start or stay up.
#include <fcntl.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <io.h>
#endif

#include <algorithm>
#include <limits>
#include <string>
#include <vector>
#include <chrono>
#include <system_error>
#include <thread>

#include "quelt_local/base/flock.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/service/service.h"
#include "support/files.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::service {

namespace {

using ProbeClock = std::chrono::steady_clock;

// The pause between two probes of a wait, and the longest of stays_up.
constexpr double WAIT_POLL = 0.2;     // seconds
constexpr double SETTLE_POLL = 0.25;  // seconds
// More than any process id with its line end.
constexpr std::size_t PID_READ_LIMIT = 64;

ProbeClock::time_point after(double seconds) {
    return ProbeClock::now() +
           std::chrono::duration_cast<ProbeClock::duration>(std::chrono::duration<double>(seconds));
}

void pause_for(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, seconds)));
}

// Closes the lock file on every way out of the probe.
struct OpenLockFile {
    int fd;
    ~OpenLockFile() {
        if (fd >= 0) ::close(fd);
    }
};

long long read_pid() {
    std::optional<support::BoundedRead> read =
        support::read_regular_file(paths::agent_pid_path().string(), PID_READ_LIMIT);
    if (!read || read->over) return -1;
    return support::python_int(read->bytes).value_or(-1);
}

// The most of a process's command line that is read.
constexpr std::size_t COMMAND_LINE_LIMIT = 64 * 1024;
// The command that runs the background agent.
constexpr std::string_view AGENT_COMMAND = "agent";

}  // namespace

bool agent_process(long long pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
#ifndef _WIN32
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat status {};
    if (::stat("/proc/self", &status) != 0) return ::kill(static_cast<pid_t>(pid), 0) == 0;
    if (::stat(folder.c_str(), &status) != 0 || status.st_uid != ::getuid()) return false;
    std::optional<support::BoundedRead> line = support::read_regular_file(folder + "/cmdline", COMMAND_LINE_LIMIT);
    if (!line) return false;
    // The words after the program: the agent command among them (options may come first).
    const std::vector<std::string> words = support::split(line->bytes, std::string_view("\0", 1));
    return std::find(words.begin() + (words.empty() ? 0 : 1), words.end(), AGENT_COMMAND) != words.end();
#else
    return true;
#endif
}

std::optional<long long> running_pid() {
    // Opened without creating it: a missing file or data folder means no agent.
    OpenLockFile lock_file{
        support::open_regular_file(paths::agent_lock_path().string(), O_RDWR, 0, support::Links::follow)};
    if (lock_file.fd < 0) return std::nullopt;
    try {
        flock::lock(lock_file.fd, false, false);
        flock::unlock(lock_file.fd);
        return std::nullopt;
    } catch (const std::system_error&) {
        // Somebody holds the lock: an agent runs.
    }
    ::close(lock_file.fd);
    lock_file.fd = -1;
    return read_pid();
}

bool running() { return running_pid().has_value(); }

bool wait_stopped(std::optional<double> timeout) {
    ProbeClock::time_point deadline = after(timeout.value_or(STOP_WAIT));
    for (;;) {
        if (!running_pid()) return true;
        if (ProbeClock::now() >= deadline) return false;
        pause_for(WAIT_POLL);
    }
}

bool wait_running(std::optional<double> timeout, std::optional<long long> previous) {
    ProbeClock::time_point deadline = after(timeout.value_or(START_WAIT));
    for (;;) {
        std::optional<long long> pid = running_pid();
        if (pid && (!previous || *pid != *previous)) return true;
        if (ProbeClock::now() >= deadline) return false;
        pause_for(WAIT_POLL);
    }
}

bool stays_up(std::optional<double> window) {
    std::optional<long long> first = running_pid();
    if (!first) return false;
    ProbeClock::time_point deadline = after(window.value_or(SETTLE));
    while (ProbeClock::now() < deadline) {
        double left = std::chrono::duration<double>(deadline - ProbeClock::now()).count();
        pause_for(std::min(SETTLE_POLL, left));
        std::optional<long long> pid = running_pid();
        if (!pid) return false;
        if (*first > 0 && *pid != *first) return false;
    }
    return running_pid().has_value();
}

}  // namespace quelt_local::service
