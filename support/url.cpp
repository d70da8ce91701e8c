/*
 * Takes addresses apart, puts them together again and handles percent escapes. urlsplit peels the
 * scheme, network location, fragment and query off a cleaned copy of the text, in that order, and
 * what is left is the path. The network location is checked during the split but stored whole; the
 * SplitResult accessors cut it up anew on each call, so they follow later changes to that field.
 * The small partition helpers return views into their argument, which must outlive them.
 */
#include "support/url.h"

#include <algorithm>
#include <array>

#include "support/errors.h"
#include "support/ip_address.h"
#include "support/text.h"

namespace support {

namespace {

constexpr std::string_view INVALID_IPV6_URL = "Invalid IPv6 URL";

// Schemes whose addresses carry a network location (Python's uses_netloc).
constexpr std::array<std::string_view, 27> USES_NETLOC = {
    "",      "ftp",   "http",  "gopher", "nntp",    "telnet",  "imap",  "wais",  "file",
    "mms",   "https", "shttp", "snews",  "prospero", "rtsp",   "rtsps", "rtspu", "rsync",
    "svn",   "svn+ssh", "sftp", "nfs",   "git",     "git+ssh", "ws",    "wss",   "itms-services",
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_scheme_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// Python's str.partition: (before, found, after).
struct Partition {
    std::string_view before;
    bool found = false;
    std::string_view after;
};

Partition partition(std::string_view text, char separator) {
    std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return {text, false, {}};
    return {text.substr(0, at), true, text.substr(at + 1)};
}

// Without the separator the whole text lands in `after`, the reverse of partition. A network
// location without "@" therefore comes out as host and port, with no user information.
Partition rpartition(std::string_view text, char separator) {
    std::size_t at = text.rfind(separator);
    if (at == std::string_view::npos) return {{}, false, text};
    return {text.substr(0, at), true, text.substr(at + 1)};
}

// Python's _check_bracketed_netloc.
void check_bracketed_netloc(std::string_view netloc) {
    std::string_view host_and_port = rpartition(netloc, '@').after;
    Partition bracket = partition(host_and_port, '[');
    std::string_view host;
    if (bracket.found) {
        // Nothing may stand between the user information and the "[", so "a[::1]" is refused.
        if (!bracket.before.empty()) throw ValueError(std::string(INVALID_IPV6_URL));
        Partition closing = partition(bracket.after, ']');
        host = closing.before;
        // After the "]" only a port may follow: "[::1]:80" passes, "[::1]80" does not.
        if (!closing.after.empty() && closing.after.front() != ':') throw ValueError(std::string(INVALID_IPV6_URL));
    } else {
        // Reached when the brackets stand only in the user information: for "[u]@host" it is
        // "host" that is checked, and refused as no IPv6 address.
        host = partition(host_and_port, ':').before;
    }
    check_bracketed_host(host);
}

// Python's _checknetloc: characters such as U+2100 expand under NFKC into
// "a/c" and would move the host elsewhere once an IDNA layer normalises it.
void check_netloc(std::string_view netloc) {
    if (netloc.empty() || is_ascii(netloc)) return;
    std::string stripped;
    for (char c : netloc) {
        // These separators may already stand in the network location with their usual meaning.
        // They are taken out first, so that any found after normalising were brought in by it.
        if (c != '@' && c != ':' && c != '#' && c != '?') stripped += c;
    }
    std::string normalised = nfkc(stripped);
    if (normalised == stripped) return;
    for (char c : std::string_view("/?#@:")) {
        if (contains(normalised, c)) {
            throw ValueError("netloc '" + std::string(netloc) + "' contains invalid characters under NFKC normalization");
        }
    }
}

struct HostInfo {
    std::string_view host;
    std::optional<std::string_view> port;
};

// Python's _hostinfo.
HostInfo host_info(std::string_view netloc) {
    std::string_view host_and_port = rpartition(netloc, '@').after;
    // An IPv6 literal has colons of its own, so the brackets must be looked for before the port's
    // ":". In "[::1]:80" the text after "]" is ":80", which gives port "80".
    Partition bracket = partition(host_and_port, '[');
    std::string_view host;
    std::string_view port;
    if (bracket.found) {
        Partition closing = partition(bracket.after, ']');
        host = closing.before;
        port = partition(closing.after, ':').after;
    } else {
        Partition colon = partition(host_and_port, ':');
        host = colon.before;
        port = colon.after;
    }
    HostInfo info{host, std::nullopt};
    // "host:" and "host" both end up without a port.
    if (!port.empty()) info.port = port;
    return info;
}

bool is_dropped(char c) { return c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Python's _check_bracketed_host.
void check_bracketed_host(std::string_view host) {
    if (!host.empty() && host.front() == 'v') {
        // \Av[a-fA-F0-9]+\..+\Z
        std::size_t at = 1;
        while (at < host.size() && is_hex_digit(host[at])) ++at;
        // At least one hexadecimal digit, a ".", and at least one character after it: "v1.x" is
        // valid, "v.x" and "v1." are not. Only a lower-case "v" leads here; "V1.x" goes on to the
        // address tests.
        bool valid = at > 1 && at < host.size() && host[at] == '.' && at + 1 < host.size() &&
                     !contains(host.substr(at + 1), '\n');
        if (!valid) throw ValueError("IPvFuture address is invalid");
        return;
    }
    if (is_ipv4_address(host)) throw ValueError("An IPv4 address cannot be in brackets");
    if (!is_ipv6_address(host)) throw ValueError(quoted(host) + " does not appear to be an IPv4 or IPv6 address");
}

std::optional<std::string> SplitResult::hostname() const {
    std::string_view host = host_info(netloc).host;
    if (host.empty()) return std::nullopt;
    Partition zone = partition(host, '%');
    // Only the part before "%" is folded: "[FE80::1%Eth0]" gives "fe80::1%Eth0".
    std::string result = lower(zone.before);
    if (zone.found) {
        result += '%';
        result += zone.after;
    }
    return result;
}

std::optional<std::string> SplitResult::port_text() const {
    std::optional<std::string_view> port = host_info(netloc).port;
    if (!port) return std::nullopt;
    return std::string(*port);
}

std::optional<int> SplitResult::port() const {
    std::optional<std::string_view> port = host_info(netloc).port;
    if (!port) return std::nullopt;
    if (!std::all_of(port->begin(), port->end(), is_ascii_digit)) {
        throw ValueError("Port could not be cast to integer value as " + quoted(*port));
    }
    std::string_view digits = *port;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    int value = 0;
    // Leading zeros are gone by now, so "000080" counts as two digits. More than five digits must
    // exceed 65535, and stopping here keeps the sum below from overflowing an int.
    if (digits.size() > 5) throw ValueError("Port out of range 0-65535");
    for (char c : digits) value = value * 10 + (c - '0');
    if (value > 65535) throw ValueError("Port out of range 0-65535");
    return value;
}

std::optional<std::string> SplitResult::username() const {
    // The last "@" ends the user information, so "a@b:c@host" has the name "a@b" and the password
    // "c". For "@host" the name is present but empty.
    Partition info = rpartition(netloc, '@');
    if (!info.found) return std::nullopt;
    return std::string(partition(info.before, ':').before);
}

std::optional<std::string> SplitResult::password() const {
    Partition info = rpartition(netloc, '@');
    if (!info.found) return std::nullopt;
    Partition user = partition(info.before, ':');
    if (!user.found) return std::nullopt;
    return std::string(user.after);
}

SplitResult urlsplit(std::string_view url, std::string_view default_scheme, bool allow_fragments) {
    // The address loses these characters only at its front, where blanks at the end stay part of
    // it; the default scheme is trimmed at both ends.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!url.empty() && is_c0_or_space(url.front())) url.remove_prefix(1);
    while (!default_scheme.empty() && is_c0_or_space(default_scheme.front())) default_scheme.remove_prefix(1);
    while (!default_scheme.empty() && is_c0_or_space(default_scheme.back())) default_scheme.remove_suffix(1);

    std::string rest;
    rest.reserve(url.size());
    for (char c : url) {
        if (!is_dropped(c)) rest += c;
    }
    SplitResult result;
    for (char c : default_scheme) {
        if (!is_dropped(c)) result.scheme += c;
    }

    std::size_t colon = rest.find(':');
    // The colon must not come first, which also ensures that there is a front character to test.
    // "1a:b" fails the letter test and stays whole as a path, with the default scheme kept.
    if (colon != std::string::npos && colon > 0 && is_ascii_letter(rest.front()) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
        result.scheme = ascii_lower(std::string_view(rest).substr(0, colon));
        rest.erase(0, colon + 1);
    }
    if (rest.starts_with("//")) {
        // The search starts behind the two opening slashes, which would otherwise end the network
        // location at once. "//h?q" gives "h" and leaves "?q" for the steps below.
        std::size_t end = rest.find_first_of("/?#", 2);
        if (end == std::string::npos) end = rest.size();
        result.netloc = rest.substr(2, end - 2);
        rest.erase(0, end);
        bool has_open = contains(result.netloc, '[');
        bool has_close = contains(result.netloc, ']');
        if (has_open != has_close) throw ValueError(std::string(INVALID_IPV6_URL));
        if (has_open && has_close) check_bracketed_netloc(result.netloc);
    }
    if (allow_fragments) {
        // The fragment comes off before the query because a "?" after the "#" belongs to the
        // fragment: "a#b?c" has the fragment "b?c" and no query. With fragments disallowed, the
        // "#" stays in the query or path.
        std::size_t hash = rest.find('#');
        if (hash != std::string::npos) {
            result.fragment = rest.substr(hash + 1);
            rest.erase(hash);
        }
    }
    std::size_t question = rest.find('?');
    if (question != std::string::npos) {
        result.query = rest.substr(question + 1);
        rest.erase(question);
    }
    check_netloc(result.netloc);
    result.path = std::move(rest);
    return result;
}

std::string urlunsplit(const SplitResult& parts) {
    std::string url = parts.path;
    bool uses_netloc = std::find(USES_NETLOC.begin(), USES_NETLOC.end(), parts.scheme) != USES_NETLOC.end();
    if (!parts.netloc.empty() || (!parts.scheme.empty() && uses_netloc && !url.starts_with("//"))) {
        // Without this slash the path would run into the host: "h" and "a" must become "//h/a",
        // not "//ha".
        if (!url.empty() && url.front() != '/') url.insert(0, "/");
        url = "//" + parts.netloc + url;
    }
    if (!parts.scheme.empty()) url = parts.scheme + ":" + url;
    // Empty parts leave no separator behind, so "a?" split and joined again comes back as "a".
    if (!parts.query.empty()) url += "?" + parts.query;
    if (!parts.fragment.empty()) url += "#" + parts.fragment;
    return url;
}

std::string without_user_info(std::string_view url) {
    // Find "//", allowing dropped characters between the two slashes.
    std::size_t opening = std::string_view::npos;
    // In "http:/\t/u:p@h/x" the tab is passed over and `opening` lands on "u"; the result is
    // "http:/\t/h/x".
    for (std::size_t at = 0; at < url.size() && opening == std::string_view::npos; ++at) {
        if (url[at] != '/') continue;
        std::size_t next = at + 1;
        while (next < url.size() && is_dropped(url[next])) ++next;
        if (next < url.size() && url[next] == '/') opening = next + 1;
    }
    if (opening == std::string_view::npos) return std::string(url);
    std::size_t end = url.find_first_of("/?#", opening);
    if (end == std::string_view::npos) end = url.size();
    std::size_t at_sign = url.substr(opening, end - opening).rfind('@');
    if (at_sign == std::string_view::npos) return std::string(url);
    std::string result(url.substr(0, opening));
    result += url.substr(opening + at_sign + 1);
    return result;
}

std::string unquote(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    auto hex_value = [](char c) {
        if (is_ascii_digit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return c - 'A' + 10;
    };
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Each escape is decoded once and its result is not looked at again, so "%2541" becomes
        // "%41". An escape cut short by the end of the text, such as "%4", is copied as it is.
        if (text[at] == '%' && at + 2 < text.size() && is_hex_digit(text[at + 1]) && is_hex_digit(text[at + 2])) {
            bytes += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
            at += 2;
        } else {
            bytes += text[at];
        }
    }
    // Checked only once all bytes are together, since one character may span several escapes, as
    // in "%C3%A9".
    return make_valid_utf8(bytes);
}

std::string quote(std::string_view text, std::string_view safe) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // As a signed char, a byte from 0x80 up could be negative and would index outside DIGITS
        // below.
        const auto byte = static_cast<unsigned char>(c);
        // Bytes outside ASCII are escaped even when `safe` contains them, which keeps the result
        // pure ASCII.
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~' || (byte < 0x80 && safe.find(c) != safe.npos);
        if (kept) {
            out += c;
        } else {
            out += '%';
            out += DIGITS[byte >> 4];
            out += DIGITS[byte & 0xF];
        }
    }
    return out;
}

}  // namespace support
