#pragma once
// Pieces of resource addresses (scheme:scope/segment/...) and the address of a
// local file. None of these fails on any text.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace quelt_local::resources {

// The encoded form of one path segment: "\", "%", "?", "#" and white space
// become %XX per UTF-8 byte; the empty segment gives "%".
std::string seg(std::string_view segment);

// Appends the encoded form of a non-empty segment to `out`.
void append_seg(std::string& out, std::string_view segment);

// The scope form of a host or other name: trimmed, lower-cased, every
// character but letters, numerics and "-._@" turned into "-"; "unknown" when
// empty. An absent name is passed as the empty text.
std::string scope(std::string_view text);

// The head followed by "/" and the encoded non-empty parts joined with "/".
std::string join(std::string_view head, std::span<const std::string> parts);
std::string join(std::string_view head, std::span<const std::string_view> parts);
std::string join(std::string_view head, std::initializer_list<std::string_view> parts);

// The file: address of an absolute path on the named host.
std::string file_resource(std::string_view host, std::string_view abs_path);

}  // namespace quelt_local::resources
