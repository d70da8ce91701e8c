/*
 * Turns one address, header set and optional body into a single HTTP exchange, and its outcome
 * into a Reply or an exception. post(), get() and post_json() all lead into request(), which vets
 * the address with checked(), lays the caller's headers over the defaults, asks proxy_for() about
 * a tunnel and hands the exchange to http_module. Callbacks gather status, headers and body while
 * the exchange runs, and their flags then decide how a failed exchange is reported. Nothing is
 * kept between calls; proxy variables are read anew for each https request. Turning a body into
 * JSON is a separate step that needs no connection.
 */
#include "quelt_local/base/net.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <tuple>

#include "quelt_local/base/http_module.h"
#include "support/codecs.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace quelt_local::net {

namespace {

// Counted in code points, so the quoted address is not cut inside a UTF-8 sequence; DETAIL_BYTES
// below counts bytes and can cut one.
constexpr std::size_t SHOWN_URL_LENGTH = 100;
constexpr std::size_t DETAIL_BYTES = 200;

// User information is removed before the cut. In the other order the cut could drop the "@" that
// marks a password, and part of the password would then stay in the message.
std::string refusal(std::string_view url, std::string_view reason) {
    std::string shown = support::cut_code_points(support::without_user_info(url), SHOWN_URL_LENGTH);
    return "refusing " + support::quoted(shown) + ": " + std::string(reason);
}

bool is_loopback(std::string_view host) {
    return std::find(LOOPBACK.begin(), LOOPBACK.end(), host) != LOOPBACK.end();
}

// The parts of an accepted address that the request needs.
struct Target {
    support::SplitResult parts;
    std::string scheme;
    std::string host;
};

// The gate that check_url() and request() share, so an address accepted by the one is accepted by
// the other. It does not read the port; a bad port shows up later in request().
Target checked(std::string_view url) {
    Target target;
    try {
        target.parts = support::urlsplit(url);
        target.host = target.parts.hostname().value_or("");
    } catch (const support::ValueError& error) {
        throw BadURL(refusal(url, "not a valid URL (" + std::string(error.what()) + ")"));
    }
    target.scheme = support::ascii_lower(target.parts.scheme);
    bool accepted = !target.host.empty() &&
                    (target.scheme == "https" || (target.scheme == "http" && is_loopback(target.host)));
    if (!accepted) throw BadURL(refusal(url, "Quelt is only reached over https (plain http only to localhost)"));
    return target;
}

// ---- Environment proxies (the rules of Python's urllib) ------------------------

// The value of the proxy variable `name` ("https", "http" or "no"): the
// lower-case variable wins, even when set to an empty value.
std::optional<std::string> proxy_variable(std::string_view name) {
    std::string lower_name = std::string(name) + "_proxy";
    if (const char* value = std::getenv(lower_name.c_str())) {
        // An empty lower-case variable ends the search: with https_proxy="" and HTTPS_PROXY set,
        // the answer is no proxy. Falling through to the upper-case name would take away this way
        // of switching a proxy off.
        if (*value == '\0') return std::nullopt;
        return std::string(value);
    }
    std::string upper_name = support::upper(lower_name);
    if (name == "http" && std::getenv("REQUEST_METHOD") != nullptr) return std::nullopt;  // CGI: HTTP_PROXY is the client's
    if (const char* value = std::getenv(upper_name.c_str())) {
        if (*value == '\0') return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

// Matches whole names or whole trailing labels. With the entry ".example.com" the name becomes
// "example.com", which covers "example.com" and "api.example.com" but not "myexample.com", because
// the suffix tested starts with a dot. An entry with a port, "example.com:8443", matches just when
// the address spells out that port.
bool bypasses_proxy(const std::string& host, const std::optional<std::string>& port) {
    std::optional<std::string> no_proxy = proxy_variable("no");
    if (!no_proxy) return false;
    // The star counts when it is the whole value; inside a list such as "*,example.com" it is
    // compared as an ordinary name.
    if (*no_proxy == "*") return true;
    std::string host_and_port = port ? host + ":" + *port : host;
    for (const std::string& entry : support::split(*no_proxy, ",")) {
        std::string name = support::trim(entry);
        if (name.empty()) continue;
        // For an entry made of dots alone, find_first_not_of() gives npos and the erase empties
        // the name. The second empty test then skips it; without that test the suffix would be a
        // bare ".".
        name.erase(0, name.find_first_not_of('.'));
        name = support::lower(name);
        if (name.empty()) continue;
        if (host == name || host_and_port == name) return true;
        std::string suffix = "." + name;
        if (support::ends_with(host, suffix) || support::ends_with(host_and_port, suffix)) return true;
    }
    return false;
}

struct Proxy {
    std::string host;
    int port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

// Absent means a direct connection: a local host, no variable for the scheme, or a no_proxy match.
// A variable that is set but unusable throws instead, so a mistyped proxy does not quietly turn
// into a direct connection.
std::optional<Proxy> proxy_for(const Target& target) {
    if (is_loopback(target.host)) return std::nullopt;
    std::optional<std::string> value = proxy_variable(target.scheme);
    if (!value) return std::nullopt;
    if (bypasses_proxy(target.host, target.parts.port_text())) return std::nullopt;
    std::string variable = target.scheme + "_proxy";
    Proxy proxy;
    try {
        // A value like "proxy.example:3128" has no scheme, and parsed as it stands "proxy.example"
        // could be taken for one. The leading "//" makes the parser read host and port.
        support::SplitResult parts =
            support::urlsplit(value->find("://") == std::string::npos ? "//" + *value : *value);
        proxy.host = parts.hostname().value_or("");
        proxy.port = parts.port().value_or(parts.scheme == "https" ? 443 : 80);
        // User name and password are percent-decoded because characters such as "@" must be
        // encoded inside a URL: "p%40ss" becomes "p@ss" before it goes into the Basic credentials.
        if (parts.username()) proxy.username = support::unquote(*parts.username());
        if (parts.password()) proxy.password = support::unquote(*parts.password());
    } catch (const support::ValueError&) {
        // The message names the variable and leaves out its value, which may contain a password.
        throw NetError("the proxy address in " + variable + " is not a valid URL");
    }
    if (proxy.host.empty()) throw NetError("the proxy address in " + variable + " names no host");
    return proxy;
}

// ---- Request pieces --------------------------------------------------------------

bool is_token_char(char c) {
    // Shuts out controls, blanks, DEL and the colon that would end the name early. Bytes from 0x80
    // up fail too, whether char is signed (negative, so not above 0x20) or unsigned (not below
    // 0x7f).
    return c > 0x20 && c < 0x7f && c != ':';
}

void check_header(const std::string& name, const std::string& value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
        throw NetError("invalid header name " + support::quoted(name));
    }
    // The value is never echoed: it may be a credential.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        throw NetError("invalid header value for " + name + ": it holds a line break");
    }
}

// The request line's target: path and query, with bytes outside ASCII
// percent-encoded; control characters and blanks are refused.
std::string request_target(const support::SplitResult& parts) {
    // An empty path becomes "/", since a request line needs a target. The fragment is not used, so
    // it is never sent.
    std::string raw = parts.path.empty() ? "/" : parts.path;
    if (!parts.query.empty()) raw += "?" + parts.query;
    std::string target;
    for (char c : raw) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) throw NetError("URL can't contain control characters or blanks");
        // Encodes byte by byte: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". A "%" already in the
        // address passes unchanged, so text that is already encoded is not encoded twice.
        if (byte >= 0x80) {
            constexpr char HEX[] = "0123456789ABCDEF";
            target += '%';
            target += HEX[byte >> 4];
            target += HEX[byte & 0x0f];
        } else {
            target += c;
        }
    }
    return target;
}

// An IPv6 host needs brackets to keep its colons apart from the port: "::1" with port 8080 and
// default 80 gives "[::1]:8080". Callers that want the port in every case pass -1 as the default,
// which no real port equals.
std::string host_header(const std::string& host, int port, int default_port) {
    std::string value = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != default_port) value += ":" + std::to_string(port);
    return value;
}

// Splits seconds into the whole seconds and microseconds the library takes.
std::pair<time_t, time_t> split_seconds(double seconds) {
    double whole = std::floor(seconds);
    auto micro = static_cast<time_t>(std::llround((seconds - whole) * 1e6));
    auto full = static_cast<time_t>(whole);
    // Rounding can reach a full second: 1.9999999 splits into 1 and 1000000 microseconds, which is
    // carried over to 2 and 0.
    if (micro >= 1000000) {
        ++full;
        micro -= 1000000;
    }
    // A tiny positive time-out such as 1e-9 rounds to zero in both parts; one microsecond keeps it
    // positive.
    if (full == 0 && micro == 0) micro = 1;
    return {full, micro};
}

// ---- Reply bodies as JSON -----------------------------------------------------------

std::uint32_t unit16(std::string_view bytes, std::size_t at, bool big_endian) {
    auto a = static_cast<unsigned char>(bytes[at]);
    auto b = static_cast<unsigned char>(bytes[at + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
}

std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
        std::uint32_t unit = unit16(bytes, at, big_endian);
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2 skips the low half, which would
        // otherwise be decoded again by itself.
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
            std::uint32_t low = unit16(bytes, at + 2, big_endian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                support::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        support::append_utf8(out, unit);  // a lone surrogate becomes U+FFFD
    }
    return out;
}

std::optional<std::string> decode_utf32(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            // Picks the most significant byte first in either order, so the shift below works for
            // both: little-endian reads offsets 3, 2, 1, 0.
            auto byte = static_cast<unsigned char>(bytes[at + (big_endian ? i : 3 - i)]);
            value = value << 8 | byte;
        }
        if (value > 0x10FFFF) return std::nullopt;
        support::append_utf8(out, value);
    }
    return out;
}

// The JSON text of a body (RFC 4627 encoding detection); absent when the
// bytes cannot be decoded.
std::optional<std::string> decoded_json_text(std::string_view b) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(b[at]); };
    auto starts = [&](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    // The UTF-32 marks must be tested before the UTF-16 ones, because FF FE 00 00 also starts with
    // FF FE. The sv suffix keeps the zero bytes in the literals.
    if (starts("\x00\x00\xFE\xFF"sv)) return decode_utf32(b.substr(4), true);
    if (starts("\xFF\xFE\x00\x00"sv)) return decode_utf32(b.substr(4), false);
    if (starts("\xFE\xFF"sv)) return decode_utf16(b.substr(2), true);
    if (starts("\xFF\xFE"sv)) return decode_utf16(b.substr(2), false);
    // Without a mark, the zero bytes tell the encoding, as JSON text starts with an ASCII
    // character. "{" and a quote give 7B 00 22 00 in little-endian UTF-16, while "{" alone gives
    // 7B 00 00 00 in UTF-32. Two bytes can hold just one UTF-16 unit, such as the digit 1.
    if (b.size() >= 4) {
        if (byte(0) == 0) return byte(1) ? decode_utf16(b, true) : decode_utf32(b, true);
        if (byte(1) == 0) return (byte(2) || byte(3)) ? decode_utf16(b, false) : decode_utf32(b, false);
    } else if (b.size() == 2) {
        if (byte(0) == 0) return decode_utf16(b, true);
        if (byte(1) == 0) return decode_utf16(b, false);
    }
    if (!support::is_valid_utf8(b)) return std::nullopt;
    return std::string(b);  // a UTF-8 byte-order mark is skipped by the reader
}

}  // namespace

void check_url(std::string_view url) { checked(url); }

std::optional<std::string> json_text(std::string_view body) { return decoded_json_text(body); }

Reply request(std::string_view method, std::string_view url, const std::optional<std::string_view>& body,
              const Headers& headers, double timeout, std::optional<std::size_t> body_limit) {
    Target target = checked(url);
    // Written as !(timeout > 0) so that NaN is caught as well. The exception is no NetError: a bad
    // time-out is the caller's mistake, and code that handles network failures does not swallow
    // it.
    if (!(timeout > 0) || !std::isfinite(timeout)) {
        throw std::invalid_argument("the time-out must be a positive number of seconds");
    }

    // Defaults first, then the caller's headers over them (names without case).
    std::vector<std::pair<std::string, std::string>> merged = {
        {"Content-Type", "application/json"},
        {"User-Agent", std::string(USER_AGENT)},
    };
    for (const auto& [name, value] : headers) {
        check_header(name, value);
        std::string key = support::ascii_lower(name);
        // Erases by lower-cased name before adding, so a header goes out once. If the caller's map
        // holds both "Content-Type" and "content-type", the latter stays, because the map yields
        // upper-case letters first.
        std::erase_if(merged, [&](const auto& entry) { return support::ascii_lower(entry.first) == key; });
        merged.emplace_back(name, value);
    }

    int default_port = target.scheme == "https" ? 443 : 80;
    int port = default_port;
    try {
        port = target.parts.port().value_or(default_port);
    } catch (const support::ValueError& error) {
        throw NetError(error.what());
    }
    // request_target() looks at path and query alone, so the host, which goes into the Host
    // header, gets the same test here.
    if (std::any_of(target.host.begin(), target.host.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
        throw NetError("URL can't contain control characters or blanks");
    }

    http_module::Exchange exchange;
    exchange.method = std::string(method);
    exchange.target = request_target(target.parts);
    auto has_header = [&exchange](std::string_view name) {
        const std::string wanted = support::ascii_lower(name);
        return std::any_of(exchange.headers.begin(), exchange.headers.end(),
                           [&](const auto& entry) { return support::ascii_lower(entry.first) == wanted; });
    };
    for (const auto& [name, value] : merged) exchange.headers.emplace_back(name, value);
    if (!has_header("Host")) exchange.headers.emplace_back("Host", host_header(target.host, port, default_port));
    // The body comes back exactly as sent: no compressed transfer.
    if (!has_header("Accept-Encoding")) exchange.headers.emplace_back("Accept-Encoding", "identity");
    if (body) exchange.body = std::string(*body);

    // Status and headers as soon as they arrive, so that a reply that is no
    // success keeps them when its body then cannot be read.
    struct Head {
        int status = 0;
        http_module::HeaderList headers;
    };
    std::optional<Head> head;
    std::string received;
    exchange.on_head = [&head](int status, const http_module::HeaderList& headers) { head = Head{status, headers}; };
    // With a limit of the caller's, at most one byte more than it is kept, then
    // the reading stops; without one a reply past REPLY_MAX ends the call.
    bool over_limit = false;
    bool too_large = false;
    exchange.on_data = [&received, &over_limit, &too_large, body_limit](const char* data, std::size_t length) {
        if (!body_limit) {
            if (received.size() + length > REPLY_MAX) {
                too_large = true;
                return false;
            }
            received.append(data, length);
            return true;
        }
        // Room never underflows, since reading stops once the limit is passed. With a limit of 10,
        // 8 bytes held and 20 arriving, room is 3; 11 bytes are then held, which marks the body as
        // too long.
        std::size_t room = *body_limit + 1 - received.size();
        received.append(data, std::min(room, length));
        over_limit = received.size() > *body_limit;
        return !over_limit;
    };

    exchange.host = target.host;
    exchange.tls = target.scheme == "https";
    exchange.port = port;
    // Plain http only reaches the local machine, which never goes through a proxy.
    if (exchange.tls) {
        if (std::optional<Proxy> proxy = proxy_for(target)) {
            http_module::Proxy tunnel{proxy->host, proxy->port, host_header(proxy->host, proxy->port, -1), ""};
            if (proxy->username)
                tunnel.authorization =
                    "Basic " + support::base64_encode(*proxy->username + ":" + proxy->password.value_or(""));
            exchange.proxy = std::move(tunnel);
        }
    }
    std::tie(exchange.timeout_seconds, exchange.timeout_microseconds) = split_seconds(timeout);

    http_module::Outcome outcome = http_module::exchange(exchange, host_header(target.host, port, -1));

    // The order matters. Local and raised failures come first. The too_large test precedes the
    // generic failure, so the caller learns the real reason. A body cut at the caller's limit is a
    // Reply whatever its status, whereas a success whose body broke off for another reason ends in
    // NetError.
    if (outcome.local) throw LocalFailure(outcome.failure);
    if (outcome.raised) throw NetError(outcome.failure);
    auto lower_headers = [](const http_module::HeaderList& from) {
        Headers result;
        for (const auto& [name, value] : from) result[support::ascii_lower(name)] = value;
        return result;
    };
    if (too_large) throw NetError("reply too large");
    if (outcome.sent) return Reply{outcome.status, lower_headers(outcome.headers), std::move(received)};
    if (head && over_limit) return Reply{head->status, lower_headers(head->headers), std::move(received)};
    if (head && (head->status < 200 || head->status > 299)) {
        // The reply is no success and its body could not be read: the status
        // and headers stand, the body is empty.
        return Reply{head->status, lower_headers(head->headers), {}};
    }
    throw NetError(outcome.failure);
}

Reply post(std::string_view url, std::string_view body, const Headers& headers, double timeout) {
    return request("POST", url, body, headers, timeout);
}

Reply get(std::string_view url, const Headers& headers, double timeout, std::optional<std::size_t> body_limit) {
    return request("GET", url, std::nullopt, headers, timeout, body_limit);
}

support::Json json_reply(std::string_view body) {
    if (body.empty()) return support::Json::object();
    if (std::optional<std::string> text = decoded_json_text(body)) {
        try {
            support::Json value = support::parse_json(*text);
            if (value.is_object()) return value;
            support::Json reply = support::Json::object();
            reply["detail"] = std::move(value);
            return reply;
        } catch (const support::JsonError&) {
        }
    }
    // Reached when the bytes cannot be decoded and when the parser rejects the text, because the
    // empty catch falls through to here. The cut may split a UTF-8 sequence, which
    // make_valid_utf8() repairs.
    support::Json reply = support::Json::object();
    reply["detail"] = support::make_valid_utf8(body.substr(0, DETAIL_BYTES));
    return reply;
}

std::pair<int, support::Json> post_json(std::string_view url, const support::Json& payload, double timeout) {
    std::string text = support::dump_json(payload);
    Reply reply = post(url, text, {}, timeout);
    return {reply.status, json_reply(reply.body)};
}

}  // namespace quelt_local::net
