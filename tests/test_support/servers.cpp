/*
 * Runs an httplib server on a background thread and supplies the certificate and environment that
 * let a client in the same process trust it. Routes belong before start(), which returns once the
 * server is running; stop() or the destructor ends the thread.
 */
#include "test_support/servers.h"

#include <chrono>
#include <utility>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace test_support {

LocalServer::LocalServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {}

LocalServer::~LocalServer() { stop(); }

void LocalServer::start() {
    // The system picks the port. If binding fails, the assertion returns before a thread exists,
    // so stop() has nothing to join.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a server that is running.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LocalServer::stop() {
    // Makes stop() harmless before start() and when the destructor calls it again.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string LocalServer::url(std::string_view scheme, std::string_view path) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

TestCertificate::TestCertificate(const char* alternative_names) {
    key = EVP_EC_gen("P-256");
    certificate = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quelt test"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject, as it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, alternative_names},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(certificate, key, EVP_sha256());
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, certificate);
    char* data = nullptr;
    long length = BIO_get_mem_data(memory, &data);
    // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
    pem.assign(data, static_cast<std::size_t>(length));
    BIO_free(memory);
}

TestCertificate::~TestCertificate() {
    X509_free(certificate);
    EVP_PKEY_free(key);
}

TrustedRoot::TrustedRoot(const TestCertificate& certificate) {
    write_file(folder_.path() / "roots.pem", certificate.pem);
    file_.emplace("SSL_CERT_FILE", (folder_.path() / "roots.pem").c_str());
    // Replaces the default certificate directory too, which could otherwise supply further roots.
    directory_.emplace("SSL_CERT_DIR", folder_.path().c_str());
}

}  // namespace test_support
