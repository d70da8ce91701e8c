#include "support/toml_text.h"

namespace support {
namespace {

// The code points the reader cannot test, and where they move to.
constexpr char32_t FAULTY_FIRST = 0xFAE6;
constexpr char32_t FAULTY_LAST = 0xFEFE;
constexpr char32_t MOVED_FIRST = 0xE000;
constexpr char32_t MOVED_LAST = MOVED_FIRST + (FAULTY_LAST - FAULTY_FIRST);

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the three-byte sequence at `at`, or 0 when there is none.
char32_t three_byte_code_point(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size()) return 0;
    const auto lead = static_cast<unsigned char>(text[at]);
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    if ((lead & 0xF0) != 0xE0 || !continuation(second) || !continuation(third)) return 0;
    return (char32_t(lead & 0x0F) << 12) | (char32_t(second & 0x3F) << 6) | char32_t(third & 0x3F);
}

void put_three_bytes(std::string& text, std::size_t at, char32_t code_point) {
    text[at] = static_cast<char>(0xE0 | (code_point >> 12));
    text[at + 1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    text[at + 2] = static_cast<char>(0x80 | (code_point & 0x3F));
}

// Moves every code point of [from_first, from_last] by `offset`; counts those
// seen in [other_first, other_last] in `others`.
std::size_t move_code_points(std::string& text, char32_t from_first, char32_t from_last, char32_t to_first,
                             char32_t other_first, char32_t other_last, std::size_t& others) {
    std::size_t moved = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char32_t code_point = three_byte_code_point(text, at);
        if (code_point == 0) continue;
        if (code_point >= from_first && code_point <= from_last) {
            put_three_bytes(text, at, code_point - from_first + to_first);
            ++moved;
        } else if (code_point >= other_first && code_point <= other_last) {
            ++others;
        }
        at += 2;
    }
    return moved;
}

}  // namespace

std::optional<TomlText> toml_input(std::string_view text) {
    TomlText input{std::string(text), false};
    std::size_t already_there = 0;
    const std::size_t moved =
        move_code_points(input.text, FAULTY_FIRST, FAULTY_LAST, MOVED_FIRST, MOVED_FIRST, MOVED_LAST, already_there);
    if (moved > 0 && already_there > 0) return std::nullopt;
    input.shifted = moved > 0;
    return input;
}

std::string toml_restored(std::string_view text) {
    std::string out(text);
    std::size_t ignored = 0;
    move_code_points(out, MOVED_FIRST, MOVED_LAST, FAULTY_FIRST, 1, 0, ignored);
    return out;
}

}  // namespace support
