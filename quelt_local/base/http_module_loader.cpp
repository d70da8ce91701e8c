// Starting the HTTP helper carried inside the program (see http_module.h): its
// bytes are written once per process to an anonymous memory file, which is
// then run as a child process, so the program stays one file.
#include "quelt_local/base/http_module.h"

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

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

namespace quelt_local::http_module {
namespace {

constexpr const char* PROBLEM = "the HTTP helper cannot be started";

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The helper as an executable anonymous memory file, written on first use.
int helper_file() {
    static std::mutex guard;
    static int descriptor = -1;
    std::lock_guard<std::mutex> hold(guard);
    if (descriptor >= 0) return descriptor;
    int file = ::memfd_create("quelt-http", MFD_CLOEXEC);
    if (file < 0) throw std::runtime_error(std::string(PROBLEM) + " (" + system_error("memfd_create") + ")");
    const char* next = quelt_http_module_bytes;
    while (next < quelt_http_module_bytes_end) {
        ssize_t written = ::write(file, next, static_cast<std::size_t>(quelt_http_module_bytes_end - next));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            std::string why = system_error("write");
            ::close(file);
            throw std::runtime_error(std::string(PROBLEM) + " (" + why + ")");
        }
        next += written;
    }
    descriptor = file;
    return descriptor;
}

// A running helper and the program's end of the socket it speaks over. The
// helper is killed and waited for when this goes.
class Helper {
public:
    explicit Helper(const char* operation) {
        const std::string program = "/proc/self/fd/" + std::to_string(helper_file());
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error(std::string(PROBLEM) + " (" + system_error("socketpair") + ")");
        socket_ = ends[0];
        channel_ = Channel(socket_, socket_);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Its standard input and output are the socket; so is its standard
        // error, where only the dynamic loader ever writes (when a library is missing).
        for (int standard = 0; standard < 3; ++standard) posix_spawn_file_actions_adddup2(&actions, ends[1], standard);
        char* argv[] = {const_cast<char*>("quelt-http"), const_cast<char*>(operation), nullptr};
        const int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (failed != 0) {
            pid_ = -1;
            ::close(socket_);
            errno = failed;
            throw std::runtime_error(std::string(PROBLEM) + " (" + system_error("posix_spawn") + ")");
        }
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
        std::string said(channel_.stray.substr(0, channel_.stray.find('\n')));
        return said.empty() ? "the HTTP helper ended without an answer" : "the HTTP helper failed: " + said;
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
        } catch (const std::runtime_error&) {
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
    } catch (const std::runtime_error& failure) {
        outcome.raised = true;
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
    outcome = Outcome{};
    outcome.raised = true;
    outcome.failure = helper->silence();
    return outcome;
}

std::unique_ptr<LoopbackServer> loopback_server(Handler handler, const ServerSettings& settings) {
    return std::make_unique<ServerProcess>(std::move(handler), settings);
}

}  // namespace quelt_local::http_module
