/*
 * Starts a program with posix_spawnp and looks after it on the calling thread until it ends or its
 * time is up. A single loop checks for the program's end, then the deadline, then polls the
 * descriptors, sending input and collecting both output streams side by side so that neither
 * program waits on the other forever. What is read goes straight into the result through
 * references, so a run that times out still returns the output read so far. Exceptions are turned
 * into a result at the outer call, and small owner objects release descriptors and spawn settings
 * on every return.
 */
#include "support/process.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

extern char** environ;

namespace support {

// An inherited entry is left out when its name is in `removed` or is set anew. `removed` does not
// apply to `set` itself: a name in both ends up with the value from `set`.
std::vector<std::string> environment_with(const std::vector<std::string>& set,
                                          std::span<const std::string_view> removed) {
    auto named = [](std::string_view entry, std::string_view name) {
        // The "=" must follow the name directly, so "PATH" does not match an entry "PATHEXT=...".
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool dropped = std::any_of(removed.begin(), removed.end(),
                                   [&](std::string_view name) { return named(text, name); });
        for (const std::string& replacement : set)
            if (!dropped) dropped = named(text, std::string_view(replacement).substr(0, replacement.find('=')));
        if (!dropped) entries.emplace_back(text);
    }
    entries.insert(entries.end(), set.begin(), set.end());
    return entries;
}

#ifdef _WIN32

// Windows has no process runner in this build: nothing is started.
ProcessResult run_process(const std::vector<std::string>&, const ProcessOptions&) noexcept {
    ProcessResult result;
    result.start_error = "starting programs is not supported on this platform";
    return result;
}

#else

namespace {

using Clock = std::chrono::steady_clock;

// Both ends of a pipe, closed when the object goes.
struct Pipe {
    // -1 marks an end that is not open. close_end restores it, so closing an end early and again
    // in the destructor closes the descriptor once.
    int ends[2] = {-1, -1};
    bool open() { return ::pipe2(ends, O_CLOEXEC) == 0; }
    void close_end(int which) {
        if (ends[which] >= 0) ::close(ends[which]);
        ends[which] = -1;
    }
    ~Pipe() {
        close_end(0);
        close_end(1);
    }
};

// Spawn settings, released when the object goes.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    // A copy would destroy the same spawn objects twice.
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// Where one captured stream goes: the bytes kept, up to the limit, and a
// mark set when more came.
struct Kept {
    // References into the caller's result: a Kept passed by value still writes to the same string
    // and mark.
    std::string& bytes;
    std::size_t limit;
    bool& cut;
};

// Adds what was read to `kept`, up to its limit; the rest is dropped.
void keep(Kept kept, const char* bytes, ssize_t count) {
    // The min keeps the unsigned subtraction from wrapping. With a limit of 10, 8 bytes kept and 5
    // read, room is 2: two bytes are added and `cut` is set.
    std::size_t room = kept.limit - std::min(kept.limit, kept.bytes.size());
    std::size_t taken = std::min(room, static_cast<std::size_t>(count));
    kept.bytes.append(bytes, taken);
    if (taken < static_cast<std::size_t>(count)) kept.cut = true;
}

// Reads what is waiting on `fd` into `kept`; false at the end of the stream
// or on an error.
bool read_some(int fd, Kept kept) {
    char buffer[16384];
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    // An interrupted or empty read is no end of stream, so the caller goes on watching the
    // descriptor.
    if (count < 0) return errno == EINTR || errno == EAGAIN;
    if (count == 0) return false;
    keep(kept, buffer, count);
    return true;
}

// Reads what is left in a pipe without waiting for more.
void drain(int fd, Kept kept) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    char buffer[16384];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        keep(kept, buffer, count);
    }
}

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A program killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Returns with status -1 and a start_error when the program does not start. The pointer lists
// built here borrow the strings of `argv` and `options`, which must stay unchanged until the spawn
// call returns.
ProcessResult run_spawned(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    auto not_started = [&result](int error) {
        result.start_error = std::strerror(error);
        return result;
    };
    if (argv.empty() || argv.front().empty()) return not_started(ENOENT);

    std::vector<char*> arguments;
    for (const std::string& word : argv) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> variables;
    if (options.environment) {
        for (const std::string& entry : *options.environment) variables.push_back(const_cast<char*>(entry.c_str()));
        // The list must end in a null pointer. An environment that is given but empty therefore
        // starts the program with no variables, unlike one not given, which passes on `environ`.
        variables.push_back(nullptr);
    }

    Pipe output;
    Pipe errors;
    // The input goes through a socket pair rather than a pipe, so that a
    // program that ends without reading it raises no SIGPIPE here.
    Pipe input;
    SpawnSettings settings;
    if (options.input) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input.ends) != 0) return not_started(errno);
        ::shutdown(input.ends[0], SHUT_WR);
        posix_spawn_file_actions_adddup2(&settings.actions, input.ends[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.capture) {
        if (!output.open() || !errors.open()) return not_started(errno);
        posix_spawn_file_actions_adddup2(&settings.actions, output.ends[1], 1);
        posix_spawn_file_actions_adddup2(&settings.actions, errors.ends[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&settings.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&settings.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // File actions run in the order they were added, so this must come after the dup2 calls: the
    // originals are closed only once they are copied to 0, 1 and 2. It also keeps other
    // descriptors of this process from reaching the program.
    posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
    if (options.folder) posix_spawn_file_actions_addchdir_np(&settings.actions, options.folder->c_str());
    // A group of its own, so that an overrun ends the program with every
    // process it started; signals start from their defaults.
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    // Group 0 means a new group whose number is the child's process id, which is what lets
    // kill(-child) reach the whole group.
    posix_spawnattr_setpgroup(&settings.attributes, 0);
    posix_spawnattr_setsigmask(&settings.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&settings.attributes, &all_signals);
    // Without these flags the group, mask and default signals set above would be ignored.
    posix_spawnattr_setflags(&settings.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    // posix_spawnp returns the error number itself; it does not report through errno.
    int error = ::posix_spawnp(&child, arguments[0], &settings.actions, &settings.attributes, arguments.data(),
                               options.environment ? variables.data() : environ);
    if (error != 0) return not_started(error);
    // The child has its own copies. While this process held a write end, reading would never reach
    // the end of the stream; while it held the child's input end, a send to a program that is gone
    // would not fail.
    output.close_end(1);
    errors.close_end(1);
    input.close_end(0);
    std::size_t input_sent = 0;
    bool input_open = options.input.has_value();
    // A blocking send could stall here while the program is itself stalled on a full output pipe
    // that this loop should be emptying.
    if (input_open) ::fcntl(input.ends[1], F_SETFL, O_NONBLOCK);

    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeout));
    bool output_open = options.capture;
    bool errors_open = options.capture;
    const Kept output_kept{result.output, options.output_limit, result.output_cut};
    const Kept errors_kept{result.errors, options.output_limit, result.output_cut};
    int status = 0;
    for (;;) {
        // Asked before the deadline is looked at, so a program that has already ended gives its
        // real status even when time has just run out.
        pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) {
            ::kill(-child, SIGKILL);
            return result;
        }
        Clock::time_point now = Clock::now();
        if (now >= deadline) {
            ::kill(-child, SIGKILL);
            // Collects the killed child so that it does not stay behind as a zombie.
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            // The status keeps its initial -1, and the pipes are not drained on this path.
            result.timed_out = true;
            return result;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // No watched descriptor announces the child's end, so poll sleeps at most 20 ms before
        // waitpid is asked again: 5000 ms left gives 20. The lower bound of 1 keeps a remainder
        // under a millisecond from becoming a busy loop.
        int wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 20));
        pollfd watched[3];
        nfds_t count = 0;
        if (output_open) watched[count++] = {output.ends[0], POLLIN, 0};
        if (errors_open) watched[count++] = {errors.ends[0], POLLIN, 0};
        if (input_open) watched[count++] = {input.ends[1], POLLOUT, 0};
        // A timeout and an interrupted poll both go back to the checks at the top. With no stream
        // open, poll serves as a plain sleep.
        if (::poll(watched, count, wait_ms) <= 0) continue;
        for (nfds_t at = 0; at < count; ++at) {
            // Any event counts, hang-up and error included; the read or send that follows then
            // finds the end or the failure.
            if (watched[at].revents == 0) continue;
            if (input_open && watched[at].fd == input.ends[1]) {
                const std::string& bytes = *options.input;
                ssize_t sent = input_sent < bytes.size()
                                   ? ::send(input.ends[1], bytes.data() + input_sent, bytes.size() - input_sent,
                                            MSG_NOSIGNAL)
                                   : 0;
                if (sent > 0) input_sent += static_cast<std::size_t>(sent);
                bool failed = sent < 0 && errno != EINTR && errno != EAGAIN;
                // An empty input gets here on the first pass with nothing sent. Closing the socket
                // is what shows the program the end of its input; a failed send drops the rest
                // without failing the run.
                if (failed || input_sent >= bytes.size()) {
                    input.close_end(1);
                    input_open = false;
                }
                continue;
            }
            bool is_output = watched[at].fd == output.ends[0];
            bool open = read_some(watched[at].fd, is_output ? output_kept : errors_kept);
            (is_output ? output_open : errors_open) = open;
        }
    }
    // The program has ended: take what it left in the pipes without waiting
    // for a process it started that may still hold them open.
    if (options.capture) {
        drain(output.ends[0], output_kept);
        drain(errors.ends[0], errors_kept);
    }
    result.status = exit_status(status);
    return result;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) noexcept {
    try {
        // An exception leaving a noexcept function would end this process, so both handlers turn
        // it into a result with status -1 and a reason.
        return run_spawned(argv, options);
    } catch (const std::exception& error) {
        ProcessResult result;
        result.start_error = error.what();
        return result;
    } catch (...) {
        ProcessResult result;
        result.start_error = "the program could not be started";
        return result;
    }
}

#endif

}  // namespace support
