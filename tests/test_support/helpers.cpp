/*
 * Gives tests temporary folders and files, environment variables set for a scope, and ways to run
 * code as a separate process or user. The calls that run a program and wait for it share one core,
 * which forks, feeds the input, collects both outputs through poll and turns the wait status into
 * an exit code. Every program started here gets this process's current environment with the
 * caller's entries laid over it, so a variable set for a scope reaches the child too. Failed setup
 * mostly throws std::runtime_error, while a failure inside a child shows in what the call returns.
 */
#include "test_support/helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program; merged_environment walks the array up to its
// closing null.
extern char** environ;

namespace test_support {

TemporaryFolder::TemporaryFolder() {
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("quelt-test-" + std::to_string(random()));
        std::error_code error;
        // create_directory returns false for a name that already exists, so only a folder made by
        // this very call is taken over and later deleted. Other errors also use up an attempt, and
        // the constructor throws after 100.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    // The error_code form keeps the destructor from throwing; a folder that cannot be removed is
    // left behind.
    std::filesystem::remove_all(path_, error);
}

std::string read_stream(std::FILE* stream) {
    // Buffered writes must reach the file, and the position must be reset, before the same stream
    // may switch from writing to reading.
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, got);
    return text;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (!stream) throw std::runtime_error("cannot write " + path.string());
    stream << content;
}

void write_signed_in_device(const std::filesystem::path& data_folder, const std::string& ingest_url) {
    // The URL goes into the JSON text unescaped, so it must hold no quote or backslash.
    write_file(data_folder / "device.json",
               "{\"tenant_id\": \"t-1\", \"collector_id\": \"c-1\", \"ingest_url\": \"" + ingest_url +
                   "\", \"secret\": \"s3cret\"}");
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv can invalidate getenv's pointer. An empty old_ means
    // the variable was not set, which differs from set to an empty string, and makes the
    // destructor unset it.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += piece;
    return text;
}

std::string quelt_binary() {
    // An environment variable overrides the path fixed at build time; an empty one counts as not
    // set.
    if (const char* value = std::getenv("QUELT_BINARY"); value && *value) return value;
    return QUELT_BINARY_PATH;
}

RunResult run_quelt(const std::vector<std::string>& arguments, const std::string& input,
                    const std::vector<std::string>& environment, const std::optional<std::filesystem::path>& folder) {
    std::vector<std::string> words{quelt_binary()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return run_program(words, input, environment, folder);
}

namespace {

// This process's environment with the given entries in place of inherited
// ones of the same name.
std::vector<std::string> merged_environment(const std::vector<std::string>& environment) {
    // "TZ=UTC" gives "TZ"; an entry without "=" counts as a name in full, because substr accepts
    // npos as a length.
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env_words;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view inherited(*entry);
        const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& given) {
            return name_of(given) == name_of(inherited);
        });
        if (!replaced) env_words.emplace_back(inherited);
    }
    env_words.insert(env_words.end(), environment.begin(), environment.end());
    return env_words;
}

// Runs `program` with `input` on a pipe as its standard input, or with
// `terminal` (a pseudo-terminal's far side, kept open by the caller) there.
RunResult run_child(const std::vector<std::string>& program, const std::string& input,
                    const std::vector<std::string>& environment, const std::optional<std::filesystem::path>& folder,
                    int terminal) {
    std::signal(SIGPIPE, SIG_IGN);  // the child may exit before reading all its input
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC closes the child's spare copies at execve, while the dup2 copies on 0, 1 and 2
    // stay open. Without it the child would hold a write end of its own input pipe and never meet
    // the end of input.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    std::vector<std::string> words = program;
    const std::string binary = words.at(0);
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, so that vector must stay unchanged until
    // execve. Both arrays are built before the fork, leaving the child only system calls to make.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words = merged_environment(environment);
    std::vector<char*> envp;
    for (auto& word : env_words) envp.push_back(word.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(terminal >= 0 ? terminal : in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The folder changes before execve, so a relative program path is resolved from `folder`.
        // Exit code 127 stands for a failed chdir as well as a program that could not be started.
        if (folder && chdir(folder->c_str()) != 0) _exit(127);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent gives up the child's ends: as long as it held a write end itself, reading the
    // outputs would never reach their end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    RunResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    // With nothing to feed, closing at once gives a child on the pipe an immediate end of input.
    // From here on, -1 marks a finished descriptor.
    if (input.empty() || terminal >= 0) {
        close(in_fd);
        in_fd = -1;
    }
    int open_outputs = 2;
    char buffer[65536];
    // Runs until both outputs have ended and the input is written or refused. A process the child
    // leaves behind with an output still open keeps the loop waiting, since poll has no time
    // limit.
    while (open_outputs > 0 || in_fd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (out_pipe[0] >= 0) fds[count++] = {out_pipe[0], POLLIN, 0};
        if (err_pipe[0] >= 0) fds[count++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int index = 0; index < count; ++index) {
            // Any event counts, not just the requested one: poll also reports hang-ups and errors,
            // which the read or write below then turns into a close.
            if (!fds[index].revents) continue;
            int fd = fds[index].fd;
            if (fd == in_fd) {
                ssize_t done = write(fd, input.data() + written, input.size() - written);
                if (done > 0) written += static_cast<size_t>(done);
                // A negative result, such as EPIPE after the child exited, drops the rest of the
                // input. Closing after the last byte is what tells the child that its input is
                // over.
                if (done < 0 || written == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) {
                (fd == out_pipe[0] ? result.out : result.err).append(buffer, static_cast<size_t>(got));
            } else {
                close(fd);
                (fd == out_pipe[0] ? out_pipe[0] : err_pipe[0]) = -1;
                --open_outputs;
            }
        }
    }
    int status = 0;
    // Waiting comes after the outputs are drained, because a child blocked on a full pipe would
    // never exit.
    waitpid(pid, &status, 0);
    // Death by a signal is reported the way shells do it: signal 9 gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

pid_t start_quelt(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<std::string> words{quelt_binary()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words = merged_environment(environment);
    std::vector<char*> envp;
    for (std::string& word : env_words) envp.push_back(word.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Each file opens directly onto its descriptor number in the child, so nothing is shared with
    // the test's own input and output.
    for (int descriptor : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawn returns an error number instead of setting errno, and it takes the path as
    // given, without searching PATH.
    const int failed = posix_spawn(&child, words.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? child : -1;
}

RunResult run_program(const std::vector<std::string>& program, const std::string& input,
                      const std::vector<std::string>& environment, const std::optional<std::filesystem::path>& folder) {
    return run_child(program, input, environment, folder, -1);
}

RunResult run_quelt_at_terminal(const std::vector<std::string>& arguments, const std::string& typed,
                                const std::vector<std::string>& environment) {
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal. grantpt and
    // unlockpt must succeed before the far side can be opened.
    int main_side = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (main_side < 0 || grantpt(main_side) != 0 || unlockpt(main_side) != 0)
        throw std::runtime_error("no pseudo-terminal");
    int far_side = ::open(ptsname(main_side), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (far_side < 0) throw std::runtime_error("no pseudo-terminal");
    // Typed ahead: the terminal hands the program one line per read. Ctrl-D
    // after them ends the input, so a read past the typed lines never waits.
    const std::string keys = typed + std::string(8, '\x04');
    // If `typed` lacks a final line break, the first Ctrl-D only hands over that unfinished line,
    // and the later ones signal the end of input.
    if (::write(main_side, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type on the pseudo-terminal");
    std::vector<std::string> words = {quelt_binary()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    RunResult result = run_child(words, "", environment, std::nullopt, far_side);
    ::close(far_side);
    ::close(main_side);
    return result;
}

RunResult run_with_files(const std::filesystem::path& folder, const std::string& input,
                         const std::function<int(int input, int output)>& runner) {
    const std::filesystem::path in = folder / "stdin";
    const std::filesystem::path out = folder / "stdout";
    write_file(in, input);
    const int input_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int output_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (input_fd < 0 || output_fd < 0) throw std::runtime_error("cannot open the call's input or output file");
    RunResult result;
    // The runner works in this process, so its output must have reached the descriptor when it
    // returns. `err` stays empty, as nothing captures standard error here.
    result.exit_code = runner(input_fd, output_fd);
    ::close(input_fd);
    ::close(output_fd);
    result.out = read_file(out);
    return result;
}

bool time_zone_installed(std::string_view name) {
    const char* folder = std::getenv("TZDIR");
    const std::filesystem::path path =
        std::filesystem::path(folder && *folder ? folder : "/usr/share/zoneinfo") / std::string(name);
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    // Compiled zone files begin with these four bytes. A missing file, a folder or a shorter file
    // makes the read fail and gives false.
    return file.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}

MiddayZone midday_zone(double now) {
    constexpr long DAY = 86400;
    constexpr long HOUR = 3600;
    const long seconds = static_cast<long>(now);
    // The second modulo keeps times before 1970 in range: -1 becomes 86399, not -1.
    const long time_of_day = ((seconds % DAY) + DAY) % DAY;
    // The whole hours that bring the time of day nearest to noon: -12 to 12.
    const long hours = (DAY / 2 - time_of_day + (DAY / 2 - time_of_day >= 0 ? HOUR / 2 : -HOUR / 2)) / HOUR;
    // At 06:40 UTC the time of day is 24000, so (19200 + 1800) / 3600 gives 5 hours and a local
    // time of 11:40. At 17:00 it is 61200, and (-18000 - 1800) / 3600 gives -5 and 12:00. The half
    // hour takes the sign of the difference because division truncates toward zero.
    MiddayZone zone;
    // The zone files' names carry the opposite sign: Etc/GMT-5 is five hours ahead of UTC.
    zone.name = "Etc/GMT" + std::string(hours > 0 ? "-" : "+") + std::to_string(hours < 0 ? -hours : hours);
    // This marks the test as failed without stopping it; the zone is still filled in and returned.
    if (!time_zone_installed(zone.name)) ADD_FAILURE() << "the time zone " << zone.name << " is not installed (tzdata)";
    zone.offset_seconds = static_cast<int>(hours * HOUR);
    const std::time_t local = static_cast<std::time_t>(seconds + hours * HOUR);
    // Reading the shifted seconds as UTC gives the local calendar day without touching this
    // process's TZ.
    std::tm parts{};
    ::gmtime_r(&local, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    zone.date = text;
    std::snprintf(text, sizeof text, "%c%02ld:00", hours < 0 ? '-' : '+', hours < 0 ? -hours : hours);
    zone.offset = text;
    return zone;
}

namespace {

// Gives `path` and, for a folder, everything under it to the unprivileged user; false when a change fails.
bool hand_over(const std::filesystem::path& path) {
    // lchown changes a symbolic link itself, never its target, so files outside the handed-over
    // paths keep their owner.
    if (::lchown(path.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0) return false;
    std::error_code error;
    // symlink_status does not follow links, so a link to a folder ends here instead of being
    // walked.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return true;
    for (auto entry = std::filesystem::recursive_directory_iterator(path, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error))
        if (::lchown(entry->path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0) return false;
    return !error;
}

}  // namespace

std::optional<std::string> as_unprivileged(const std::vector<std::filesystem::path>& handed_over,
                                           const std::function<std::string()>& step) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("cannot make a pipe");
    // Empties the stdio buffers before they are duplicated, so that the child cannot print pending
    // text a second time.
    std::fflush(nullptr);
    // The change of user cannot be undone, so it happens in a child. Whatever `step` changes in
    // memory, including failed test expectations, stays there too; only the returned text comes
    // back.
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        ::close(channel[0]);
        // Ownership changes need root and so come first. Without root, `step` runs as the current
        // user and `handed_over` is ignored.
        if (::geteuid() == 0) {
            for (const std::filesystem::path& path : handed_over)
                if (!hand_over(path)) ::_exit(2);
            // The order matters: after setuid the process has lost the right to change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(UNPRIVILEGED_ID) != 0 || ::setuid(UNPRIVILEGED_ID) != 0)
                ::_exit(2);
        }
        int code = 0;
        try {
            const std::string text = step();
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t wrote = ::write(channel[1], text.data() + done, text.size() - done);
                if (wrote <= 0) ::_exit(2);
                done += static_cast<std::size_t>(wrote);
            }
        } catch (...) {
            // Catching everything keeps an exception from unwinding into the caller's frames,
            // where the child's copies of objects such as TemporaryFolder would delete the
            // parent's files. _exit skips destructors for the same effect.
            code = 3;
        }
        ::_exit(code);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[4096];
    // Reading ends when the child's write end closes. It comes before waitpid because a text
    // larger than the pipe's capacity would otherwise block the child forever.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Text that arrived before a failure is discarded. An empty string is a valid result and
    // differs from none.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

std::filesystem::path source_path(const std::filesystem::path& relative) {
    // `relative` must not be absolute, since operator/ would then drop the source folder.
    return std::filesystem::path(QUELT_SOURCE_PATH) / relative;
}

}  // namespace test_support
