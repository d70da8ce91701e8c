#pragma once
// Servers on 127.0.0.1 for the tests that talk HTTP or HTTPS, and a
// self-signed certificate to serve HTTPS with.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "test_support/helpers.h"

namespace test_support {

// An HTTP(S) server on a free port of 127.0.0.1, serving from a thread until
// it goes out of scope.
class LocalServer {
public:
    explicit LocalServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>());
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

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

// A self-signed certificate (a CA of its own) for the given subject
// alternative names ("IP:127.0.0.1,DNS:localhost").
struct TestCertificate {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::string pem;

    explicit TestCertificate(const char* alternative_names);
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;
};

// An HTTPS server on 127.0.0.1 whose certificate is the only root this
// process trusts (SSL_CERT_FILE and SSL_CERT_DIR point at it while the object
// lives). Add routes, then start().
class TrustedHttpsServer {
public:
    TrustedHttpsServer();
    httplib::Server& routes() { return server_.routes(); }
    void start() { server_.start(); }
    std::string url(std::string_view path) const { return server_.url("https", path); }
    // The trusted root file and folder, for a child process's environment.
    std::vector<std::string> trust_environment() const;

private:
    TemporaryFolder folder_;
    TestCertificate certificate_{"IP:127.0.0.1,DNS:localhost"};
    ScopedEnvironment trusted_file_;
    ScopedEnvironment trusted_dir_;
    LocalServer server_;
};

}  // namespace test_support
