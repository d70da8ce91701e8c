#pragma once
// Splitting URLs into their five parts the way Python's urllib.parse.urlsplit
// does, because addresses reach the program from settings, environment
// variables and agents' tool calls that were written against that behaviour.
//
// The rules followed:
// - leading C0 control characters and blanks are stripped, and every tab,
//   carriage return and line feed is dropped from the whole text;
// - a scheme is recognised only when the text before the first ":" starts with
//   an ASCII letter and holds only letters, digits, "+", "-" and "."; it is
//   lower-cased;
// - the network location follows "//" and runs to the first "/", "?" or "#";
//   a lone "[" or "]" in it, or a bracketed host that is no IPv6 address (or
//   IPvFuture form), is refused;
// - a network location with characters outside ASCII is refused when its NFKC
//   form would bring in "/", "?", "#", "@" or ":".
// Refusals throw support::ValueError with Python's own wording.

#include <optional>
#include <string>
#include <string_view>

namespace support {

struct SplitResult {
    std::string scheme;
    std::string netloc;
    std::string path;
    std::string query;
    std::string fragment;

    // The host: the network location without user information and port, an IPv6
    // literal without its brackets, lower-cased (a zone after "%" keeps its
    // case). Absent when empty.
    std::optional<std::string> hostname() const;
    // The port as written after the host; absent when there is none or it is
    // empty. Throws ValueError when it is not decimal digits or above 65535.
    std::optional<int> port() const;
    // The port text as written (absent when none or empty); never throws.
    std::optional<std::string> port_text() const;
    // User information before the last "@": the name, and the password after
    // the first ":" of it (absent when there is no ":").
    std::optional<std::string> username() const;
    std::optional<std::string> password() const;

    bool operator==(const SplitResult&) const = default;
};

// Python's urlsplit(url, scheme, allow_fragments).
SplitResult urlsplit(std::string_view url, std::string_view default_scheme = "", bool allow_fragments = true);

// Python's urlunsplit: puts the five parts back together.
std::string urlunsplit(const SplitResult& parts);

// The text with the user information (everything up to the last "@" of the
// network location) removed, for showing an address in a message without any
// credential it carries. Works on texts that urlsplit refuses too; tabs and
// line breaks are skipped when looking for the "//" that opens the network
// location, but kept in the result.
std::string without_user_info(std::string_view url);

// Python's check of a host written in brackets: the "v" form
// (v<hexadecimal digits>.<anything>) or an IPv6 address (support/ip_address.h).
// Throws ValueError ("IPvFuture address is invalid", "An IPv4 address cannot
// be in brackets", "'<host>' does not appear to be an IPv4 or IPv6 address").
void check_bracketed_host(std::string_view host);

// Python's unquote: every "%" with two hexadecimal digits becomes that byte, and
// the result is read as UTF-8 with U+FFFD for ill-formed parts; any other "%"
// stays as it is.
std::string unquote(std::string_view text);

// Python's quote: every byte of `text` (UTF-8) other than ASCII letters and
// digits, "-", ".", "_", "~" and the characters of `safe` becomes "%" and two
// upper-case hexadecimal digits.
std::string quote(std::string_view text, std::string_view safe = "/");

}  // namespace support
