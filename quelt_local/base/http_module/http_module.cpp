// The HTTP helper (see quelt_local/base/http_module.h): a small static
// program of its own, the only code that calls the HTTP library, started by
// the quelt program for one request ("exchange") or one local server
// ("serve") and speaking to it over the socket that is its standard input and
// output. It uses the standard library, the HTTP library and OpenSSL only, so
// that it holds no copy of any of the program's own state.
#include "quelt_local/base/http_module.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nss.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// OpenSSL is started without reading a configuration file. The helper is
// built against one OpenSSL release and runs on any Linux host, whose file
// in the build machine's configuration folder may belong to another release
// and load modules of its own, which a static program cannot take in; the
// settings that matter are made on each connection instead (TLS 1.2 or later
// at security level 2, the system's trusted certificates). The HTTP library
// starts OpenSSL as the helper starts, so this comes before its header.
namespace {
const struct OpensslWithoutConfiguration {
    OpensslWithoutConfiguration() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }
} openssl_without_configuration;
}  // namespace

#include <httplib.h>
#include <openssl/x509.h>

// Defined only in a dynamically linked program: its table for the dynamic loader.
extern "C" const char _DYNAMIC[] __attribute__((weak));

extern "C" char** environ;

namespace quelt_local::http_module {
namespace {

struct TunnelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Channel program(STDIN_FILENO, STDOUT_FILENO);

// ---- Descriptors and waits -------------------------------------------------------------

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }
    int get() const { return descriptor_; }
    void reset() {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
    }

private:
    int descriptor_ = -1;
};

int milliseconds(double seconds) {
    double value = std::ceil(seconds * 1000.0);
    return value > 2147483647.0 ? 2147483647 : static_cast<int>(value);
}

// Waits for `events` on `descriptor`; false on time-out or failure.
bool wait_for(int descriptor, short events, double timeout) {
    pollfd entry{descriptor, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, milliseconds(timeout));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// ---- Names --------------------------------------------------------------------------
//
// The helper is a static program, and the C library inside it cannot load the
// system's shared name-service modules (one of another C library's release
// may crash it). So host names are looked up by the C library's own readers
// of the hosts file and of DNS (the servers /etc/resolv.conf names), which are
// built into it, whatever /etc/nsswitch.conf lists; a name they do not find,
// one that only the system's other sources know (mDNS, systemd-resolved's own
// names, a directory service), is asked of the system's `getent ahosts`, a
// program with the system's full resolver. The HTTP library is then handed
// numeric addresses, which it reads without any look-up.

// Where the system keeps `getent`.
constexpr const char* GETENT_PLACES[] = {"/usr/bin/getent", "/bin/getent"};
// The longest wait for `getent`, in seconds, and the most it may print.
constexpr double GETENT_SECONDS = 10.0;
constexpr std::size_t GETENT_OUTPUT = 65536;
// The most addresses of one name tried in turn while connections are refused.
constexpr std::size_t ADDRESSES_TRIED = 4;

bool statically_linked() { return _DYNAMIC == nullptr; }

// The C library's look-ups of host names use only its built-in sources.
void built_in_name_sources() {
    if (statically_linked()) ::__nss_configure_lookup("hosts", "files dns");
}

bool numeric_address(const std::string& text) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.c_str(), address) == 1 || ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

void add_address(std::vector<std::string>& addresses, const std::string& address) {
    if (!numeric_address(address)) return;
    for (const std::string& known : addresses)
        if (known == address) return;
    addresses.push_back(address);
}

std::vector<std::string> library_addresses(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            add_address(addresses, text);
    }
    return addresses;
}

// The addresses in `getent ahosts` lines: each line's first word.
std::vector<std::string> getent_addresses(const std::string& host, double timeout) {
    const char* program = nullptr;
    for (const char* place : GETENT_PLACES) {
        if (::access(place, X_OK) == 0) {
            program = place;
            break;
        }
    }
    if (program == nullptr) return {};
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("getent"), const_cast<char*>("ahosts"), const_cast<char*>("--"),
                    const_cast<char*>(host.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    FileDescriptor reading(output[0]);
    if (failed != 0) return {};
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::min(timeout, GETENT_SECONDS));
    while (said.size() < GETENT_OUTPUT) {
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !wait_for(reading.get(), POLLIN, left)) break;
        char buffer[4096];
        const ssize_t count = ::read(reading.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        said.append(buffer, static_cast<std::size_t>(count));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::vector<std::string> addresses;
    for (std::size_t start = 0; start < said.size();) {
        std::size_t end = said.find('\n', start);
        if (end == std::string::npos) end = said.size();
        const std::string line = said.substr(start, end - start);
        add_address(addresses, line.substr(0, line.find_first_of(" \t")));
        start = end + 1;
    }
    return addresses;
}

// The numeric addresses of `host`, in the order to try them; none when no
// source knows the name.
std::vector<std::string> addresses_of(const std::string& host, double timeout) {
    if (numeric_address(host)) return {host};
    std::vector<std::string> addresses = library_addresses(host);
    if (addresses.empty()) addresses = getent_addresses(host, timeout);
    return addresses;
}

// ---- Tunnels through a proxy ---------------------------------------------------------
//
// The tunnel is opened here rather than by the HTTP library: the library's own
// proxy support locks itself up for good when a proxy answers the tunnel
// request with "Connection: close" (as proxies do when they refuse), and it
// repeats the proxy's credentials in the request to the server. The TLS
// session then runs over a loopback port that relays to the tunnel, with the
// server's real name used for SNI and certificate checks.

// A connected socket to `address`, or none (a negative descriptor).
FileDescriptor connect_one(const addrinfo* address, double timeout) {
    FileDescriptor socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
    if (socket.get() < 0) return socket;
    int flags = ::fcntl(socket.get(), F_GETFL);
    ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
    int result = ::connect(socket.get(), address->ai_addr, address->ai_addrlen);
    if (result != 0 && errno != EINPROGRESS) return FileDescriptor();
    if (result != 0) {
        if (!wait_for(socket.get(), POLLOUT, timeout)) return FileDescriptor();
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return FileDescriptor();
    }
    ::fcntl(socket.get(), F_SETFL, flags);
    return socket;
}

FileDescriptor connect_to(const std::string& host, int port, double timeout, const std::string& what) {
    const std::vector<std::string> numeric = addresses_of(host, timeout);
    if (numeric.empty()) throw TunnelError("could not resolve " + what);
    for (const std::string& each : numeric) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (::getaddrinfo(each.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
            continue;
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
        if (FileDescriptor socket = connect_one(found, timeout); socket.get() >= 0) return socket;
    }
    throw TunnelError("could not connect to " + what);
}

void send_all(int descriptor, std::string_view data, double timeout, const std::string& what) {
    while (!data.empty()) {
        if (!wait_for(descriptor, POLLOUT, timeout)) throw TunnelError("could not send the tunnel request to " + what);
        ssize_t sent = ::send(descriptor, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) throw TunnelError("could not send the tunnel request to " + what);
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// A tunnel through an HTTP proxy to one server, served on a loopback port
// for one connection.
class Tunnel {
public:
    Tunnel(const Proxy& proxy, const std::string& authority, double timeout) {
        const std::string& proxy_name = proxy.name;
        upstream_ = connect_to(proxy.host, proxy.port, timeout, "the proxy " + proxy_name);
        std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        if (!proxy.authorization.empty()) head += "Proxy-Authorization: " + proxy.authorization + "\r\n";
        head += "\r\n";
        send_all(upstream_.get(), head, timeout, "the proxy " + proxy_name);

        // The proxy's answer: a status line and headers.
        std::string answer;
        constexpr std::size_t MAX_HEAD = 65536;
        std::size_t end = std::string::npos;
        while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
            char buffer[4096];
            if (answer.size() > MAX_HEAD || !wait_for(upstream_.get(), POLLIN, timeout)) {
                throw TunnelError("no answer from the proxy " + proxy_name);
            }
            ssize_t count = ::recv(upstream_.get(), buffer, sizeof buffer, 0);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) throw TunnelError("the proxy " + proxy_name + " closed the connection");
            answer.append(buffer, static_cast<std::size_t>(count));
        }
        int status = 0;
        if (answer.starts_with("HTTP/") && answer.find(' ') != std::string::npos) {
            std::size_t at = answer.find(' ') + 1;
            while (at < answer.size() && answer[at] >= '0' && answer[at] <= '9' && status < 1000) {
                status = status * 10 + (answer[at++] - '0');
            }
        }
        if (status < 200 || status > 299) {
            throw TunnelError("the proxy refused the tunnel to " + authority + " (status " + std::to_string(status) + ")");
        }
        early_ = answer.substr(end + 4);

        listener_ = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_.get() < 0 || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 1) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw TunnelError("could not open a local port for the tunnel");
        }
        port_ = ntohs(address.sin_port);
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC) != 0) throw TunnelError("could not open a local port for the tunnel");
        wake_read_ = FileDescriptor(wake[0]);
        wake_write_ = FileDescriptor(wake[1]);
        relay_ = std::thread([this] { relay(); });
    }
    ~Tunnel() {
        if (relay_.joinable()) {
            char byte = 0;
            ssize_t written = ::write(wake_write_.get(), &byte, 1);
            (void)written;
            relay_.join();
        }
    }
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    int port() const { return port_; }

private:
    // Accepts the one local connection and copies bytes both ways until either
    // side closes or the owner wakes the relay.
    void relay() {
        pollfd waiting[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
        while (true) {
            int ready = ::poll(waiting, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || waiting[1].revents != 0) return;
            if (waiting[0].revents != 0) break;
        }
        FileDescriptor local(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        listener_.reset();
        if (local.get() < 0) return;
        if (!early_.empty() && !copy_out(local.get(), early_)) return;
        char buffer[16384];
        pollfd ends[3] = {{local.get(), POLLIN, 0}, {upstream_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
        while (true) {
            int ready = ::poll(ends, 3, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || ends[2].revents != 0) return;
            for (int side = 0; side < 2; ++side) {
                if (ends[side].revents == 0) continue;
                ssize_t count = ::recv(ends[side].fd, buffer, sizeof buffer, 0);
                if (count < 0 && errno == EINTR) continue;
                if (count <= 0) return;
                if (!copy_out(ends[1 - side].fd, std::string_view(buffer, static_cast<std::size_t>(count)))) return;
            }
        }
    }

    static bool copy_out(int descriptor, std::string_view data) {
        while (!data.empty()) {
            ssize_t sent = ::send(descriptor, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    FileDescriptor upstream_;
    FileDescriptor listener_;
    FileDescriptor wake_read_;
    FileDescriptor wake_write_;
    std::string early_;
    int port_ = 0;
    std::thread relay_;
};


// ---- One request through the HTTP library ------------------------------------------

std::string failure_text(httplib::Error error, const std::string& where, long verify_result) {
    switch (error) {
        case httplib::Error::Connection:
            return "could not connect to " + where;
        case httplib::Error::ConnectionTimeout:
            return "timed out connecting to " + where;
        case httplib::Error::Read:
            return "no complete reply from " + where + " (timed out, or the connection closed early)";
        case httplib::Error::Write:
            return "could not send the request to " + where;
        case httplib::Error::SSLConnection:
            return "TLS handshake with " + where + " failed";
        case httplib::Error::SSLLoadingCerts:
            return "could not load the system's trusted certificates";
        case httplib::Error::SSLServerVerification:
            if (verify_result != X509_V_OK) {
                return "the certificate of " + where + " is not trusted (" +
                       X509_verify_cert_error_string(verify_result) + ")";
            }
            return "the certificate of " + where + " does not match its host name";
        default:
            return httplib::to_string(error) + " (" + where + ")";
    }
}

HeaderList header_list(const httplib::Headers& headers) { return HeaderList(headers.begin(), headers.end()); }

double seconds_of(const Exchange& exchange) {
    return static_cast<double>(exchange.timeout_seconds) + static_cast<double>(exchange.timeout_microseconds) / 1e6;
}

// Where Linux systems keep their trusted certificates in one file, in the
// order looked for.
constexpr const char* CERTIFICATE_FILES[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, Red Hat
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, Red Hat 7
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
};

// The file of trusted certificates to load: "" for OpenSSL's own places when
// SSL_CERT_FILE or SSL_CERT_DIR names one (OpenSSL reads them), or when this
// system keeps none of the files above.
std::string certificate_file() {
    if (std::getenv("SSL_CERT_FILE") != nullptr || std::getenv("SSL_CERT_DIR") != nullptr) return "";
    for (const char* file : CERTIFICATE_FILES)
        if (::access(file, R_OK) == 0) return file;
    return "";
}

// One attempt of the request at one numeric address of the server.
Outcome send_to(const Exchange& exchange, const std::string& where, httplib::Request& request, int port,
                const std::string& address, httplib::Error& error) {
    std::unique_ptr<httplib::ClientImpl> client;
    httplib::SSLClient* tls = nullptr;
    if (exchange.tls) {
        auto tls_client = std::make_unique<httplib::SSLClient>(exchange.host, port);
        tls = tls_client.get();
        tls->enable_server_certificate_verification(true);
        if (const std::string file = certificate_file(); !file.empty()) tls->set_ca_cert_path(file.c_str());
        if (SSL_CTX* context = tls->ssl_context()) {
            SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
            SSL_CTX_set_security_level(context, 2);
        }
        client = std::move(tls_client);
    } else {
        client = std::make_unique<httplib::ClientImpl>(exchange.host, port);
    }
    client->set_hostname_addr_map({{exchange.host, address}});
    client->set_connection_timeout(exchange.timeout_seconds, exchange.timeout_microseconds);
    client->set_read_timeout(exchange.timeout_seconds, exchange.timeout_microseconds);
    client->set_write_timeout(exchange.timeout_seconds, exchange.timeout_microseconds);
    client->set_keep_alive(false);
    client->set_follow_location(false);
    client->set_url_encode(false);
    client->set_decompress(false);
    client->set_compress(false);

    Outcome outcome;
    httplib::Response response;
    try {
        outcome.sent = client->send(request, response, error);
    } catch (const std::exception& failure) {
        outcome.failure = failure.what();
        outcome.raised = true;
        return outcome;
    }
    if (outcome.sent) {
        outcome.status = response.status;
        outcome.headers = header_list(response.headers);
    } else {
        outcome.failure = failure_text(error, where, tls ? tls->get_openssl_verify_result() : X509_V_OK);
    }
    return outcome;
}

Outcome send_request(const Exchange& exchange, const std::string& where) {
    // A TLS connection through a proxy runs over a loopback port that relays to the tunnel.
    std::unique_ptr<Tunnel> tunnel;
    if (exchange.proxy && exchange.tls) {
        try {
            tunnel = std::make_unique<Tunnel>(*exchange.proxy, where, seconds_of(exchange));
        } catch (const TunnelError& failure) {
            Outcome outcome;
            outcome.failure = failure.what();
            outcome.raised = true;
            return outcome;
        }
    }

    httplib::Request request;
    request.method = exchange.method;
    request.path = exchange.target;
    for (const auto& [name, value] : exchange.headers) request.headers.emplace(name, value);
    if (exchange.body) request.body = *exchange.body;
    request.response_handler = [&exchange](const httplib::Response& response) {
        if (exchange.on_head) exchange.on_head(response.status, header_list(response.headers));
        return true;
    };
    request.content_receiver = [&exchange](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
        return exchange.on_data ? exchange.on_data(data, length) : true;
    };

    const double timeout = seconds_of(exchange);
    // The server's addresses; through a tunnel, the tunnel's loopback end.
    const std::vector<std::string> addresses =
        tunnel ? std::vector<std::string>{"127.0.0.1"} : addresses_of(exchange.host, timeout);
    Outcome outcome;
    if (addresses.empty()) {
        outcome.failure = "could not find the address of " + where;
        return outcome;
    }
    for (std::size_t index = 0; index < addresses.size() && index < ADDRESSES_TRIED; ++index) {
        httplib::Error error = httplib::Error::Success;
        outcome = send_to(exchange, where, request, tunnel ? tunnel->port() : exchange.port, addresses[index], error);
        // Only a connection refused at once moves on to the next address.
        if (outcome.sent || outcome.raised || error != httplib::Error::Connection) break;
    }
    return outcome;
}

// ---- The two operations ----------------------------------------------------------------

int run_exchange() {
    char kind = 0;
    std::string fields;
    if (!program.receive(kind, fields) || kind != message::REQUEST) return 1;
    MessageReader asked(fields);
    Exchange request;
    request.method = asked.text();
    request.host = asked.text();
    request.port = static_cast<int>(asked.number());
    request.tls = asked.number() != 0;
    if (asked.number() != 0) {
        Proxy proxy;
        proxy.host = asked.text();
        proxy.port = static_cast<int>(asked.number());
        proxy.name = asked.text();
        proxy.authorization = asked.text();
        request.proxy = std::move(proxy);
    }
    request.target = asked.text();
    request.headers = asked.headers();
    const bool has_body = asked.number() != 0;
    std::string body = asked.text();
    if (has_body) request.body = std::move(body);
    request.timeout_seconds = static_cast<std::time_t>(asked.number());
    request.timeout_microseconds = static_cast<std::time_t>(asked.number());
    const std::string where = asked.text();
    if (asked.damaged()) return 1;

    request.on_head = [](int status, const HeaderList& headers) {
        MessageWriter head(message::HEAD);
        head.number(status).headers(headers);
        program.send(head.finish());
    };
    // The program stops the reading by going away.
    request.on_data = [](const char* data, std::size_t length) {
        MessageWriter piece(message::DATA);
        piece.raw(std::string_view(data, length));
        return program.send(piece.finish());
    };
    Outcome outcome = send_request(request, where);
    MessageWriter answer(message::OUTCOME);
    answer.number(outcome.sent ? 1 : 0)
        .number(outcome.status)
        .headers(outcome.headers)
        .text(outcome.failure)
        .number(outcome.raised ? 1 : 0);
    return program.send(answer.finish()) ? 0 : 1;
}

int run_server() {
    char kind = 0;
    std::string fields;
    if (!program.receive(kind, fields) || kind != message::SERVE) return 1;
    MessageReader asked(fields);
    const std::string address = asked.text();
    httplib::Server server;
    server.set_read_timeout(static_cast<std::time_t>(asked.number()), 0);
    server.set_write_timeout(static_cast<std::time_t>(asked.number()), 0);
    server.set_keep_alive_timeout(static_cast<std::time_t>(asked.number()));
    server.set_keep_alive_max_count(static_cast<std::size_t>(asked.number()));
    if (asked.damaged()) return 1;
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    // Each request is answered by the program; when it has gone, so has the helper.
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        MessageWriter question(message::ASKED);
        question.text(request.method).text(request.target);
        char answer_kind = 0;
        std::string answer_fields;
        if (!program.send(question.finish()) || !program.receive(answer_kind, answer_fields) ||
            answer_kind != message::ANSWER)
            std::_Exit(0);
        MessageReader answer(answer_fields);
        response.status = static_cast<int>(answer.number());
        for (const auto& [name, value] : answer.headers()) response.set_header(name, value);
        std::string content = answer.text();
        std::string content_type = answer.text();
        if (!content.empty() || !content_type.empty()) response.set_content(content, content_type);
        return httplib::Server::HandlerResponse::Handled;
    });
    const int port = server.bind_to_any_port(address);
    MessageWriter bound(message::PORT);
    bound.number(port);
    if (!program.send(bound.finish()) || port <= 0) return 1;
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace
}  // namespace quelt_local::http_module

int main(int argc, char** argv) {
    // The helper ends with the program that started it, and never writes to
    // its standard error, which is the program's socket.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGPIPE, SIG_IGN);
    int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device >= 0) ::dup2(null_device, STDERR_FILENO);
    quelt_local::http_module::built_in_name_sources();
    const std::string_view operation = argc == 2 ? argv[1] : "";
    try {
        if (operation == "exchange") return quelt_local::http_module::run_exchange();
        if (operation == "serve") return quelt_local::http_module::run_server();
    } catch (const std::exception&) {
    }
    return 2;
}
