#pragma once
// The HTTP library behind a door that opens on first use.
//
// The HTTP library comes only as a shared library, built against the shared
// OpenSSL, zlib and brotli; a program linked with it maps and relocates all of
// them, and runs OpenSSL's initialisation, before main. Every hook call is a
// fresh process that almost never talks to the network, so the code that calls
// the HTTP library is built as a small module of its own, carried inside the
// program, and loaded (with the libraries it needs) the first time a request
// or a local server needs it.
//
// This header is the whole contract between the program and the module: plain
// standard-library types only, so both sides agree on every layout. The module
// is built from http_module/http_module.cpp.

#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelt_local::http_module {

// The version of this contract; a module of another version is refused.
inline constexpr int INTERFACE_VERSION = 1;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request over a fresh connection, no redirects, no compression.
struct Exchange {
    std::string method;
    std::string host;  // the server's name: the TLS name and the certificate's host
    int port = 0;
    bool tls = false;
    // When set, the connection goes to this address instead of the host's own
    // (a proxy tunnel served on the loopback address).
    std::optional<std::string> connect_address;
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
    // The library raised an exception (its message is the failure).
    bool raised = false;
};

// The one request the module serves on a loopback server, and its answer.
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

// A small HTTP server with one worker thread; every request goes to the handler.
class LoopbackServer {
public:
    virtual ~LoopbackServer() = default;
    // The bound port, or a value <= 0 when nothing could be bound.
    virtual int bind_to_any_port(const std::string& address) = 0;
    // Serves until stop(); false when serving failed.
    virtual bool listen_after_bind() = 0;
    virtual void stop() = 0;
};

struct ServerSettings {
    std::time_t read_timeout_seconds = 5;
    std::time_t write_timeout_seconds = 5;
    std::time_t keep_alive_timeout_seconds = 5;
    std::size_t keep_alive_max_count = 1;
};

// The module's table of entry points (the module's one exported symbol,
// MODULE_ENTRY, returns it).
struct Module {
    int interface_version = 0;
    // Sends one request; an exception of the library comes back as a failure.
    Outcome (*exchange)(const Exchange& exchange, const std::string& where) = nullptr;
    std::unique_ptr<LoopbackServer> (*loopback_server)(Handler handler, const ServerSettings& settings) = nullptr;
};

inline constexpr const char* MODULE_ENTRY = "quelt_http_module";

// The loaded module. Throws std::runtime_error saying why when it cannot be
// loaded (no anonymous memory file, the HTTP library or OpenSSL missing).
const Module& module();

}  // namespace quelt_local::http_module
