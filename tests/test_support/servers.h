#pragma once
// Real servers on 127.0.0.1 for the tests of the HTTPS client and its users:
// an HTTP or HTTPS server serving from a thread, a self-signed test
// certificate, and the environment that makes that certificate the only
// trusted root and keeps the machine's proxy settings out.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "test_support/helpers.h"

namespace test_support {

// An HTTP(S) server on a free port of 127.0.0.1, serving from a thread until
// it goes out of scope.
class LocalServer {
public:
    explicit LocalServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>());
    ~LocalServer();

    httplib::Server& routes() { return *server_; }
    void start();
    void stop();
    std::string url(std::string_view scheme, std::string_view path) const;
    int port() const { return port_; }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// Clears the proxy variables so that the machine's own settings don't steer a test.
struct NoProxies {
    ScopedEnvironment variables[6] = {
        {"https_proxy", nullptr}, {"HTTPS_PROXY", nullptr}, {"http_proxy", nullptr},
        {"HTTP_PROXY", nullptr},  {"no_proxy", nullptr},    {"NO_PROXY", nullptr},
    };
};

// A self-signed certificate (P-256 key, valid from an hour ago for two hours)
// for the given subject alternative names, such as "IP:127.0.0.1".
struct TestCertificate {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::string pem;

    explicit TestCertificate(const char* alternative_names);
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;
};

// Makes a certificate the only trusted root of this process's TLS layer for
// the life of the object (SSL_CERT_FILE and SSL_CERT_DIR).
class TrustedRoot {
public:
    explicit TrustedRoot(const TestCertificate& certificate);

private:
    TemporaryFolder folder_;
    std::optional<ScopedEnvironment> file_;
    std::optional<ScopedEnvironment> directory_;
};

// An HTTPS server on 127.0.0.1 with its own trusted test certificate and no proxies.
struct TrustedHttpsServer {
    NoProxies no_proxies;
    TestCertificate certificate{"IP:127.0.0.1"};
    TrustedRoot trusted{certificate};
    LocalServer server{std::make_unique<httplib::SSLServer>(certificate.certificate, certificate.key)};

    // The server's base address, https://127.0.0.1:<port>.
    std::string base() const { return server.url("https", ""); }
};

}  // namespace test_support
