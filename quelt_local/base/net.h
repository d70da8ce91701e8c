#pragma once
// The program's only road to its server: a small synchronous HTTPS client that
// sends one request and hands back one reply.
//
// - Only https addresses are used, except plain http to the local machine
//   (exactly "localhost", "127.0.0.1" or "::1").
// - Redirects are never followed: a 3xx comes back as a Reply like any other.
// - Every HTTP status is a Reply; only getting no reply at all is a NetError.
// - The server's certificate chain is verified against the system's trusted
//   roots and its host name against the certificate.
// - Proxies come from the environment (https_proxy / HTTPS_PROXY, http_proxy /
//   HTTP_PROXY, no_proxy / NO_PROXY; the lower-case name wins). Addresses on
//   the local machine never go through a proxy.
// - A reply body is read up to REPLY_MAX bytes.
// - The time-out bounds connecting and each wait for data, not the whole
//   exchange. A fresh connection serves each request and is closed after it.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "quelt_local/base/version.h"
#include "support/json_fwd.h"

#ifndef QUELT_DEFAULT_INGEST_URL
#define QUELT_DEFAULT_INGEST_URL "https://api.quelt-local.example"
#endif

namespace quelt_local::net {

namespace detail {
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> concatenate(const char (&first)[A], const char (&second)[B]) {
    std::array<char, A + B - 1> result{};
    for (std::size_t i = 0; i + 1 < A; ++i) result[i] = first[i];
    for (std::size_t i = 0; i < B; ++i) result[A - 1 + i] = second[i];
    return result;
}
inline constexpr auto USER_AGENT_TEXT = concatenate("quelt-local/", VERSION);
}  // namespace detail

// The User-Agent of every request: "quelt-local/" and the program's version.
inline constexpr std::string_view USER_AGENT{detail::USER_AGENT_TEXT.data(), detail::USER_AGENT_TEXT.size() - 1};

// The product's server API, for callers that have no other address (a build
// setting: define QUELT_DEFAULT_INGEST_URL to change it). The default names a
// reserved host, so a build that sets none sends nothing to anybody's server.
// Never used here.
inline constexpr std::string_view DEFAULT_INGEST_URL = QUELT_DEFAULT_INGEST_URL;

// The host names that count as the local machine, compared as exact texts.
inline constexpr std::array<std::string_view, 3> LOOPBACK = {"localhost", "127.0.0.1", "::1"};

// The largest reply body read; a longer one ends the call with NetError
// "reply too large", so that no server can exhaust a long-lived process.
inline constexpr std::size_t REPLY_MAX = 32 * 1024 * 1024;

// Seconds: bounds connecting and each wait for data.
inline constexpr double DEFAULT_TIMEOUT = 30.0;

// Request or reply headers. Request header names compare without regard to
// case (a caller's "content-type" replaces the default "Content-Type").
using Headers = std::map<std::string, std::string>;

// The result of one exchange, whatever its status.
struct Reply {
    int status = 0;
    Headers headers;  // names lower-cased; a repeated header keeps its last value
    std::string body;

    bool operator==(const Reply&) const = default;
};

// No reply: the host could not be resolved or reached, TLS failed, the
// time-out struck, the reply was malformed or cut short, or the request was
// refused before sending (a header value holding a line break).
class NetError : public std::runtime_error {
public:
    explicit NetError(const std::string& message) : std::runtime_error(message) {}
};

// No reply because the request could not be made on this computer: the HTTP
// helper could not be started, or ended without an answer. No network
// failure: the message says what to mend here.
class LocalFailure : public NetError {
public:
    explicit LocalFailure(const std::string& message) : NetError(message) {}
};

// An address refused before anything is sent.
class BadURL : public NetError {
public:
    explicit BadURL(const std::string& message) : NetError(message) {}
};

// Refuses (throws BadURL) every address that is not https to some host or
// plain http to the local machine. The message quotes the address's first 100
// characters with any user information (user:password@) removed.
void check_url(std::string_view url);

// Sends one request: "GET" without body or "POST" with `body` (absent for none).
// Sends "Content-Type: application/json" and the User-Agent unless the caller's
// headers name them. With `body_limit`, at most that many bytes plus one of the
// reply's body are read (a longer body comes back cut at limit + 1, so the
// caller can tell it was too long). Throws BadURL or NetError (LocalFailure
// when the request could not be made on this computer), and
// interrupt::Interrupted for Ctrl-C under an interrupt::Scope.
Reply request(std::string_view method, std::string_view url, const std::optional<std::string_view>& body,
              const Headers& headers, double timeout, std::optional<std::size_t> body_limit = std::nullopt);
Reply post(std::string_view url, std::string_view body, const Headers& headers = {}, double timeout = DEFAULT_TIMEOUT);
Reply get(std::string_view url, const Headers& headers = {}, double timeout = DEFAULT_TIMEOUT,
          std::optional<std::size_t> body_limit = std::nullopt);

// Posts `payload` as JSON (", " and ": " separators, keys in their order, every
// character outside ASCII as \uXXXX) and reads the reply with json_reply().
// Every status comes back; the caller decides what it means.
std::pair<int, support::Json> post_json(std::string_view url, const support::Json& payload,
                                        double timeout = DEFAULT_TIMEOUT);

// The JSON text of a body: UTF-8 as it stands (a byte-order mark is left for
// the JSON reader, which skips it), UTF-16 or UTF-32 recognised by a
// byte-order mark or by the zero bytes of the first characters, decoded to
// UTF-8; absent when the bytes cannot be decoded.
std::optional<std::string> json_text(std::string_view body);

// A reply body as a JSON object: an empty body is {}; a JSON object is itself;
// any other JSON value becomes {"detail": value}; a body that is no JSON text
// (UTF-8, or UTF-16/32 recognised by its zero bytes or byte-order mark) becomes
// {"detail": its first 200 bytes decoded as UTF-8 with U+FFFD for bad bytes}.
support::Json json_reply(std::string_view body);

}  // namespace quelt_local::net
