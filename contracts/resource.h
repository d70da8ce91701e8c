#pragma once
// Resource addresses: scheme, one or more scope elements and a path of zero or more
// segments, written scheme:scope1:scope2/path1/path2.
//
// Every address is checked when it is built: the scheme matches [a-z][a-z0-9+-]*,
// scheme and scope are lower-cased, and no segment is empty, holds white space or
// holds "?", "#" or a backslash (addresses leave the computer, so they must not
// carry secrets such as query strings). Ill-formed UTF-8 in any part is replaced by
// U+FFFD while the address is built, so an address is always well-formed text.

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace contracts {

// A refused resource address; carries one message.
class ResourceURIError : public support::ValueError {
public:
    using support::ValueError::ValueError;
};

// The encoded form of an empty key segment.
inline constexpr std::string_view EMPTY_SEGMENT = "%";

class ResourceURI {
public:
    // Lower-cases scheme and scope, then checks every part; fails with ResourceURIError.
    ResourceURI(std::string_view scheme, std::vector<std::string> scope, std::vector<std::string> path = {});

    const std::string& scheme() const { return scheme_; }
    const std::vector<std::string>& scope() const { return scope_; }
    const std::vector<std::string>& path() const { return path_; }

    // The address text: scheme and scope joined by ":", then "/" and the path
    // segments joined by "/" when the path is not empty.
    std::string to_string() const;
    // "aws:s3" for schemes that keep their kind in the first scope element
    // (aws, gcp, az); the scheme alone otherwise.
    std::string type_key() const;
    // The parent when there is one, else the address itself.
    ResourceURI container() const;
    // The number of path segments.
    std::size_t depth() const { return path_.size(); }
    // Absent when the path is empty.
    std::optional<ResourceURI> parent() const;
    // The address itself when `include_self`, then its parent, the parent's parent
    // and so on up to the address of the scope alone: nearest first.
    std::vector<ResourceURI> ancestors(bool include_self = false) const;
    // Same scheme and scope, strictly shorter path that is a segment-wise prefix of
    // the other's. An address is never its own ancestor.
    bool is_ancestor_of(const ResourceURI& other) const;

    friend bool operator==(const ResourceURI&, const ResourceURI&) = default;

private:
    std::string scheme_;
    std::vector<std::string> scope_;
    std::vector<std::string> path_;
};

std::ostream& operator<<(std::ostream& out, const ResourceURI& address);
std::string to_string(const ResourceURI& address);

// Reads an address text: trims white space, splits the head (before the first "/")
// at ":" into scheme and scope (each trimmed and lower-cased) and the tail at "/"
// into path segments (kept as they are); a lone trailing "/" adds nothing. Fails
// with ResourceURIError.
ResourceURI parse_resource(std::string_view text);

// Key encoding: carries a "/"-separated key whose segments may be empty or hold
// any character as path segments that pass the address checks. Empty segments
// become EMPTY_SEGMENT; "%", "#", "/", backslash, "?" and white space are
// percent-encoded byte by byte (upper-case hexadecimal); so are bytes of
// ill-formed UTF-8. decode_key(encode_key(key)) == key for every well-formed key.
// Decoding keeps a "%" that is not followed by two hexadecimal digits, and reads
// decoded bytes that are not UTF-8 as U+FFFD. Neither operation fails.
std::string encode_key(std::string_view key);
std::string decode_key(std::string_view text);

}  // namespace contracts

template <>
struct std::hash<contracts::ResourceURI> {
    std::size_t operator()(const contracts::ResourceURI& address) const noexcept;
};
