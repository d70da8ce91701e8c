/*
 * Finds listed words in UTF-8 text by narrowing the list to the words that share a position's
 * first byte, then testing those. Construction fills the edge tables and words_, and sort() then
 * orders the words and stores positions into words_ in by_first_byte_, so words_ must not change
 * afterwards. Searches go through find, which asks match_at at one byte after another; found_in
 * and replaced_in repeat find from the end of the last hit. The list keeps string views, so the
 * characters behind the words must outlive it. caseless_phrase_at uses none of this state.
 */
#include "support/word_list.h"

#include <algorithm>
#include <stdexcept>

#include "support/regex.h"
#include "support/text.h"

namespace support {
namespace {

bool is_word_character(char32_t code_point) { return code_point == U'_' || is_alnum(code_point); }

// The code point that ends just before byte `end` (a character boundary).
char32_t code_point_before(std::string_view text, std::size_t end) {
    // Steps back over continuation bytes (10xxxxxx): for "é" (C3 A9) with end 2, start goes from 1
    // to 0. `end` must be at least 1, or the subtraction wraps; starts_here returns before calling
    // with 0.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    return decode_utf8(text, start);
}

void set_edges(std::array<bool, 128>& table, std::string_view characters) {
    for (char c : characters) {
        if (static_cast<unsigned char>(c) < 128) table[static_cast<unsigned char>(c)] = true;
    }
}

}  // namespace

WordList::WordList(std::span<const std::string_view> words, WordEdges edges) {
    set_edges(not_before_, edges.not_before);
    set_edges(not_after_, edges.not_after);
    words_.reserve(words.size());
    for (std::string_view word : words) add({word});
    sort();
}

WordList::WordList(std::span<const ListedWord> words, WordEdges edges) {
    set_edges(not_before_, edges.not_before);
    set_edges(not_after_, edges.not_after);
    words_.reserve(words.size());
    for (const ListedWord& word : words) add(word);
    sort();
}

void WordList::add(ListedWord word) {
    // sort() reads front() of each word, which is undefined for an empty view, so empty words
    // never get in.
    if (!word.word.empty()) words_.push_back(word);
}

// By first byte, then longest first. Two words that both match at one place
// are one the other's start, so bytes order them as characters would.
void WordList::sort() {
    std::stable_sort(words_.begin(), words_.end(), [](const ListedWord& left, const ListedWord& right) {
        const auto left_first = static_cast<unsigned char>(left.word.front());
        const auto right_first = static_cast<unsigned char>(right.word.front());
        if (left_first != right_first) return left_first < right_first;
        return left.word.size() > right.word.size();
    });
    // The exclusive end of a range can equal the size of the list, so that size must fit in a
    // uint16_t too.
    if (words_.size() > UINT16_MAX) throw std::length_error("a word list holds at most 65,535 words");
    for (std::size_t index = 0; index < words_.size(); ++index) {
        auto& range = by_first_byte_[static_cast<unsigned char>(words_[index].word.front())];
        // An empty range is opened by its first word; later words only move its end. "in", "a",
        // "inbox" sort to "a", "inbox", "in", which gives [0, 1) for 'a' and [1, 3) for 'i'.
        if (range.first == range.second) range.first = static_cast<std::uint16_t>(index);
        range.second = static_cast<std::uint16_t>(index + 1);
    }
}

bool WordList::starts_here(std::string_view text, std::size_t at) const {
    if (at == 0) return true;
    const char32_t before = code_point_before(text, at);
    return !(before < 128 && not_before_[before]) && !is_word_character(before);
}

bool WordList::ends_here(std::string_view text, std::size_t at) const {
    if (at == text.size()) return true;
    std::size_t position = at;
    const char32_t after = decode_utf8(text, position);
    return !(after < 128 && not_after_[after]) && !is_word_character(after);
}

std::optional<std::pair<std::size_t, std::size_t>> WordList::find(std::string_view text, std::size_t from) const {
    for (std::size_t at = from; at < text.size(); ++at) {
        // Only where a word of the list may start (a first byte is never a continuation byte).
        if (const std::optional<std::size_t> end = match_at(text, at)) return std::pair{at, *end};
    }
    return std::nullopt;
}

std::optional<std::size_t> WordList::match_at(std::string_view text, std::size_t at) const {
    if (at >= text.size()) return std::nullopt;
    const auto [first, end] = by_first_byte_[static_cast<unsigned char>(text[at])];
    if (first == end || !starts_here(text, at)) return std::nullopt;
    const std::string_view rest = text.substr(at);
    for (std::size_t index = first; index < end; ++index) {
        const ListedWord& listed = words_[index];
        const std::string_view word = listed.word;
        // A longer word that fails its closing edge leaves the shorter ones to try: with "in box"
        // and "in" listed, "in boxes" fails the first at 'e' and matches "in".
        if (!rest.starts_with(word) || !ends_here(text, at + word.size())) continue;
        if (!listed.unless_followed_by.empty() && rest.substr(word.size()).starts_with(listed.unless_followed_by))
            continue;
        return at + word.size();
    }
    return std::nullopt;
}

std::vector<std::string_view> WordList::found_in(std::string_view text) const {
    std::vector<std::string_view> found;
    std::size_t from = 0;
    while (std::optional<std::pair<std::size_t, std::size_t>> hit = find(text, from)) {
        found.push_back(text.substr(hit->first, hit->second - hit->first));
        // Listed words are never empty, so each hit ends past its start and the loop moves on.
        from = hit->second;
    }
    return found;
}

std::string WordList::replaced_in(std::string_view text, std::string_view replacement) const {
    std::string out;
    std::size_t copied = 0;
    while (std::optional<std::pair<std::size_t, std::size_t>> hit = find(text, copied)) {
        out.append(text.substr(copied, hit->first - copied));
        out.append(replacement);
        copied = hit->second;
    }
    out.append(text.substr(copied));
    return out;
}

std::optional<std::size_t> caseless_phrase_at(std::string_view text, std::size_t at, std::string_view phrase) {
    std::size_t position = at;
    std::size_t in_phrase = 0;
    while (in_phrase < phrase.size()) {
        if (position >= text.size()) return std::nullopt;
        const char32_t wanted = decode_utf8(phrase, in_phrase);
        const char32_t found = decode_utf8(text, position);
        // Characters with equal keys may differ in byte length, so both strings are decoded with
        // their own positions and the end returned need not be at + phrase.size().
        if (found != wanted && caseless_key(found) != caseless_key(wanted)) return std::nullopt;
    }
    return position;
}

}  // namespace support
