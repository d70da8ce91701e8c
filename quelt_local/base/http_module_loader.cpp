// Starting the HTTP helper carried inside the program (see http_module.h): its
// bytes are written once per process to an executable anonymous memory file,
// or, where the system refuses to run those, to a private file in the data
// folder that is unlinked as soon as it is open; either is run by its
// descriptor (no /proc needed) as a child process for each request or local
// server, so the program stays one file.
#include "quelt_local/base/http_module.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "quelt_local/base/fsperm.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/paths.h"

// The helper's bytes, placed in the program's read-only data at build time.
// They are only read when the helper first starts, so a process that never
// starts it never touches their pages.
#define QUELT_HTTP_MODULE_ASM_INNER(file)                                   \
    asm(".section .rodata.quelt_http_module,\"a\",@progbits\n"              \
        ".balign 64\n"                                                      \
        ".globl quelt_http_module_bytes\n"                                  \
        "quelt_http_module_bytes:\n"                                        \
        ".incbin \"" file "\"\n"                                            \
        ".globl quelt_http_module_bytes_end\n"                              \
        "quelt_http_module_bytes_end:\n"                                    \
        ".previous\n")
QUELT_HTTP_MODULE_ASM_INNER(QUELT_HTTP_MODULE_FILE);

extern "C" const char quelt_http_module_bytes[];
extern "C" const char quelt_http_module_bytes_end[];
extern "C" char** environ;

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace quelt_local::http_module {
namespace {

constexpr std::string_view CANNOT_START = "Quelt could not start its HTTP helper, a program it carries inside itself";
// What a person can do about it: the failure is on this computer.
constexpr std::string_view MEND =
    "This is a problem on this computer, not of the network or of Quelt's server: let Quelt run the helper from "
    "its data folder (a file system mounted noexec refuses it) or point QUELT_HOME at a folder that can, then try "
    "again";
// A start refused for a moment because the file was still open for writing somewhere.
constexpr int BUSY_RETRIES = 5;
constexpr auto BUSY_PAUSE = std::chrono::milliseconds(20);

std::string said(int error) { return std::strerror(error); }

class StartFailure : public std::runtime_error {
public:
    explicit StartFailure(const std::string& why)
        : std::runtime_error(std::string(CANNOT_START) + ": " + why + ". " + std::string(MEND) + ".") {}
};

// Writes the helper's bytes to `file`; an errno value, 0 on success.
int write_bytes(int file) {
    const char* next = quelt_http_module_bytes;
    while (next < quelt_http_module_bytes_end) {
        ssize_t written = ::write(file, next, static_cast<std::size_t>(quelt_http_module_bytes_end - next));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        next += written;
    }
    return 0;
}

// The helper in an anonymous memory file; -1 and `why` when there is none. The
// file is made executable (MFD_EXEC) where the kernel asks for it
// (vm.memfd_noexec), and plainly on a kernel that knows no such flag.
int memory_file(std::string& why) {
    int file = ::memfd_create("quelt-http", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (file < 0 && errno == EINVAL) file = ::memfd_create("quelt-http", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) {
        why = errno == EACCES || errno == EPERM
                  ? "the system refuses to run it from memory (" + said(errno) + ": vm.memfd_noexec)"
                  : "no memory file to hold it (" + said(errno) + ")";
        return -1;
    }
    if (const int error = write_bytes(file); error != 0) {
        ::close(file);
        why = "no memory file to hold it (" + said(error) + ")";
        return -1;
    }
    // Nothing changes it from here on.
    ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return file;
}

// The helper in a private file of the data folder, open for running and
// already unlinked, so that nothing is left behind; -1 and `why` when there is none.
int private_file(std::string& why) {
    const std::string folder = paths::quelt_dir();
    try {
        fsperm::create_private_folder(folder);
    } catch (const std::filesystem::filesystem_error& error) {
        why = "the data folder " + folder + " cannot be made (" + error.code().message() + ")";
        return -1;
    }
    std::string path = folder + "/.quelt-http-XXXXXX";
    const int file = ::mkostemp(path.data(), O_CLOEXEC);
    if (file < 0) {
        why = "the data folder " + folder + " cannot hold it (" + said(errno) + ")";
        return -1;
    }
    int error = write_bytes(file);
    if (error == 0 && ::fchmod(file, S_IRWXU) != 0) error = errno;
    ::close(file);
    const int runnable = error == 0 ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (error == 0 && runnable < 0) error = errno;
    ::unlink(path.c_str());
    if (runnable < 0) {
        why = "the data folder " + folder + " cannot hold it (" + said(error) + ")";
        return -1;
    }
    return runnable;
}

// Runs the program open as `program` with `operation`, its standard input,
// output and error on `socket`; the child's id, or the negated errno value
// when it could not be run.
pid_t run_by_descriptor(int program, const char* operation, int socket) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -errno;
    char* argv[] = {const_cast<char*>("quelt-http"), const_cast<char*>(operation), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return -error;
    }
    if (pid == 0) {
        // Only what is safe after a fork: descriptors, the start, the report.
        for (int standard = 0; standard < 3; ++standard) ::dup2(socket, standard);
        ::syscall(SYS_execveat, program, "", argv, environ, AT_EMPTY_PATH);
        const int error = errno;
        ssize_t written = ::write(report[1], &error, sizeof error);
        (void)written;
        ::_exit(127);
    }
    ::close(report[1]);
    // The report closes without a word once the helper runs.
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got != static_cast<ssize_t>(sizeof error)) return pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -error;
}

bool start_refused(int error) { return error == EACCES || error == EPERM || error == ENOEXEC || error == ENOSYS; }

// The helper's program, written once per process: the memory file, or the
// private file once running the memory file is refused.
class Program {
public:
    // Starts the helper with `operation` on `socket`; throws StartFailure.
    pid_t start(const char* operation, int socket) {
        std::lock_guard<std::mutex> hold(guard_);
        if (!memory_refused_) {
            if (memory_ < 0) memory_ = memory_file(memory_why_);
            if (memory_ >= 0) {
                const pid_t pid = run(memory_, operation, socket);
                if (pid > 0) return pid;
                if (!start_refused(-pid)) throw StartFailure("it did not start (" + said(-pid) + ")");
                memory_why_ = "the system refuses to run it from memory (" + said(-pid) + ")";
            }
            memory_refused_ = true;
        }
        if (file_ < 0) {
            std::string why;
            file_ = private_file(why);
            if (file_ < 0) throw StartFailure(memory_why_ + ", and " + why);
        }
        const pid_t pid = run(file_, operation, socket);
        if (pid > 0) return pid;
        throw StartFailure(memory_why_ + ", and it does not run from the data folder " + paths::quelt_dir() + " (" +
                           said(-pid) + ")");
    }

private:
    static pid_t run(int program, const char* operation, int socket) {
        pid_t pid = run_by_descriptor(program, operation, socket);
        for (int retry = 0; pid == -ETXTBSY && retry < BUSY_RETRIES; ++retry) {
            std::this_thread::sleep_for(BUSY_PAUSE);
            pid = run_by_descriptor(program, operation, socket);
        }
        return pid;
    }

    std::mutex guard_;
    int memory_ = -1;
    bool memory_refused_ = false;
    std::string memory_why_;
    int file_ = -1;
};

Program& program() {
    static Program the_program;
    return the_program;
}

// A running helper and the program's end of the socket it speaks over. The
// helper is killed and waited for when this goes.
class Helper {
public:
    explicit Helper(const char* operation) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw StartFailure("no socket to speak to it (" + said(errno) + ")");
        socket_ = ends[0];
        channel_ = Channel(socket_, socket_);
        try {
            pid_ = program().start(operation, ends[1]);
        } catch (...) {
            ::close(ends[1]);
            ::close(socket_);
            throw;
        }
        ::close(ends[1]);
    }
    ~Helper() {
        ::close(socket_);
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    Channel& channel() { return channel_; }
    // Asks the helper to end (from any thread; it is waited for only when this goes).
    void stop() { ::kill(pid_, SIGTERM); }

    // Why the helper gave no answer.
    std::string silence() const {
        std::string said_first(channel_.stray.substr(0, channel_.stray.find('\n')));
        return std::string(CANNOT_START) + ": " +
               (said_first.empty() ? "it ended without an answer" : "it failed (" + said_first + ")") + ". " +
               std::string(MEND) + ".";
    }

private:
    int socket_ = -1;
    pid_t pid_ = -1;
    Channel channel_{-1, -1};
};

class ServerProcess final : public LoopbackServer {
public:
    ServerProcess(Handler handler, const ServerSettings& settings) : handler_(std::move(handler)), settings_(settings) {}

    int bind_to_any_port(const std::string& address) override {
        try {
            helper_ = std::make_unique<Helper>("serve");
        } catch (const StartFailure&) {
            return -1;
        }
        MessageWriter serve(message::SERVE);
        serve.text(address)
            .number(settings_.read_timeout_seconds)
            .number(settings_.write_timeout_seconds)
            .number(settings_.keep_alive_timeout_seconds)
            .number(static_cast<long long>(settings_.keep_alive_max_count));
        char kind = 0;
        std::string fields;
        if (!helper_->channel().send(serve.finish()) || !helper_->channel().receive(kind, fields) ||
            kind != message::PORT)
            return -1;
        MessageReader port(fields);
        return static_cast<int>(port.number());
    }

    bool listen_after_bind() override {
        if (!helper_) return false;
        char kind = 0;
        std::string fields;
        while (helper_->channel().receive(kind, fields)) {
            if (kind != message::ASKED) return false;
            MessageReader asked(fields);
            ServedRequest request;
            request.method = asked.text();
            request.target = asked.text();
            ServedReply reply;
            handler_(request, reply);
            MessageWriter answer(message::ANSWER);
            answer.number(reply.status).headers(reply.headers).text(reply.content).text(reply.content_type);
            if (!helper_->channel().send(answer.finish())) break;
        }
        return true;
    }

    void stop() override {
        if (helper_) helper_->stop();
    }

private:
    Handler handler_;
    ServerSettings settings_;
    std::unique_ptr<Helper> helper_;
};

}  // namespace

Outcome exchange(const Exchange& request, const std::string& where) {
    Outcome outcome;
    std::unique_ptr<Helper> helper;
    try {
        helper = std::make_unique<Helper>("exchange");
    } catch (const StartFailure& failure) {
        outcome.raised = true;
        outcome.local = true;
        outcome.failure = failure.what();
        return outcome;
    }
    MessageWriter asked(message::REQUEST);
    asked.text(request.method).text(request.host).number(request.port).number(request.tls ? 1 : 0);
    asked.number(request.proxy ? 1 : 0);
    if (request.proxy) {
        asked.text(request.proxy->host).number(request.proxy->port).text(request.proxy->name);
        asked.text(request.proxy->authorization);
    }
    asked.text(request.target).headers(request.headers).number(request.body ? 1 : 0).text(request.body.value_or(""));
    asked.number(request.timeout_seconds).number(request.timeout_microseconds).text(where);
    Channel& channel = helper->channel();
    // Ctrl-C ends the waiting at once.
    channel.stop_when = [] { return interrupt::pressed(); };
    channel.send(asked.finish());  // a helper that is gone shows in what it (did not) answer

    char kind = 0;
    std::string fields;
    while (channel.receive(kind, fields)) {
        MessageReader reader(fields);
        if (kind == message::HEAD) {
            int status = static_cast<int>(reader.number());
            HeaderList headers = reader.headers();
            if (request.on_head) request.on_head(status, headers);
        } else if (kind == message::DATA) {
            if (request.on_data && !request.on_data(fields.data(), fields.size())) {
                outcome.failure = "the reading of the reply from " + where + " was stopped";
                return outcome;
            }
        } else if (kind == message::OUTCOME) {
            outcome.sent = reader.number() != 0;
            outcome.status = static_cast<int>(reader.number());
            outcome.headers = reader.headers();
            outcome.failure = reader.text();
            outcome.raised = reader.number() != 0;
            if (!reader.damaged()) return outcome;
            break;
        } else {
            break;
        }
    }
    // Ctrl-C (the helper, in the same process group, may have ended by it first).
    interrupt::check();
    outcome = Outcome{};
    outcome.raised = true;
    outcome.local = true;
    outcome.failure = helper->silence();
    return outcome;
}

std::unique_ptr<LoopbackServer> loopback_server(Handler handler, const ServerSettings& settings) {
    return std::make_unique<ServerProcess>(std::move(handler), settings);
}

}  // namespace quelt_local::http_module
