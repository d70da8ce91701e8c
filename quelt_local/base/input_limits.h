#pragma once
// How much of one tool-input text the costly readers of a call look at.

#include <cstddef>
#include <string_view>

namespace quelt_local {

// The characters of one tool-input text that the checks of a call about to
// run read within its budget: a longer text leaves the call's oversize note
// before any check starts, and every costly reader of the text (pattern
// counts, free-text and secret searches, value sets, summaries and scrubbing)
// reads no more of it.
inline constexpr std::size_t INPUT_SCAN_MAX = 1024 * 1024;

// The first `count` characters of `text` (code points, a UTF-8 sequence never
// split; a byte that is not UTF-8 counts as one character), without copying.
inline std::string_view input_head(std::string_view text, std::size_t count = INPUT_SCAN_MAX) {
    if (text.size() <= count) return text;  // never more characters than bytes
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // a continuation byte
        if (characters == count) return text.substr(0, at);
        ++characters;
    }
    return text;
}

}  // namespace quelt_local
