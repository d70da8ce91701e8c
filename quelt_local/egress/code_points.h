#pragma once
// Moving through UTF-8 text by code points, for windows and bounds that count
// characters while the matching works on byte offsets.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quelt_local::egress::code_points {

inline bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset `count` code points after `at` (the end at most).
inline std::size_t forward(std::string_view text, std::size_t at, std::size_t count) {
    for (; count > 0 && at < text.size(); --count) {
        ++at;
        while (at < text.size() && continuation(text[at])) ++at;
    }
    return at;
}

// The byte offset `count` code points before `at` (0 at least).
inline std::size_t back(std::string_view text, std::size_t at, std::size_t count) {
    for (; count > 0 && at > 0; --count) {
        --at;
        while (at > 0 && continuation(text[at])) --at;
    }
    return at;
}

// Counts the code points between two byte offsets of one text in constant
// time per block of bytes: a count is kept at every BLOCK-th byte.
class Counter {
public:
    explicit Counter(std::string_view text) : text_(text) {
        std::size_t counted = 0;
        for (std::size_t at = 0; at <= text.size(); ++at) {
            if (at % BLOCK == 0) before_block_.push_back(counted);
            if (at < text.size() && !continuation(text[at])) ++counted;
        }
    }

    // Code points in [from, to).
    std::size_t between(std::size_t from, std::size_t to) const { return before(to) - before(from); }

private:
    static constexpr std::size_t BLOCK = 256;

    std::size_t before(std::size_t at) const {
        at = std::min(at, text_.size());
        const std::size_t block = at / BLOCK;
        std::size_t counted = before_block_[block];
        for (std::size_t index = block * BLOCK; index < at; ++index) counted += continuation(text_[index]) ? 0 : 1;
        return counted;
    }

    std::string_view text_;
    std::vector<std::size_t> before_block_;
};

}  // namespace quelt_local::egress::code_points
