#include "quelt_local/resources/lazy_re.h"

#include <cstdint>

namespace quelt_local::resources {

const support::Regex& LazyRe::get() const {
    regex_.compile_now();  // compiles only on the first call
    return regex_;
}

bool cannot_match(std::string_view text, std::string_view needed) {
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
