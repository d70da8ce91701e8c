/*
 * Swaps certain code points for private-use ones before a text is read as TOML, and swaps them
 * back afterwards. Both directions run through one UTF-8 walker, which asks a callback for a
 * replacement for each two- or three-byte sequence and copies everything else byte for byte. The
 * faulty code points are numbered consecutively across the table and that number is added to
 * U+E000; restoring subtracts it again, so both directions depend on the same table in the same
 * order.
 */
#include "support/toml_text.h"

#include <array>

#include "support/text.h"

namespace support {
namespace {

struct Stretch {
    char32_t first;
    char32_t last;
};

// The code points the reader cannot test, in order.
constexpr std::array<Stretch, 4> FAULTY = {{{0x00A1, 0x0499}, {0x2C5E, 0x2FFF}, {0x3001, 0x3057}, {0xFB26, 0xFEFE}}};
constexpr char32_t MOVED_FIRST = 0xE000;

constexpr char32_t faulty_count() {
    char32_t count = 0;
    for (const Stretch& stretch : FAULTY) count += stretch.last - stretch.first + 1;
    return count;
}
// The four stretches hold 1017, 930, 87 and 985 code points, 3019 together, so the last place
// taken is U+EBCA, still inside the private-use area.
constexpr char32_t MOVED_LAST = MOVED_FIRST + faulty_count() - 1;

// The place of a faulty code point among all of them, or -1.
long faulty_index(char32_t code_point) {
    long before = 0;
    for (const Stretch& stretch : FAULTY) {
        // U+2C5E opens the second stretch, so its index is the 1017 code points before it plus 0,
        // and it moves to U+E3F9.
        if (code_point >= stretch.first && code_point <= stretch.last) return before + long(code_point - stretch.first);
        before += long(stretch.last - stretch.first + 1);
    }
    return -1;
}

char32_t faulty_at(long index) {
    for (const Stretch& stretch : FAULTY) {
        const long size = long(stretch.last - stretch.first + 1);
        if (index < size) return stretch.first + char32_t(index);
        index -= size;
    }
    return 0;
}

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of a well-formed two- or three-byte sequence at `at` and its
// length; length 0 for anything else (ASCII, longer sequences, stray bytes).
std::pair<char32_t, std::size_t> short_sequence(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if ((lead & 0xE0) == 0xC0 && at + 1 < text.size() && continuation(text[at + 1])) {
        const char32_t code_point = (char32_t(lead & 0x1F) << 6) | char32_t(text[at + 1] & 0x3F);
        // A smaller value is an overlong form, which is not well-formed UTF-8, so its bytes are
        // copied unchanged.
        if (code_point >= 0x80) return {code_point, 2};
    } else if ((lead & 0xF0) == 0xE0 && at + 2 < text.size() && continuation(text[at + 1]) &&
               continuation(text[at + 2])) {
        const char32_t code_point =
            (char32_t(lead & 0x0F) << 12) | (char32_t(text[at + 1] & 0x3F) << 6) | char32_t(text[at + 2] & 0x3F);
        if (code_point >= 0x800) return {code_point, 3};
    }
    return {0, 0};
}

// Rewrites every short sequence through `change` (which answers 0 to keep
// it); every other byte stays as it is.
template <typename Change>
std::string rewritten(std::string_view text, Change change) {
    std::string out;
    // A replacement grows a sequence at most from two bytes to three, so half as much again is
    // enough room.
    out.reserve(text.size() + text.size() / 2);
    for (std::size_t at = 0; at < text.size();) {
        const auto [code_point, length] = short_sequence(text, at);
        if (length == 0) {
            out += text[at++];
            continue;
        }
        if (const char32_t replacement = change(code_point)) {
            append_utf8(out, replacement);
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

}  // namespace

std::optional<TomlText> toml_input(std::string_view text) {
    bool moved = false;
    bool private_use = false;
    std::string out = rewritten(text, [&](char32_t code_point) -> char32_t {
        if (code_point >= MOVED_FIRST && code_point <= MOVED_LAST) private_use = true;
        const long index = faulty_index(code_point);
        if (index < 0) return 0;
        moved = true;
        return MOVED_FIRST + char32_t(index);
    });
    // With nothing moved there is nothing to confuse, so a text that merely holds private-use
    // characters is returned unchanged. This test has to come before the refusal below.
    if (!moved) return TomlText{std::string(text), false};
    if (private_use) return std::nullopt;
    return TomlText{std::move(out), true};
}

std::string toml_restored(std::string_view text) {
    return rewritten(text, [](char32_t code_point) -> char32_t {
        if (code_point < MOVED_FIRST || code_point > MOVED_LAST) return 0;
        return faulty_at(long(code_point - MOVED_FIRST));
    });
}

}  // namespace support
