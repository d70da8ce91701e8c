#pragma once
// The HTTP library behind a door that opens on first use.
//
// The quelt program is linked statically, C library included, so that a hook
// call starts like a bare process, and a hook call almost never talks to the
// network. So the code that calls the HTTP library (and OpenSSL, whose start
// in every process would cost each hook call) is a small program of its own,
// the HTTP helper (http_module/http_module.cpp): static too, so that it runs
// on any Linux host, carried inside the quelt program and started as a child
// process for each request or local server.
//
// This header is the whole contract between the two: the request and answer
// records, and the messages that carry them over the socket between them.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelt_local::http_module {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An HTTP proxy that a TLS connection tunnels through (CONNECT).
struct Proxy {
    std::string host;
    int port = 0;
    std::string name;  // host and port, as failures name the proxy
    // The Proxy-Authorization header's value; empty: none.
    std::string authorization;
};

// One request over a fresh connection, no redirects, no compression.
struct Exchange {
    std::string method;
    std::string host;  // the server's name: the TLS name and the certificate's host
    int port = 0;
    bool tls = false;
    // A TLS connection goes through this proxy's tunnel.
    std::optional<Proxy> proxy;
    std::string target;  // the request line's path and query
    HeaderList headers;
    std::optional<std::string> body;
    std::time_t timeout_seconds = 0;
    std::time_t timeout_microseconds = 0;
    // The status and headers as soon as they arrive.
    std::function<void(int status, const HeaderList& headers)> on_head;
    // Each piece of the body; false stops the reading.
    std::function<bool(const char* data, std::size_t length)> on_data;
};

// What became of an exchange: a whole reply (`sent`), or why there was none.
struct Outcome {
    bool sent = false;
    int status = 0;
    HeaderList headers;
    // Without a reply: the failure in words, `where` (host and port) named.
    std::string failure;
    // The request could not be made at all (no tunnel, the helper could not
    // start, the library raised an exception): `failure` says why.
    bool raised = false;
    // The failure lies on this computer, not on the way to the server: the
    // helper could not be started, or ended without an answer.
    bool local = false;
};

// Sends one request through the HTTP helper; `where` names the server in
// failures. Ctrl-C under an interrupt::Scope ends the request at once, the
// helper killed, with interrupt::Interrupted.
Outcome exchange(const Exchange& exchange, const std::string& where);

// The one request the helper serves on a loopback server, and its answer.
struct ServedRequest {
    std::string method;
    std::string target;
};
struct ServedReply {
    int status = 200;
    HeaderList headers;
    std::string content;
    std::string content_type;
};
using Handler = std::function<void(const ServedRequest&, ServedReply&)>;

// A small HTTP server with one worker thread, run by the HTTP helper; every
// request goes to the handler, called in the thread that serves.
class LoopbackServer {
public:
    virtual ~LoopbackServer() = default;
    // The bound port, or a value <= 0 when nothing could be bound.
    virtual int bind_to_any_port(const std::string& address) = 0;
    // Serves until stop(); false when serving failed.
    virtual bool listen_after_bind() = 0;
    // Ends the serving; may be called from any thread, and again.
    virtual void stop() = 0;
};

struct ServerSettings {
    std::time_t read_timeout_seconds = 5;
    std::time_t write_timeout_seconds = 5;
    std::time_t keep_alive_timeout_seconds = 5;
    std::size_t keep_alive_max_count = 1;
};

// Throws std::runtime_error saying why when the helper cannot be started.
std::unique_ptr<LoopbackServer> loopback_server(Handler handler, const ServerSettings& settings);

// ---- The messages between the program and the helper -------------------------
//
// The helper is started with one word, "exchange" or "serve", and the socket
// it shares with the program as its standard input and output. Each message is
// a kind byte, the length of its fields (4 bytes, little-endian) and its
// fields, each a length (4 bytes) and its bytes.
//
// exchange: program -> helper  REQUEST
//           helper -> program  HEAD? DATA* OUTCOME (a DATA message's fields are
//                              the body's bytes themselves)
// serve:    program -> helper  SERVE
//           helper -> program  PORT, then per request ASKED (program -> helper ANSWER)

namespace message {
inline constexpr char REQUEST = 'R';
inline constexpr char HEAD = 'H';
inline constexpr char DATA = 'D';
inline constexpr char OUTCOME = 'O';
inline constexpr char SERVE = 'S';
inline constexpr char PORT = 'P';
inline constexpr char ASKED = 'Q';
inline constexpr char ANSWER = 'A';
// The largest message either side accepts.
inline constexpr std::size_t LARGEST = std::size_t{1} << 30;
}  // namespace message

class MessageWriter {
public:
    explicit MessageWriter(char kind) : bytes_(5, '\0') { bytes_[0] = kind; }
    MessageWriter& text(std::string_view value) {
        length(value.size());
        bytes_.append(value);
        return *this;
    }
    MessageWriter& number(long long value) { return text(std::to_string(value)); }
    // Bytes that are the whole message, without a field length (DATA).
    MessageWriter& raw(std::string_view value) {
        bytes_.append(value);
        return *this;
    }
    MessageWriter& headers(const HeaderList& list) {
        number(static_cast<long long>(list.size()));
        for (const auto& [name, value] : list) text(name).text(value);
        return *this;
    }
    // The whole message, its length filled in.
    const std::string& finish() {
        std::size_t fields = bytes_.size() - 5;
        for (int at = 0; at < 4; ++at) bytes_[1 + at] = static_cast<char>((fields >> (8 * at)) & 0xFF);
        return bytes_;
    }

private:
    void length(std::size_t value) {
        for (int at = 0; at < 4; ++at) bytes_.push_back(static_cast<char>((value >> (8 * at)) & 0xFF));
    }
    std::string bytes_;
};

// Reads the fields of one message; a field past the end reads as empty and
// marks the message as damaged.
class MessageReader {
public:
    explicit MessageReader(std::string_view fields) : rest_(fields) {}
    std::string text() {
        if (rest_.size() < 4) return damage();
        std::size_t size = 0;
        for (int at = 0; at < 4; ++at) size |= static_cast<std::size_t>(static_cast<unsigned char>(rest_[at])) << (8 * at);
        rest_.remove_prefix(4);
        if (size > rest_.size()) return damage();
        std::string value(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return value;
    }
    long long number() {
        std::string value = text();
        long long result = 0;
        bool negative = !value.empty() && value[0] == '-';
        for (std::size_t at = negative ? 1 : 0; at < value.size(); ++at) {
            if (value[at] < '0' || value[at] > '9' || result > 1'000'000'000'000LL) return damage(), 0;
            result = result * 10 + (value[at] - '0');
        }
        return negative ? -result : result;
    }
    HeaderList headers() {
        HeaderList list;
        long long count = number();
        for (long long index = 0; index < count && !damaged_; ++index) {
            std::string name = text();
            list.emplace_back(std::move(name), text());
        }
        return list;
    }
    bool damaged() const { return damaged_; }

private:
    std::string damage() {
        damaged_ = true;
        rest_ = {};
        return {};
    }
    std::string_view rest_;
    bool damaged_ = false;
};

// One side's end of the socket between the program and the helper.
class Channel {
public:
    Channel(int input, int output) : input_(input), output_(output) {}

    // Asked when a signal breaks a wait for the other side: true ends the
    // reading (receive gives false, and `stopped` is set).
    std::function<bool()> stop_when;
    bool stopped = false;

    // All of a message; false when the other side has gone.
    bool send(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            ssize_t sent = ::send(output_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            at += static_cast<std::size_t>(sent);
        }
        return true;
    }

    // The next message; false at the end of the stream or on bytes that are
    // no message, which are kept in `stray` (what the dynamic loader writes
    // when the helper cannot start, say).
    bool receive(char& kind, std::string& fields) {
        char head[5];
        std::size_t got = read_up_to(head, sizeof head);
        if (got == 0) return false;
        if (got < sizeof head || !known(head[0])) return keep_stray(std::string_view(head, got));
        std::size_t size = 0;
        for (int at = 0; at < 4; ++at) size |= static_cast<std::size_t>(static_cast<unsigned char>(head[1 + at])) << (8 * at);
        if (size > message::LARGEST) return keep_stray("(a message too large)");
        fields.resize(size);
        if (read_up_to(fields.data(), size) != size) return false;
        kind = head[0];
        return true;
    }

    std::string stray;

private:
    static bool known(char kind) {
        return std::string_view("RHDOSPQA").find(kind) != std::string_view::npos;
    }
    std::size_t read_up_to(char* data, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            ssize_t count = ::read(input_, data + got, size - got);
            if (count < 0 && errno == EINTR) {
                if (stop_when && stop_when()) {
                    stopped = true;
                    break;
                }
                continue;
            }
            if (count <= 0) break;
            got += static_cast<std::size_t>(count);
        }
        return got;
    }
    bool keep_stray(std::string_view start) {
        constexpr std::size_t KEPT = 2048;
        stray.assign(start);
        char buffer[512];
        while (stray.size() < KEPT) {
            std::size_t got = read_up_to(buffer, sizeof buffer);
            stray.append(buffer, got);
            if (got < sizeof buffer) break;
        }
        if (stray.size() > KEPT) stray.resize(KEPT);
        return false;
    }
    int input_;
    int output_;
};

}  // namespace quelt_local::http_module
