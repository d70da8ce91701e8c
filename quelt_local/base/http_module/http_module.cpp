// The module that calls the HTTP library (see quelt_local/base/http_module.h).
// It uses the standard library and the HTTP library only, so that it holds no
// copy of any of the program's own state.
#include "quelt_local/base/http_module.h"

#include <exception>
#include <memory>
#include <string>

#include <httplib.h>
#include <openssl/x509.h>

namespace quelt_local::http_module {
namespace {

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

Outcome exchange(const Exchange& exchange, const std::string& where) {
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

    std::unique_ptr<httplib::ClientImpl> client;
    httplib::SSLClient* tls = nullptr;
    if (exchange.tls) {
        auto tls_client = std::make_unique<httplib::SSLClient>(exchange.host, exchange.port);
        tls = tls_client.get();
        tls->enable_server_certificate_verification(true);
        if (exchange.connect_address) tls->set_hostname_addr_map({{exchange.host, *exchange.connect_address}});
        client = std::move(tls_client);
    } else {
        client = std::make_unique<httplib::ClientImpl>(exchange.host, exchange.port);
        if (exchange.connect_address) client->set_hostname_addr_map({{exchange.host, *exchange.connect_address}});
    }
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
    httplib::Error error = httplib::Error::Success;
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

class Server final : public LoopbackServer {
public:
    Server(Handler handler, const ServerSettings& settings) : handler_(std::move(handler)) {
        server_.set_read_timeout(settings.read_timeout_seconds, 0);
        server_.set_write_timeout(settings.write_timeout_seconds, 0);
        server_.set_keep_alive_timeout(settings.keep_alive_timeout_seconds);
        server_.set_keep_alive_max_count(settings.keep_alive_max_count);
        server_.new_task_queue = [] { return new httplib::ThreadPool(1); };
        server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            ServedReply reply;
            handler_(ServedRequest{request.method, request.target}, reply);
            response.status = reply.status;
            for (const auto& [name, value] : reply.headers) response.set_header(name, value);
            if (!reply.content.empty() || !reply.content_type.empty())
                response.set_content(reply.content, reply.content_type);
            return httplib::Server::HandlerResponse::Handled;
        });
    }

    int bind_to_any_port(const std::string& address) override { return server_.bind_to_any_port(address); }
    bool listen_after_bind() override { return server_.listen_after_bind(); }
    void stop() override { server_.stop(); }

private:
    Handler handler_;
    httplib::Server server_;
};

std::unique_ptr<LoopbackServer> loopback_server(Handler handler, const ServerSettings& settings) {
    return std::make_unique<Server>(std::move(handler), settings);
}

const Module TABLE{INTERFACE_VERSION, exchange, loopback_server};

}  // namespace
}  // namespace quelt_local::http_module

extern "C" __attribute__((visibility("default"))) const quelt_local::http_module::Module* quelt_http_module() {
    return &quelt_local::http_module::TABLE;
}
