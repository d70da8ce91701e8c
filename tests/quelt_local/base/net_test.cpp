#include "quelt_local/base/net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace {

namespace net = quelt_local::net;
using support::Json;

// ---- Fixtures: servers on 127.0.0.1 --------------------------------------------

using test_support::LocalServer;
using test_support::NoProxies;
using test_support::TestCertificate;
using test_support::ScopedEnvironment;

class NetTest : public ::testing::Test {
protected:
    NoProxies no_proxies_;
};

// ---- Addresses ------------------------------------------------------------------

TEST_F(NetTest, CheckUrlAcceptsHttpsAndLoopbackHttp) {
    for (const char* url : {"https://example.com/v1", "HTTPS://EXAMPLE.COM", "https://h:1/x?y#z",
                            "http://localhost", "http://127.0.0.1:8080/a", "http://[::1]:9/",
                            "http://user:pw@localhost:1/", "HTTP://LOCALHOST/"}) {
        EXPECT_NO_THROW(net::check_url(url)) << url;
    }
}

TEST_F(NetTest, CheckUrlRefusesOtherAddresses) {
    const std::string https_only = ": Quelt is only reached over https (plain http only to localhost)";
    const std::pair<std::string, std::string> cases[] = {
        {"http://example.com/", "refusing 'http://example.com/'" + https_only},
        {"http://127.0.0.2/", "refusing 'http://127.0.0.2/'" + https_only},
        {"http://[0:0:0:0:0:0:0:1]/", "refusing 'http://[0:0:0:0:0:0:0:1]/'" + https_only},
        {"http://localhost./", "refusing 'http://localhost./'" + https_only},
        {"ftp://example.com/", "refusing 'ftp://example.com/'" + https_only},
        {"example.com", "refusing 'example.com'" + https_only},
        {"https:///path", "refusing 'https:///path'" + https_only},
        {"https://", "refusing 'https://'" + https_only},
        {"https://[::1/", "refusing 'https://[::1/': not a valid URL (Invalid IPv6 URL)"},
        {"http://it's", "refusing \"http://it's\"" + https_only},
        // User information never shows in the message.
        {"http://admin:hunter2@example.com/", "refusing 'http://example.com/'" + https_only},
        {"https://tok:en@[::1/", "refusing 'https://[::1/': not a valid URL (Invalid IPv6 URL)"},
    };
    for (const auto& [url, message] : cases) {
        try {
            net::check_url(url);
            ADD_FAILURE() << "accepted " << url;
        } catch (const net::BadURL& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

TEST_F(NetTest, RefusalQuotesTheFirstHundredCharacters) {
    std::string url = "http://example.com/" + std::string(131, 'a');
    ASSERT_EQ(url.size(), 150u);
    try {
        net::check_url(url);
        FAIL();
    } catch (const net::BadURL& error) {
        EXPECT_EQ(std::string(error.what()),
                  "refusing '" + url.substr(0, 100) + "': Quelt is only reached over https (plain http only to localhost)");
    }
    // Characters, not bytes; control characters escaped.
    std::string wide = "http://h/\t" + std::string(40, 'x');
    for (int i = 0; i < 60; ++i) wide += "\xc3\xa9";
    try {
        net::check_url(wide);
        FAIL();
    } catch (const net::BadURL& error) {
        std::string expected = "refusing 'http://h/\\t" + std::string(40, 'x');
        for (int i = 0; i < 50; ++i) expected += "\xc3\xa9";
        EXPECT_EQ(std::string(error.what()), expected + "': Quelt is only reached over https (plain http only to localhost)");
    }
}

TEST_F(NetTest, BadURLIsANetError) {
    EXPECT_THROW(net::get("http://example.com/"), net::NetError);
    EXPECT_THROW(net::post("http://example.com/", "{}"), net::BadURL);
    EXPECT_THROW(net::post_json("ftp://x/", Json::object()), net::BadURL);
}

TEST_F(NetTest, UserAgentNamesTheVersion) {
    EXPECT_EQ(net::USER_AGENT, std::string("quelt-local/") + quelt_local::VERSION);
    EXPECT_TRUE(net::DEFAULT_INGEST_URL.starts_with("https://"));
    EXPECT_FALSE(net::DEFAULT_INGEST_URL.ends_with("/"));
    // Unless a build names its server, the default host is a reserved name no one owns.
    EXPECT_TRUE(net::DEFAULT_INGEST_URL.ends_with(".example"));
}

// ---- Exchanges -------------------------------------------------------------------

TEST_F(NetTest, EveryStatusIsAReply) {
    LocalServer server;
    std::atomic<int> target_hits{0};
    server.routes().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/target");
        res.set_content("see elsewhere", "text/plain");
    });
    server.routes().Get("/target", [&](const httplib::Request&, httplib::Response& res) {
        ++target_hits;
        res.set_content("followed", "text/plain");
    });
    server.routes().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("{\"detail\": \"boom\"}", "application/json");
    });
    server.routes().Get("/twice", [](const httplib::Request&, httplib::Response& res) {
        res.headers.emplace("X-Twice", "first");
        res.headers.emplace("x-twice", "second");
        res.set_content("ok", "text/plain");
    });
    server.start();

    net::Reply moved = net::get(server.url("http", "/moved"));
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.headers.at("location"), "/target");
    EXPECT_EQ(moved.body, "see elsewhere");
    EXPECT_EQ(target_hits.load(), 0);

    net::Reply broken = net::get(server.url("http", "/broken"));
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.headers.at("content-type"), "application/json");
    EXPECT_EQ(broken.body, "{\"detail\": \"boom\"}");

    net::Reply missing = net::post(server.url("http", "/nowhere"), "{}");
    EXPECT_EQ(missing.status, 404);

    net::Reply twice = net::get(server.url("http", "/twice"));
    EXPECT_EQ(twice.status, 200);
    EXPECT_EQ(twice.headers.at("x-twice"), "second");
    for (const auto& [name, value] : twice.headers) EXPECT_EQ(name, support::ascii_lower(name));
}

TEST_F(NetTest, SendsDefaultHeadersAndTheBodyAsGiven) {
    LocalServer server;
    std::mutex lock;
    std::vector<httplib::Request> seen;
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        seen.push_back(req);
        res.set_content("{}", "application/json");
    };
    server.routes().Get("/echo", record);
    server.routes().Post("/echo", record);
    server.start();

    net::get(server.url("http", "/echo?x=1&y=%C3%A9"));
    net::post(server.url("http", "/echo"), std::string("\x00\x01raw", 5), {{"content-type", "text/plain"}, {"X-Extra", "1"}});
    net::get(server.url("http", "/echo"), {{"USER-AGENT", "other"}});

    ASSERT_EQ(seen.size(), 3u);
    const httplib::Request& plain = seen[0];
    EXPECT_EQ(plain.method, "GET");
    EXPECT_EQ(plain.get_header_value("User-Agent"), std::string(net::USER_AGENT));
    EXPECT_EQ(plain.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(plain.get_header_value("Accept-Encoding"), "identity");
    EXPECT_EQ(plain.get_header_value("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(plain.target, "/echo?x=1&y=%C3%A9");
    EXPECT_TRUE(plain.body.empty());

    const httplib::Request& posted = seen[1];
    EXPECT_EQ(posted.method, "POST");
    EXPECT_EQ(posted.get_header_value_count("Content-Type"), 1u);
    EXPECT_EQ(posted.get_header_value("Content-Type"), "text/plain");
    EXPECT_EQ(posted.get_header_value("X-Extra"), "1");
    EXPECT_EQ(posted.body, std::string("\x00\x01raw", 5));
    EXPECT_EQ(posted.get_header_value("Content-Length"), "5");

    EXPECT_EQ(seen[2].get_header_value_count("User-Agent"), 1u);
    EXPECT_EQ(seen[2].get_header_value("User-Agent"), "other");
}

TEST_F(NetTest, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
    LocalServer server;
    std::atomic<int> hits{0};
    server.routes().Post("/x", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("{}", "application/json");
    });
    server.start();
    for (const char* value : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
        try {
            net::post(server.url("http", "/x"), "{}", {{"Authorization", value}});
            ADD_FAILURE() << "sent";
        } catch (const net::NetError& error) {
            EXPECT_EQ(std::string(error.what()), "invalid header value for Authorization: it holds a line break");
        }
    }
    EXPECT_THROW(net::post(server.url("http", "/x"), "{}", {{"Bad Name", "v"}}), net::NetError);
    EXPECT_EQ(hits.load(), 0);
}

TEST_F(NetTest, NoReplyIsANetError) {
    int port = 0;
    {
        LocalServer closed;
        closed.start();
        port = closed.port();
    }
    try {
        net::get("http://127.0.0.1:" + std::to_string(port) + "/");
        FAIL();
    } catch (const net::BadURL&) {
        FAIL() << "not an address problem";
    } catch (const net::NetError& error) {
        EXPECT_EQ(std::string(error.what()), "could not connect to 127.0.0.1:" + std::to_string(port));
    }
}

TEST_F(NetTest, ASlowServerHitsTheTimeOut) {
    std::mutex lock;
    std::condition_variable released_signal;
    bool released = false;
    LocalServer server;
    server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock guard(lock);
        released_signal.wait_for(guard, std::chrono::seconds(20), [&] { return released; });
        res.set_content("late", "text/plain");
    });
    server.start();
    EXPECT_THROW(net::get(server.url("http", "/slow"), {}, 0.2), net::NetError);
    {
        std::lock_guard guard(lock);
        released = true;
    }
    released_signal.notify_all();
}

TEST_F(NetTest, ABodyCutShortEmptiesAFailureReplyButFailsASuccess) {
    LocalServer server;
    auto cut_short = [](int status) {
        return [status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("X-Kept", "yes");
            res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write("only ten b", 10);
                return false;  // closes the connection with 90 bytes missing
            });
        };
    };
    server.routes().Get("/failure", cut_short(503));
    server.routes().Get("/success", cut_short(200));
    server.start();

    net::Reply failure = net::get(server.url("http", "/failure"));
    EXPECT_EQ(failure.status, 503);
    EXPECT_EQ(failure.headers.at("x-kept"), "yes");
    EXPECT_EQ(failure.body, "");
    EXPECT_THROW(net::get(server.url("http", "/success")), net::NetError);
}

// ---- JSON exchange ------------------------------------------------------------------

TEST_F(NetTest, AReplyPastTheLimitIsANetError) {
    LocalServer server;
    server.routes().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(net::REPLY_MAX + 1, 'x'), "text/plain");
    });
    server.routes().Get("/most", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(net::REPLY_MAX, 'x'), "text/plain");
    });
    server.start();
    try {
        net::get(server.url("http", "/big"));
        FAIL();
    } catch (const net::NetError& error) {
        EXPECT_STREQ(error.what(), "reply too large");
    }
    EXPECT_EQ(net::get(server.url("http", "/most")).body.size(), net::REPLY_MAX);
}

TEST_F(NetTest, PostJsonWritesThePythonLayoutAndReadsReplies) {
    LocalServer server;
    std::string received;
    server.routes().Post("/json", [&](const httplib::Request& req, httplib::Response& res) {
        received = req.body;
        res.status = 201;
        res.set_content("{\"ok\": true, \"n\": [1, 2]}", "application/json");
    });
    server.start();

    Json payload = Json::object();
    payload["zeta"] = "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80";
    payload["alpha"] = Json::array({1, 2.5, nullptr, true});
    auto [status, reply] = net::post_json(server.url("http", "/json"), payload);
    EXPECT_EQ(received, "{\"zeta\": \"Gr\\u00fc\\u00dfe \\ud83d\\ude00\", \"alpha\": [1, 2.5, null, true]}");
    EXPECT_EQ(status, 201);
    EXPECT_EQ(reply, Json::parse("{\"ok\": true, \"n\": [1, 2]}"));
}

TEST_F(NetTest, PostJsonTurnsOddBodiesIntoDetail) {
    LocalServer server;
    std::string next_body;
    server.routes().Post("/any", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 400;
        res.set_content(next_body, "text/plain");
    });
    server.start();

    auto reply_for = [&](std::string body) {
        next_body = std::move(body);
        auto [status, reply] = net::post_json(server.url("http", "/any"), Json::object());
        EXPECT_EQ(status, 400);
        return reply;
    };
    EXPECT_EQ(reply_for(""), Json::object());
    EXPECT_EQ(reply_for("[1, 2]"), Json::parse("{\"detail\": [1, 2]}"));
    EXPECT_EQ(reply_for("null"), Json::parse("{\"detail\": null}"));
    EXPECT_EQ(reply_for("\"text\""), Json::parse("{\"detail\": \"text\"}"));
    std::string plain(300, 'p');
    EXPECT_EQ(reply_for(plain), Json({{"detail", std::string(200, 'p')}}));
}

TEST(NetJsonReply, DecodesLikePythonJsonLoads) {
    using namespace std::string_literals;
    EXPECT_EQ(net::json_reply("\xef\xbb\xbf{\"a\": 1}"), Json::parse("{\"a\": 1}"));
    EXPECT_EQ(net::json_reply("{\0\"\0a\0\"\0:\0 \0001\0}\0"s), Json::parse("{\"a\": 1}"));  // UTF-16-LE
    EXPECT_EQ(net::json_reply("\0{\0\"\0a\0\"\0:\0001\0}"s), Json::parse("{\"a\": 1}"));      // UTF-16-BE
    EXPECT_EQ(net::json_reply("\xff\xfe{\0}\0"s), Json::object());                            // UTF-16 with BOM
    EXPECT_EQ(net::json_reply("1\0\0\0"s), Json::parse("{\"detail\": 1}"));                   // UTF-32-LE
    // Not JSON: the first 200 bytes, ill-formed UTF-8 replaced.
    EXPECT_EQ(net::json_reply("oops \xff"), Json({{"detail", "oops \xef\xbf\xbd"}}));
    std::string cut = std::string(199, 'a') + "\xc3\xa9";
    EXPECT_EQ(net::json_reply(cut), Json({{"detail", std::string(199, 'a') + "\xef\xbf\xbd"}}));
    EXPECT_EQ(net::json_reply("{\"a\": 1} trailing"), Json({{"detail", "{\"a\": 1} trailing"}}));
}

// ---- TLS ------------------------------------------------------------------------------

class NetTlsTest : public NetTest {
protected:
    void serve(const TestCertificate& certificate) {
        server_ = std::make_unique<LocalServer>(std::make_unique<httplib::SSLServer>(certificate.certificate, certificate.key));
        server_->routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"hello\": \"tls\"}", "application/json");
        });
        server_->start();
    }
    // Makes `certificate` the only trusted root of the process's TLS layer.
    void trust(const TestCertificate& certificate) { trusted_.emplace(certificate); }

    std::optional<test_support::TrustedRoot> trusted_;
    std::unique_ptr<LocalServer> server_;
};

TEST_F(NetTlsTest, AVerifiedServerAnswers) {
    TestCertificate certificate("IP:127.0.0.1,DNS:localhost");
    trust(certificate);
    serve(certificate);
    net::Reply reply = net::get(server_->url("https", "/hello"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"hello\": \"tls\"}");
    EXPECT_EQ(net::get("https://localhost:" + std::to_string(server_->port()) + "/hello").status, 200);
}

TEST_F(NetTlsTest, AnUntrustedCertificateIsANetError) {
    TestCertificate certificate("IP:127.0.0.1");
    TestCertificate other("IP:127.0.0.1");
    trust(other);
    serve(certificate);
    try {
        net::get(server_->url("https", "/hello"));
        FAIL();
    } catch (const net::NetError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("the certificate of 127.0.0.1:" + std::to_string(server_->port()) +
                                                          " is not trusted ("))
            << error.what();
    }
}

TEST_F(NetTlsTest, ACertificateForAnotherHostIsANetError) {
    TestCertificate certificate("DNS:other.example");
    trust(certificate);
    serve(certificate);
    try {
        net::get(server_->url("https", "/hello"));
        FAIL();
    } catch (const net::NetError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "the certificate of 127.0.0.1:" + std::to_string(server_->port()) + " does not match its host name");
    }
}

// ---- Proxies ----------------------------------------------------------------------------

// A proxy on 127.0.0.1 for one connection: it reads the request head, then
// hands the connection to `answer`, and closes it after.
class OneConnectionProxy {
public:
    explicit OneConnectionProxy(std::function<void(int connection)> answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            char buffer[16384];
            while (head_.find("\r\n\r\n") == std::string::npos) {
                ssize_t count = ::read(connection, buffer, sizeof buffer);
                if (count <= 0) break;
                head_.append(buffer, static_cast<std::size_t>(count));
            }
            answer_(connection);
            ::close(connection);
        });
    }
    ~OneConnectionProxy() { finish(); }
    OneConnectionProxy(const OneConnectionProxy&) = delete;
    OneConnectionProxy& operator=(const OneConnectionProxy&) = delete;
    int port() const { return port_; }
    // Stops listening and returns the request head received, if any.
    std::string finish() {
        if (thread_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);
            thread_.join();
            ::close(listener_);
        }
        return head_;
    }

private:
    std::function<void(int connection)> answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
};

// A proxy that reads one request head and refuses the tunnel.
class RefusingProxy : public OneConnectionProxy {
public:
    RefusingProxy()
        : OneConnectionProxy([](int connection) {
              const char reply[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
              ssize_t written = ::write(connection, reply, sizeof reply - 1);
              (void)written;
          }) {}
};

TEST_F(NetTest, HttpsGoesThroughTheEnvironmentsProxy) {
    RefusingProxy proxy;
    std::string proxy_url = "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnvironment variable("HTTPS_PROXY", proxy_url.c_str());
    try {
        net::get("https://127.0.0.2:1/never", {}, 5.0);
        FAIL();
    } catch (const net::NetError& error) {
        EXPECT_EQ(std::string(error.what()), "the proxy refused the tunnel to 127.0.0.2:1 (status 403)");
    }
    std::string head = proxy.finish();
    EXPECT_TRUE(head.starts_with("CONNECT 127.0.0.2:1 HTTP/1.1\r\n")) << head;
    // "us@er:p:ss" in Base64.
    EXPECT_NE(head.find("Proxy-Authorization: Basic dXNAZXI6cDpzcw==\r\n"), std::string::npos) << head;
}

TEST_F(NetTest, LowerCaseProxyVariablesWin) {
    RefusingProxy proxy;
    std::string proxy_url = "127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnvironment upper("HTTPS_PROXY", "http://127.0.0.1:1");
    ScopedEnvironment lower("https_proxy", proxy_url.c_str());
    EXPECT_THROW(net::get("https://127.0.0.2:1/never", {}, 5.0), net::NetError);
    EXPECT_TRUE(proxy.finish().starts_with("CONNECT 127.0.0.2:1 HTTP/1.1\r\n"));
}

TEST_F(NetTest, NoProxyAndLoopbackGoDirect) {
    RefusingProxy proxy;
    std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnvironment variable("https_proxy", proxy_url.c_str());
    ScopedEnvironment plain("http_proxy", proxy_url.c_str());
    ScopedEnvironment bypass("NO_PROXY", "example.org, .127.0.0.2");
    // Direct: nothing listens on port 1 there.
    try {
        net::get("https://127.0.0.2:1/", {}, 5.0);
        FAIL();
    } catch (const net::NetError& error) {
        EXPECT_EQ(std::string(error.what()), "could not connect to 127.0.0.2:1");
    }
    LocalServer server;
    server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
    server.start();
    EXPECT_EQ(net::get(server.url("http", "/")).body, "direct");
    EXPECT_EQ(proxy.finish(), "");
}

// A proxy that accepts one tunnel request and relays it to a port of
// 127.0.0.1, whatever host the request names.
class TunnellingProxy : public OneConnectionProxy {
public:
    explicit TunnellingProxy(int target_port)
        : OneConnectionProxy([target_port](int client) {
              int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
              sockaddr_in target{};
              target.sin_family = AF_INET;
              target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
              target.sin_port = htons(static_cast<std::uint16_t>(target_port));
              ::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target);
              const char reply[] = "HTTP/1.1 200 Connection established\r\n\r\n";
              ::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
              char buffer[16384];
              pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
              bool open = true;
              while (open && ::poll(ends, 2, 10000) > 0) {
                  for (int side = 0; side < 2 && open; ++side) {
                      if (ends[side].revents == 0) continue;
                      ssize_t count = ::read(ends[side].fd, buffer, sizeof buffer);
                      open = count > 0 &&
                             ::send(ends[1 - side].fd, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL) == count;
                  }
              }
              ::close(upstream);
          }) {}
};

TEST_F(NetTlsTest, AVerifiedServerAnswersThroughAProxyTunnel) {
    TestCertificate certificate("IP:127.0.0.2");
    trust(certificate);
    serve(certificate);
    std::string authorization_at_server = "unset";
    server_->routes().Get("/who", [&](const httplib::Request& req, httplib::Response& res) {
        authorization_at_server = req.get_header_value("Proxy-Authorization");
        res.set_content("tunnelled", "text/plain");
    });
    TunnellingProxy proxy(server_->port());
    std::string proxy_url = "http://user:secret@127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnvironment variable("https_proxy", proxy_url.c_str());

    net::Reply reply = net::get("https://127.0.0.2:" + std::to_string(server_->port()) + "/who");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "tunnelled");
    EXPECT_EQ(authorization_at_server, "");  // the proxy's credentials stay with the proxy
    std::string head = proxy.finish();
    EXPECT_TRUE(head.starts_with("CONNECT 127.0.0.2:" + std::to_string(server_->port()) + " HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos) << head;
}

}  // namespace
