/*
 * Turns base64, hexadecimal pairs and UTF-16 into bytes or UTF-8 text, and bytes into base64. The
 * base64 reader looks each character up in a 256-entry table built at compile time, one table per
 * alphabet, while the writer indexes the matching string of letters. Both UTF-16 entry points
 * share one loop, where a flag decides whether a fault ends the decoding or leaves a replacement
 * character. Nothing is kept between calls: the tables are constants and each function builds its
 * own output string.
 */
#include "support/codecs.h"

#include <array>
#include <cstdint>

#include "support/text.h"

namespace support {

namespace {

// Lies outside 0 to 63, the range of real values, so a table entry can't mean both.
constexpr std::uint8_t NOT_BASE64 = 0xFF;
constexpr char PAD = '=';

constexpr std::string_view STANDARD_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_SAFE_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts the alphabet: a letter's position is its 6-bit value, so 'A' gives 0, 'a' 26 and '0' 52.
// The URL-safe table adds to the standard one, so there '+' and '-' both give 62.
constexpr std::array<std::uint8_t, 256> base64_values(bool url_safe) {
    std::array<std::uint8_t, 256> values{};
    for (auto& value : values) value = NOT_BASE64;
    for (std::size_t index = 0; index < STANDARD_LETTERS.size(); ++index) {
        values[static_cast<unsigned char>(STANDARD_LETTERS[index])] = static_cast<std::uint8_t>(index);
    }
    if (url_safe) {
        values['-'] = 62;
        values['_'] = 63;
    }
    return values;
}

constexpr std::array<std::uint8_t, 256> STANDARD_VALUES = base64_values(false);
constexpr std::array<std::uint8_t, 256> URL_SAFE_VALUES = base64_values(true);

// The -1 for any other character lets the caller test the sign before it combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The caller makes sure that at + 1 is inside the input. Going through unsigned char matters: a
// negative char would be sign-extended and set the upper bits. Bytes 3D D8 read as LITTLE give
// 0xD83D.
std::uint32_t unit_at(std::string_view bytes, std::size_t at, ByteOrder order) {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return order == ByteOrder::LITTLE ? (static_cast<std::uint32_t>(second) << 8) | first
                                      : (static_cast<std::uint32_t>(first) << 8) | second;
}

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes UTF-16; with `replace` each fault becomes U+FFFD, without it the
// first fault gives nothing.
std::optional<std::string> decode_utf16(std::string_view bytes, ByteOrder order, bool replace) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 2) {  // an odd byte at the end
            if (!replace) return std::nullopt;
            append_utf8(out, REPLACEMENT);
            break;
        }
        const std::uint32_t unit = unit_at(bytes, at, order);
        if (is_high_surrogate(unit)) {
            // With two or three bytes left, a trailing odd byte goes together with the surrogate,
            // so one U+FFFD covers both instead of two.
            if (bytes.size() - at < 4) {  // nothing to pair with: the rest goes
                if (!replace) return std::nullopt;
                append_utf8(out, REPLACEMENT);
                break;
            }
            const std::uint32_t next = unit_at(bytes, at + 2, order);
            if (is_low_surrogate(next)) {
                // Each surrogate carries ten bits. For D83D DE00 the high one gives 0x3D << 10 =
                // 0xF400 and the low one 0x200, which with 0x10000 makes U+1F600.
                append_utf8(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
                at += 4;
                continue;
            }
            if (!replace) return std::nullopt;
            append_utf8(out, REPLACEMENT);  // the high surrogate alone; the next unit is read again
            at += 2;
            continue;
        }
        // A low surrogate seen here has no partner before it, since a valid pair is consumed whole
        // above.
        if (is_low_surrogate(unit)) {
            if (!replace) return std::nullopt;
            append_utf8(out, REPLACEMENT);
            at += 2;
            continue;
        }
        append_utf8(out, static_cast<char32_t>(unit));
        at += 2;
    }
    return out;
}

}  // namespace

// Works as a small state machine: quad_position is the place within the group of four, and left
// holds the bits not yet written. In "TWFu" the values are 19, 22, 5 and 46: 19 << 2 | 22 >> 4
// gives 77 ('M') and leaves 6, 6 << 4 | 5 >> 2 gives 97 ('a') and leaves 1, and 1 << 6 | 46 gives
// 110 ('n').
std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
    const std::array<std::uint8_t, 256>& values =
        alphabet == Base64Alphabet::URL_SAFE ? URL_SAFE_VALUES : STANDARD_VALUES;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    int quad_position = 0;
    int pads = 0;
    unsigned left = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Must come before the table lookup, which would merely skip such a byte as unknown.
        if (byte >= 0x80) return std::nullopt;
        if (c == PAD) {
            // Pads count only after two data characters. In "QQ==" the sums are 3, then 4, which
            // ends the decoding; in "QUI=" one pad is enough.
            if (quad_position >= 2 && quad_position + ++pads >= 4) return out;
            continue;
        }
        const std::uint8_t value = values[byte];
        if (value == NOT_BASE64) continue;
        // Without this reset, the pad inside "QQ=QQ" would still count in the next group, and a
        // single pad after two characters there would end the decoding.
        pads = 0;
        switch (quad_position) {
            case 0:
                left = value;
                quad_position = 1;
                break;
            case 1:
                out += static_cast<char>((left << 2) | (value >> 4));
                left = value & 0x0F;
                quad_position = 2;
                break;
            case 2:
                out += static_cast<char>((left << 4) | (value >> 2));
                left = value & 0x03;
                quad_position = 3;
                break;
            default:
                out += static_cast<char>((left << 6) | value);
                left = 0;
                quad_position = 0;
                break;
        }
    }
    if (quad_position != 0) return std::nullopt;
    return out;
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
    const std::string_view letters = alphabet == Base64Alphabet::URL_SAFE ? URL_SAFE_LETTERS : STANDARD_LETTERS;
    std::string out;
    // Rounds up to whole groups, which is the exact output size: 4 bytes give 2 groups, so 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t group = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16) |
                                    (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8) |
                                    static_cast<unsigned char>(bytes[at + 2]);
        out += letters[(group >> 18) & 0x3F];
        out += letters[(group >> 12) & 0x3F];
        out += letters[(group >> 6) & 0x3F];
        out += letters[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - at;
    if (rest > 0) {
        // The absent bytes count as zero bits. "M" becomes 0x4D0000, whose first two 6-bit values
        // are 19 and 16, giving "TQ==".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
        if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
        out += letters[(group >> 18) & 0x3F];
        out += letters[(group >> 12) & 0x3F];
        out += rest == 2 ? letters[(group >> 6) & 0x3F] : PAD;
        out += PAD;
    }
    return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
    // The even length also keeps text[at + 1] in the loop inside the input.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const int high = hex_value(text[at]);
        const int low = hex_value(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::optional<std::string> utf16_decode(std::string_view bytes, ByteOrder order) {
    return decode_utf16(bytes, order, false);
}

std::string utf16_decode_replacing(std::string_view bytes, ByteOrder order) {
    // Dereferenced without a test because each empty return in decode_utf16 is taken only when
    // replace is false; a new failure path there must keep to that.
    return *decode_utf16(bytes, order, true);
}

}  // namespace support
