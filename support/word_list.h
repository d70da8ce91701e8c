#pragma once
// A fixed list of words and phrases found as whole words in a text, by a scan
// rather than a compiled pattern.
//
// It finds what the pattern (?<![\w.-])(?:w1|w2|...)(?![\w-]) finds with the
// words tried longest first: a word starts where no word character, "." or
// "-" comes before it and ends where no word character or "-" follows (a word
// character being a letter, a digit or "_", as the patterns' \w). Other edges
// can be given (`WordEdges`: the characters besides word characters that may
// not stand before or after a word). A word may carry a text that must not
// follow it, as a pattern's (?!text) right after the word: "release" unless
// followed by " notes". The words and the text are compared byte for byte
// (callers lower both). A list of a few dozen words costs nothing to set up
// and one pass over the text to search.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// The characters, besides word characters, that may not come right before a
// listed word or right after it (ASCII only).
struct WordEdges {
    std::string_view not_before = ".-";
    std::string_view not_after = "-";
};

// A word of a list, and a text that must not follow it (none when empty).
struct ListedWord {
    std::string_view word;
    std::string_view unless_followed_by = {};
};

class WordList {
public:
    explicit WordList(std::span<const std::string_view> words, WordEdges edges = {});
    explicit WordList(std::span<const ListedWord> words, WordEdges edges = {});

    // The first whole word at or after `from`: where it starts and ends.
    std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text, std::size_t from = 0) const;
    bool appears_in(std::string_view text) const { return find(text).has_value(); }
    // The end of the word that starts exactly at `at`, if one does.
    std::optional<std::size_t> match_at(std::string_view text, std::size_t at) const;
    // The words found, left to right, none overlapping.
    std::vector<std::string_view> found_in(std::string_view text) const;
    // `text` with each word found replaced by `replacement`.
    std::string replaced_in(std::string_view text, std::string_view replacement) const;

private:
    void add(ListedWord word);
    void sort();
    bool starts_here(std::string_view text, std::size_t at) const;
    bool ends_here(std::string_view text, std::size_t at) const;

    // By first byte, longest first within one first byte, the list's order among equals.
    std::vector<ListedWord> words_;
    // For each byte, the words that start with it: [first, end) in words_.
    std::array<std::pair<std::uint16_t, std::uint16_t>, 256> by_first_byte_{};
    std::array<bool, 128> not_before_{};    // the edges' characters
    std::array<bool, 128> not_after_{};
};

// The end of `phrase` when the text at `at` reads as it without regard to
// case, as a pattern's IGNORECASE compares (support::caseless_key, character
// by character); nothing otherwise.
std::optional<std::size_t> caseless_phrase_at(std::string_view text, std::size_t at, std::string_view phrase);

}  // namespace support
