#pragma once
// Shell file patterns ("*", "?", "[set]", "[!set]") read the way Python's
// fnmatch reads them, without its case rules: the comparison is exact, code
// point by code point; callers fold case first where they want it ignored.
//
//   - "*" matches any run of characters, none included, line breaks and "/"
//     included; several "*" in a row act as one;
//   - "?" matches exactly one character;
//   - "[" opens a set of one character: "[!" negates it; a "]" directly after
//     "[" or "[!" is a member; the set ends at the next "]"; two members joined
//     by "-" are a range by code point, and a range whose start lies above its
//     end is dropped; a "-" at either end of the set is a member; a set left
//     without members matches nothing, a negated one any character; a "[" with
//     no later "]" is an ordinary character;
//   - every other character stands for itself: there is no escape character.
// A match covers the whole text. Matching costs at most pattern × text steps.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// True when `text` holds "*", "?" or "[" (a pattern rather than a plain name).
bool has_wildcard(std::string_view text);

class Wildcard {
public:
    // How "[" reads: as the opening of a set, or as an ordinary character (for
    // globs that know only "*" and "?").
    enum class Brackets { SETS, LITERAL };

    explicit Wildcard(std::string_view pattern, Brackets brackets = Brackets::SETS);

    // Whether the whole of `text` matches the pattern.
    bool matches(std::string_view text) const;
    bool matches(std::u32string_view text) const;

    // For each length from none to the whole rest of `text` after `from`,
    // whether the characters of that length there match the whole pattern.
    // Costs at most pattern × rest steps.
    std::vector<bool> matching_lengths(std::u32string_view text, std::size_t from = 0) const;

    // The same pattern read from its end: it matches a text read backwards
    // exactly when the pattern matches the text.
    Wildcard reversed() const;

    // The number of pieces of the pattern ("*", "?", a set, a character):
    // what one step of matching a character costs at most.
    std::size_t size() const { return tokens_.size(); }

private:
    Wildcard() = default;

    struct Token {
        enum Kind { LITERAL, ANY, STAR, SET };
        Kind kind = LITERAL;
        char32_t character = 0;
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // members of a SET, each a range

        bool accepts(char32_t code_point) const;
    };

    std::vector<Token> tokens_;
};

}  // namespace support
