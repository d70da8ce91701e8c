/*
 * Turns names and paths into the text of resource addresses. Path pieces go through append_seg,
 * which writes encoded bytes into the caller's string and leaves slashes alone, so its callers
 * decide where segments split and what an empty one becomes. Host and owner names take the other
 * route, scope_of, which replaces characters instead of encoding them and so cannot be reversed.
 * The state kept between calls is the last scope of each thread in kept_scope, shared by scope and
 * file_resource.
 */
#include "quelt_local/resources/addresses.h"

#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// The percent sign is in the set because it opens an escape and also stands alone for an empty
// segment: a literal "%" becomes "%25" and cannot be taken for either. The slash is not in the
// set, so it passes unchanged.
bool ascii_needs_encoding(unsigned char byte) {
    return byte == '\\' || byte == '%' || byte == '?' || byte == '#' || byte == ' ' ||
           (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x1F);
}

// Length in bytes of the character at `position` when it must be encoded, else 0.
std::size_t encoded_length_at(std::string_view segment, std::size_t position) {
    // `position` must be in range and at the first byte of a character. The result counts bytes,
    // so a three-byte white space character gives 3 and append_seg writes three %XX groups for it.
    const auto byte = static_cast<unsigned char>(segment[position]);
    if (byte < 0x80) return ascii_needs_encoding(byte) ? 1 : 0;
    std::size_t next = position;
    const char32_t code_point = support::decode_utf8(segment, next);
    return support::is_white_space(code_point) ? next - position : 0;
}

std::size_t character_length_at(std::string_view segment, std::size_t position) {
    if (static_cast<unsigned char>(segment[position]) < 0x80) return 1;
    std::size_t next = position;
    support::decode_utf8(segment, next);
    return next - position;
}

bool needs_encoding(std::string_view segment) {
    for (std::size_t position = 0; position < segment.size();) {
        if (encoded_length_at(segment, position) != 0) return true;
        // Steps by whole characters, since a decode must not start in the middle of a UTF-8
        // sequence.
        position += character_length_at(segment, position);
    }
    return false;
}

bool is_scope_character(char32_t code_point) {
    return code_point == '-' || code_point == '.' || code_point == '_' || code_point == '@' ||
           support::is_alnum(code_point);
}

// Appends one part: its slashes stay and split it into segments, and an empty
// segment among them (a doubled, leading or trailing slash, as in a name
// "https://x") is written as the empty segment's "%", so that the address
// always reads back.
void append_part(std::string& out, std::string_view part) {
    // Without an empty segment the part can go over whole, because append_seg keeps its slashes.
    if (part.find("//") == std::string_view::npos && !part.starts_with('/') && !part.ends_with('/')) {
        append_seg(out, part);
        return;
    }
    for (std::size_t start = 0;;) {
        const std::size_t slash = part.find('/', start);
        const std::string_view piece = part.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (piece.empty()) {
            out += '%';
        } else {
            append_seg(out, piece);
        }
        if (slash == std::string_view::npos) return;
        out += '/';
        // After a trailing slash `start` equals the size, which substr still accepts, so the next
        // round writes the closing "%".
        start = slash + 1;
    }
}

template <typename Parts>
std::string join_parts(std::string_view head, const Parts& parts) {
    std::string result(head);
    for (const auto& part : parts) {
        // An empty part is dropped together with its slash, while an empty segment inside a part
        // is kept: head "h" with "a", "" and "b//c" gives "h/a/b/%/c". The head itself is copied
        // without encoding.
        if (std::string_view(part).empty()) continue;
        result += '/';
        append_part(result, part);
    }
    return result;
}

// The scope form itself (see scope).
std::string scope_of(std::string_view text) {
    const std::string lowered = support::lower(support::trim(text));
    std::string result;
    result.reserve(lowered.size());
    // Works by character, so a multi-byte symbol becomes one "-" and not one per byte. " My
    // Host:80 " gives "my-host-80"; no colon or slash survives to be mistaken for an address
    // separator.
    for (std::size_t position = 0; position < lowered.size();) {
        const std::size_t start = position;
        const char32_t code_point = support::decode_utf8(lowered, position);
        if (is_scope_character(code_point)) {
            result.append(lowered, start, position - start);
        } else {
            result += '-';
        }
    }
    if (result.empty()) return std::string(UNKNOWN);
    return result;
}

}  // namespace

// "a b%" gives "a%20b%25". An empty segment appends nothing, which is why seg answers "%" for it
// before coming here.
void append_seg(std::string& out, std::string_view segment) {
    for (std::size_t position = 0; position < segment.size();) {
        // A run of ASCII characters that stay as they are goes over at once.
        std::size_t run = position;
        while (run < segment.size() && static_cast<unsigned char>(segment[run]) < 0x80 &&
               !ascii_needs_encoding(static_cast<unsigned char>(segment[run]))) {
            ++run;
        }
        if (run != position) {
            out.append(segment.substr(position, run - position));
            position = run;
            continue;
        }
        const std::size_t encoded = encoded_length_at(segment, position);
        if (encoded == 0) {
            const std::size_t length = character_length_at(segment, position);
            out.append(segment.substr(position, length));
            position += length;
            continue;
        }
        for (std::size_t index = 0; index < encoded; ++index) {
            const auto byte = static_cast<unsigned char>(segment[position + index]);
            out += '%';
            out += HEX_DIGITS[byte >> 4];
            out += HEX_DIGITS[byte & 0x0F];
        }
        position += encoded;
    }
}

std::string seg(std::string_view segment) {
    if (segment.empty()) return "%";
    if (!needs_encoding(segment)) return std::string(segment);
    std::string out;
    out.reserve(segment.size() + 8);
    append_seg(out, segment);
    return out;
}

namespace {

// The scope of `text`, valid until the next call on this thread. Every action
// of a call asks for the scope of the same host: the last answer is kept.
const std::string& kept_scope(std::string_view text) {
    thread_local std::string last_text;
    thread_local std::string last_scope;
    // scope_of never returns an empty text, so an empty last_scope means nothing is kept yet.
    // Without that test a first call with the empty text would equal the initial last_text and get
    // an empty scope.
    if (last_scope.empty() || text != last_text) {
        last_scope = scope_of(text);
        last_text = text;
    }
    return last_scope;
}

}  // namespace

std::string scope(std::string_view text) { return kept_scope(text); }

std::string join(std::string_view head, std::span<const std::string> parts) { return join_parts(head, parts); }

std::string join(std::string_view head, std::span<const std::string_view> parts) {
    return join_parts(head, parts);
}

std::string join(std::string_view head, std::initializer_list<std::string_view> parts) {
    return join_parts(head, parts);
}

std::string file_resource(std::string_view host, std::string_view abs_path) {
    // The reference stays valid because nothing below asks for another scope.
    const std::string& host_scope = kept_scope(host);
    std::string result;
    result.reserve(5 + host_scope.size() + abs_path.size() + 8);
    result += "file:";
    result += host_scope;
    std::size_t start = 0;
    // Empty pieces are skipped here, unlike in append_part: "/home//a b/" on host "Box" gives
    // "file:box/home/a%20b", and "/" gives just "file:box".
    while (start <= abs_path.size()) {
        std::size_t end = abs_path.find('/', start);
        if (end == std::string_view::npos) end = abs_path.size();
        if (end > start) {
            result += '/';
            append_seg(result, abs_path.substr(start, end - start));
        }
        start = end + 1;
    }
    return result;
}

}  // namespace quelt_local::resources
