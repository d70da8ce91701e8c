// Program entry: the hook fast path, the bare hook call and the broken-pipe rule.
#include "quelt_local/cli/cli.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <system_error>

#include "quelt_local/base/version.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/install/install.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

// The process arguments, kept by set_process_arguments (plain data: nothing
// runs at start-up).
int process_argc = 0;
char** process_argv = nullptr;

// True when the reading side of the pipe on standard output has gone away.
bool output_pipe_broken() {
    pollfd descriptor{STDOUT_FILENO, 0, 0};
    return ::poll(&descriptor, 1, 0) == 1 && (descriptor.revents & POLLERR) != 0;
}

// Standard output failed: was it because its reader went away?
bool stdout_failed_on_broken_pipe(int error) {
    return error == EPIPE || output_pipe_broken();
}

int exit_code_of(const ExitRequest& request) {
    const auto& status = request.status();
    if (std::holds_alternative<std::monostate>(status)) return 0;
    if (const int* code = std::get_if<int>(&status)) return *code;
    std::string line = std::get<std::string>(status) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace

void write_stdout(std::string_view text) {
    if (text.empty()) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        int error = errno;
        if (stdout_failed_on_broken_pipe(error)) throw BrokenPipe();
    }
}

void write_stderr(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
}

void set_process_arguments(int argc, char** argv) {
    process_argc = argc;
    process_argv = argv;
}

int run_hook(std::string_view agent) {
    // Typed at a terminal, the hook would wait for an event that never comes: say what it is for and end.
    // The answer is 0 with nothing on standard output, which lets a call through, so an agent is never broken.
    if (::isatty(STDIN_FILENO)) {
        write_stderr("quelt hook " + std::string(agent) +
                     " reads one hook event that the agent sends on standard input, answers it and exits; it is run "
                     "by the agent, not typed. Nothing was read. `quelt doctor` runs each hook as its agent does.\n");
        return 0;
    }
    try {
        return hook::run(agent, STDIN_FILENO, STDOUT_FILENO);
    } catch (const std::system_error& error) {
        // The agent stopped reading before the reply was written.
        if (!stdout_failed_on_broken_pipe(error.code().value())) throw;
        stdout_to_devnull();
        return 0;
    }
}

int main(const std::optional<std::vector<std::string>>& argv) {
    std::vector<std::string> args;
    if (argv) {
        args = *argv;
    } else {
        for (int index = 1; index < process_argc; ++index) args.emplace_back(process_argv[index]);
    }
    // Hook fast path: nothing of the grammar is built. The data folder the
    // installer named wins over QUELT_HOME; other words after the agent are ignored.
    if (args.size() >= 2 && args[0] == "hook") {
        if (args.size() >= 4 && args[2] == install::DATA_FOLDER_OPTION && !args[3].empty()) {
            ::setenv("QUELT_HOME", args[3].c_str(), 1);
        }
        return run_hook(args[1]);
    }
    if (args.empty() && !argv && bare_hook_call(STDIN_FILENO)) return 0;

    try {
        // The version alone, as the grammar prints it, without building the grammar.
        const bool version_only = args.size() == 1 && args[0] == "--version";
        if (version_only) write_stdout("quelt " + std::string(VERSION) + "\n");
        int code = version_only ? 0 : run_cli(args);
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            if (stdout_failed_on_broken_pipe(errno)) {
                stdout_to_devnull();
                return 0;
            }
        }
        return code;
    } catch (const BrokenPipe&) {
        stdout_to_devnull();
        return 0;
    } catch (const ExitRequest& request) {
        int code = exit_code_of(request);
        if (std::fflush(stdout) != 0 && stdout_failed_on_broken_pipe(errno)) stdout_to_devnull();
        return code;
    } catch (const std::exception& error) {
        // A failure no handler expected (a data folder that is not a folder, a
        // damaged local log): one line on standard error and exit 1, never an
        // abort with a core file.
        std::fflush(stdout);
        std::string line = "quelt: " + std::string(error.what()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return 1;
    }
}

void hook_exit() {
    int code = main();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

bool bare_hook_call(int fd, std::FILE* err) {
    if (fd < 0 || ::isatty(fd)) return false;
    std::string data;
    std::size_t filled = 0;
    while (filled < BARE_CALL_READ_LIMIT) {
        // The buffer grows with the input, up to the limit.
        if (filled == data.size()) data.resize(std::min(BARE_CALL_READ_LIMIT, std::max<std::size_t>(65536, 2 * filled)));
        ssize_t got = ::read(fd, data.data() + filled, data.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    data.resize(filled);
    try {
        // One byte-order mark is dropped by the reader; a second one is refused.
        support::Json payload = support::parse_json(support::make_valid_utf8(data));
        if (!payload.is_object()) return false;
        const support::Json* event = support::find_member(payload, "hook_event_name");
        if (!event || !event->is_string()) return false;
    } catch (const std::exception&) {
        return false;
    }
    std::string line = std::string(BARE_CALL_NOTE) + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
    return true;
}

void stdout_to_devnull() {
    int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device < 0) return;
    // The new descriptor stays open; standard output now writes nowhere.
    ::dup2(null_device, STDOUT_FILENO);
    std::clearerr(stdout);
}

}  // namespace quelt_local::cli
