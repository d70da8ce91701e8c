/*
 * Parses, checks and prints addresses written scheme:scope[:scope][/segment], and converts keys to
 * and from a percent-encoded form. parse_resource only cuts and trims the text; the ResourceURI
 * constructor normalizes and checks the parts and throws ResourceURIError for a bad one. Parents
 * and ancestors are built through the same constructor, so they pass the same checks. encode_key
 * and decode_key work on plain text, one segment at a time, without building a ResourceURI.
 */
#include "contracts/resource.h"

#include <algorithm>
#include <array>
#include <utility>

#include "support/text.h"

namespace contracts {

namespace {

// Checked in this order: a segment holding several is reported for the first here.
constexpr std::array<char, 3> FORBIDDEN = {'?', '#', '\\'};
constexpr std::array<std::string_view, 3> KIND_IN_SCOPE = {"aws", "gcp", "az"};
// The percent sign is in the set so that a literal one survives decoding: "50%" becomes "50%25"
// and not a broken escape.
constexpr std::string_view KEY_ENCODED = "%#/\\?";
constexpr char UPPER_HEX_DIGITS[] = "0123456789ABCDEF";

// Accepts lowercase letters only, so the scheme must be lowercased before the call. A digit may
// follow but not lead: "s3" passes, "3s" does not.
bool is_scheme(std::string_view scheme) {
    const auto is_lower_letter = [](char c) { return c >= 'a' && c <= 'z'; };
    if (scheme.empty() || !is_lower_letter(scheme.front())) return false;
    for (char c : scheme.substr(1)) {
        if (!is_lower_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-') return false;
    }
    return true;
}

void check_segment(const std::string& segment) {
    if (segment.empty()) throw ResourceURIError("empty scope or path segment");
    if (support::has_white_space(segment)) throw ResourceURIError("whitespace in segment " + support::quoted(segment));
    for (char forbidden : FORBIDDEN) {
        if (segment.find(forbidden) == std::string::npos) continue;
        throw ResourceURIError(support::quoted(std::string_view(&forbidden, 1)) +
                               " is not allowed in a resource address (segment " + support::quoted(segment) +
                               "); addresses must not carry secrets");
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_percent_encoded(std::string& out, std::string_view bytes) {
    for (char byte : bytes) {
        // Plain char may be signed; without the cast a byte such as 0xE2 would be negative and
        // index outside the digit table. Here it gives "%E2".
        const auto value = static_cast<unsigned char>(byte);
        out.push_back('%');
        out.push_back(UPPER_HEX_DIGITS[value >> 4]);
        out.push_back(UPPER_HEX_DIGITS[value & 0xF]);
    }
}

std::string encode_key_segment(std::string_view segment) {
    if (segment.empty()) return std::string(EMPTY_SEGMENT);
    std::string out;
    out.reserve(segment.size());
    for (std::size_t position = 0; position < segment.size();) {
        const std::size_t start = position;
        // decode_utf8 moves position past the bytes it read, which is what advances the loop.
        const char32_t code_point = support::decode_utf8(segment, position);
        const std::string_view bytes = segment.substr(start, position - start);
        // U+FFFD can be the decoder's mark for bad bytes or a real character in the text. Only the
        // real one is spelled EF BF BD, so any other bytes are ill-formed and get escaped as they
        // stand.
        const bool ill_formed = code_point == 0xFFFD && bytes != "\xEF\xBF\xBD";
        // The range test must come before the narrowing cast: U+0123 cut to one byte is 0x23,
        // which would pass for "#".
        const bool encoded = (code_point < 0x80 && KEY_ENCODED.find(static_cast<char>(code_point)) != std::string_view::npos) ||
                             support::is_white_space(code_point) || ill_formed;
        if (encoded) {
            append_percent_encoded(out, bytes);
        } else {
            out.append(bytes);
        }
    }
    return out;
}

std::string decode_key_segment(std::string_view segment) {
    if (segment == EMPTY_SEGMENT) return std::string();
    if (segment.find('%') == std::string_view::npos) return std::string(segment);
    std::string bytes;
    bytes.reserve(segment.size());
    for (std::size_t index = 0; index < segment.size(); ++index) {
        // Both digits must exist and be hex, otherwise the percent sign is copied literally, as in
        // "%4" at the end or "%zz". "%2F" gives 2 * 16 + 15 = 47, a slash.
        if (segment[index] == '%' && index + 2 < segment.size() && hex_value(segment[index + 1]) >= 0 &&
            hex_value(segment[index + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(segment[index + 1]) * 16 + hex_value(segment[index + 2])));
            index += 2;
        } else {
            bytes.push_back(segment[index]);
        }
    }
    // Repair waits until all bytes are joined, because one character may be spread over several
    // escapes, as in "%E2%82%AC".
    return support::make_valid_utf8(bytes);
}

std::string map_key(std::string_view text, std::string (*map_segment)(std::string_view)) {
    // Without this return, an empty key would be mapped as one empty segment and encode to
    // EMPTY_SEGMENT.
    if (text.empty()) return std::string();
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        // Empty segments are mapped too: "a//b" calls map_segment with "a", "" and "b", and a
        // trailing slash adds a last empty one. Splitting comes before mapping, so a slash decoded
        // from "%2F" does not cut a segment.
        out += map_segment(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        out.push_back('/');
        start = slash + 1;
    }
    return out;
}

}  // namespace

// ---- ResourceURI ------------------------------------------------------------------

ResourceURI::ResourceURI(std::string_view scheme, std::vector<std::string> scope, std::vector<std::string> path)
    : scheme_(support::lower(scheme)), scope_(std::move(scope)), path_(std::move(path)) {
    // Scheme and scope are lowercased, while path segments keep their case and only have invalid
    // UTF-8 repaired. This comes before the checks, which therefore see the values that are
    // stored.
    for (std::string& element : scope_) element = support::lower(element);
    for (std::string& segment : path_) {
        if (!support::is_valid_utf8(segment)) segment = support::make_valid_utf8(segment);
    }
    if (!is_scheme(scheme_)) throw ResourceURIError("invalid scheme " + support::quoted(scheme_));
    if (scope_.empty()) throw ResourceURIError("at least one scope element is required");
    for (const std::string& element : scope_) check_segment(element);
    for (const std::string& segment : path_) check_segment(segment);
}

std::string ResourceURI::to_string() const {
    std::string text = scheme_;
    for (const std::string& element : scope_) {
        text.push_back(':');
        text += element;
    }
    if (path_.empty()) return text;
    for (const std::string& segment : path_) {
        text.push_back('/');
        text += segment;
    }
    return text;
}

// Gives "aws:s3" for "aws:s3:bucket/key", but only the scheme for one outside KIND_IN_SCOPE.
// front() relies on the constructor refusing an empty scope.
std::string ResourceURI::type_key() const {
    for (std::string_view scheme : KIND_IN_SCOPE) {
        if (scheme_ == scheme) return scheme_ + ":" + scope_.front();
    }
    return scheme_;
}

// Drops the last path segment. The scope is never shortened, so an address without a path has no
// parent.
std::optional<ResourceURI> ResourceURI::parent() const {
    if (path_.empty()) return std::nullopt;
    return ResourceURI(scheme_, scope_, std::vector<std::string>(path_.begin(), path_.end() - 1));
}

// An address without a path is its own container, so unlike parent() this always has a result.
ResourceURI ResourceURI::container() const {
    std::optional<ResourceURI> up = parent();
    return up ? std::move(*up) : *this;
}

std::vector<ResourceURI> ResourceURI::ancestors(bool include_self) const {
    std::vector<ResourceURI> result;
    result.reserve(path_.size() + 1);
    if (include_self) result.push_back(*this);
    // The test reads length before the decrement, so the body sees size - 1 down to 0 without
    // wrapping. Path a/b yields a, then the bare scope: nearest ancestor first.
    for (std::size_t length = path_.size(); length-- > 0;) {
        result.emplace_back(scheme_, scope_, std::vector<std::string>(path_.begin(), path_.begin() + length));
    }
    return result;
}

bool ResourceURI::is_ancestor_of(const ResourceURI& other) const {
    if (scheme_ != other.scheme_) return false;
    if (scope_ != other.scope_) return false;
    // Equal lengths are refused, so an address is not its own ancestor. The test also keeps
    // std::equal from reading past the end of the shorter path.
    if (path_.size() >= other.path_.size()) return false;
    // Whole segments are compared, so path "a" is an ancestor of "a/b" but not of "ab/c".
    return std::equal(path_.begin(), path_.end(), other.path_.begin());
}

std::ostream& operator<<(std::ostream& out, const ResourceURI& address) { return out << address.to_string(); }

std::string to_string(const ResourceURI& address) { return address.to_string(); }

// ---- Reading ------------------------------------------------------------------------

ResourceURI parse_resource(std::string_view text) {
    const std::string trimmed = support::trim(text);
    if (trimmed.empty()) throw ResourceURIError("empty resource address");
    // The first slash ends the scope, so later colons belong to the path: "git:repo/a:b" has scope
    // "repo" and path "a:b". Without a slash, npos makes the head the whole text.
    const std::size_t slash = trimmed.find('/');
    const std::string_view head = std::string_view(trimmed).substr(0, slash);
    const std::vector<std::string> head_parts = support::split(head, ":");
    if (head_parts.size() < 2) {
        throw ResourceURIError("expected '<scheme>:<scope>[/<path>]', got " + support::quoted(text));
    }
    const std::string scheme = support::lower(support::trim(head_parts.front()));
    std::vector<std::string> scope;
    scope.reserve(head_parts.size() - 1);
    for (std::size_t index = 1; index < head_parts.size(); ++index) {
        // Spaces around a scope element are trimmed away here, whereas white space in a path
        // segment makes the constructor throw.
        scope.push_back(support::lower(support::trim(head_parts[index])));
    }
    std::vector<std::string> path;
    // A lone slash after the scope, as in "git:repo/", counts as no path.
    if (slash != std::string::npos && slash + 1 < trimmed.size()) {
        path = support::split(std::string_view(trimmed).substr(slash + 1), "/");
    }
    return ResourceURI(scheme, std::move(scope), std::move(path));
}

// ---- Key encoding -------------------------------------------------------------------

std::string encode_key(std::string_view key) { return map_key(key, encode_key_segment); }

std::string decode_key(std::string_view text) { return map_key(text, decode_key_segment); }

}  // namespace contracts

std::size_t std::hash<contracts::ResourceURI>::operator()(const contracts::ResourceURI& address) const noexcept {
    // Hash the text form's parts with separators that cannot be confused.
    std::size_t seed = std::hash<std::string>{}(address.scheme());
    // The marker tells scope from path: scope a, b without a path and scope a with path b mix the
    // same strings but with different markers. The shifted seed makes the order of the parts
    // count.
    const auto mix = [&seed](const std::string& part, std::size_t marker) {
        seed ^= std::hash<std::string>{}(part) + 0x9E3779B97F4A7C15ULL + marker + (seed << 6) + (seed >> 2);
    };
    for (const std::string& element : address.scope()) mix(element, 1);
    for (const std::string& segment : address.path()) mix(segment, 2);
    return seed;
}
