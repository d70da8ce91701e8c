#include "quelt_local/resources/lazy_re.h"

#include <cstdint>
#include <cstring>

namespace quelt_local::resources {

const support::Regex& LazyRe::get() const {
    regex_.compile_now();  // compiles only on the first call
    return regex_;
}

namespace {

// Whether every byte of `text` is below 0x80, eight bytes at a time.
bool plain_ascii(std::string_view text) {
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, text.data() + at, sizeof chunk);
        if ((chunk & HIGH_BITS) != 0) return false;
    }
    for (; at < text.size(); ++at) {
        if (static_cast<unsigned char>(text[at]) >= 0x80) return false;
    }
    return true;
}

}  // namespace

bool cannot_match(std::string_view text, std::string_view needed) {
    // The common tests need no character or one: a search for it, and a test for plain ASCII.
    if (needed.empty()) return plain_ascii(text);
    if (needed.size() == 1 && static_cast<unsigned char>(needed.front()) < 0x80) {
        return text.find(needed.front()) == std::string_view::npos && plain_ascii(text);
    }
    // One bit per ASCII character of `needed`; bytes from 0x80 up stop the test.
    std::uint64_t wanted[2] = {0, 0};
    for (const char character : needed) {
        const auto code = static_cast<unsigned char>(character);
        if (code < 0x80) wanted[code >> 6] |= std::uint64_t{1} << (code & 63);
    }
    for (const char character : text) {
        const auto code = static_cast<unsigned char>(character);
        if (code >= 0x80 || (wanted[code >> 6] >> (code & 63) & 1) != 0) return false;
    }
    return true;
}

}  // namespace quelt_local::resources
