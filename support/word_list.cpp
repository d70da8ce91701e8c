#include "support/word_list.h"

#include <algorithm>

#include "support/text.h"

namespace support {
namespace {

bool is_word_character(char32_t code_point) { return code_point == U'_' || is_alnum(code_point); }

// The code point that ends just before byte `end` (a character boundary).
char32_t code_point_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    return decode_utf8(text, start);
}

bool starts_here(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    const char32_t before = code_point_before(text, at);
    return before != U'.' && before != U'-' && !is_word_character(before);
}

bool ends_here(std::string_view text, std::size_t at) {
    if (at == text.size()) return true;
    std::size_t position = at;
    const char32_t after = decode_utf8(text, position);
    return after != U'-' && !is_word_character(after);
}

}  // namespace

WordList::WordList(std::span<const std::string_view> words) {
    for (std::string_view word : words) {
        if (word.empty()) continue;
        words_.push_back(word);
        first_bytes_[static_cast<unsigned char>(word.front())] = true;
    }
    std::stable_sort(words_.begin(), words_.end(), [](std::string_view left, std::string_view right) {
        return code_point_length(left) > code_point_length(right);
    });
}

std::optional<std::pair<std::size_t, std::size_t>> WordList::find(std::string_view text, std::size_t from) const {
    for (std::size_t at = from; at < text.size(); ++at) {
        // Only where a word of the list may start (a first byte is never a continuation byte).
        if (!first_bytes_[static_cast<unsigned char>(text[at])] || !starts_here(text, at)) continue;
        const std::string_view rest = text.substr(at);
        for (std::string_view word : words_) {
            if (rest.starts_with(word) && ends_here(text, at + word.size()))
                return std::pair{at, at + word.size()};
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> WordList::found_in(std::string_view text) const {
    std::vector<std::string_view> found;
    std::size_t from = 0;
    while (std::optional<std::pair<std::size_t, std::size_t>> hit = find(text, from)) {
        found.push_back(text.substr(hit->first, hit->second - hit->first));
        from = hit->second;
    }
    return found;
}

}  // namespace support
