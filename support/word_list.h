#pragma once
// A fixed list of words and phrases found as whole words in a text, by a scan
// rather than a compiled pattern.
//
// It finds what the pattern (?<![\w.-])(?:w1|w2|...)(?![\w-]) finds with the
// words tried longest first: a word starts where no word character, "." or
// "-" comes before it and ends where no word character or "-" follows (a word
// character being a letter, a digit or "_", as the patterns' \w). The words
// and the text are compared byte for byte (callers lower both). A list of a
// few dozen words costs nothing to set up and one pass over the text to search.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

class WordList {
public:
    explicit WordList(std::span<const std::string_view> words);

    // The first whole word at or after `from`: where it starts and ends.
    std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text, std::size_t from = 0) const;
    bool appears_in(std::string_view text) const { return find(text).has_value(); }
    // The words found, left to right, none overlapping.
    std::vector<std::string_view> found_in(std::string_view text) const;

private:
    std::vector<std::string_view> words_;  // longest first, the list's order among equals
    std::array<bool, 256> first_bytes_{};  // the bytes a word starts with
};

}  // namespace support
