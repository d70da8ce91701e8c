/*
 * Compiles a shell pattern into a list of tokens and matches texts against it, code point by code
 * point. The constructor does all the parsing; afterwards the matching methods only read the
 * tokens. matches answers for a whole text by retrying from the last "*", while matching_lengths
 * follows all possible positions in the pattern at once, to answer for every length in one pass.
 */
#include "support/wildcard.h"

#include <algorithm>
#include <optional>

#include "support/text.h"

namespace support {

bool has_wildcard(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

Wildcard::Wildcard(std::string_view pattern_text, Brackets brackets) {
    const std::u32string pattern = to_code_points(pattern_text);
    const std::size_t size = pattern.size();
    std::size_t index = 0;
    while (index < size) {
        const char32_t character = pattern[index++];
        Token token;
        if (character == U'*') {
            // A second "*" in a row would add nothing but work, so it is dropped.
            if (!tokens_.empty() && tokens_.back().kind == Token::STAR) continue;
            token.kind = Token::STAR;
        } else if (character == U'?') {
            token.kind = Token::ANY;
        } else if (character == U'[' && brackets == Brackets::SETS) {
            // The closing "]": a "]" right after "[" or "[!" is a member, not the end.
            std::size_t end = index;
            if (end < size && pattern[end] == U'!') ++end;
            if (end < size && pattern[end] == U']') ++end;
            while (end < size && pattern[end] != U']') ++end;
            if (end >= size) {
                // The index still stands right after the "[", so the rest is read as ordinary
                // pattern: "[*" becomes a literal "[" followed by a "*".
                token.character = U'[';
                tokens_.push_back(std::move(token));
                continue;
            }
            token.kind = Token::SET;
            std::size_t position = index;
            if (pattern[position] == U'!') {
                token.negated = true;
                ++position;
            }
            while (position < end) {
                // A range needs both its ends inside the set. In "[a-]" the "-" is the last
                // member, so "a" and "-" are added singly.
                if (position + 2 < end && pattern[position + 1] == U'-') {
                    token.ranges.emplace_back(pattern[position], pattern[position + 2]);  // inverted: no member
                    position += 3;
                } else {
                    token.ranges.emplace_back(pattern[position], pattern[position]);
                    ++position;
                }
            }
            index = end + 1;
        } else {
            token.character = character;
        }
        tokens_.push_back(std::move(token));
    }
}

bool Wildcard::Token::accepts(char32_t code_point) const {
    switch (kind) {
        case LITERAL:
            return character == code_point;
        case ANY:
            return true;
        case SET: {
            bool member = false;
            for (const auto& [low, high] : ranges) {
                if (low <= code_point && code_point <= high) {
                    member = true;
                    break;
                }
            }
            // With no matching range, `member` is false, so a plain set refuses the character and
            // a negated one accepts it.
            return member != negated;
        }
        // Both matchers deal with "*" before they ask accepts, as it may take any number of
        // characters.
        case STAR:
            break;
    }
    return false;
}

// The converted text is a temporary that lives until the call returns, long enough for the view of
// it.
bool Wildcard::matches(std::string_view text) const { return matches(std::u32string_view(to_code_points(text))); }

bool Wildcard::matches(std::u32string_view text) const {
    // Every token but "*" takes exactly one character, so on a mismatch it is
    // enough to let the last "*" take one more character and go on from there.
    std::size_t at = 0;
    std::size_t token = 0;
    std::optional<std::size_t> star;
    std::size_t star_at = 0;
    while (at < text.size()) {
        if (token < tokens_.size() && tokens_[token].kind == Token::STAR) {
            // The "*" takes nothing at first; its place and the text position are kept for a
            // retry.
            star = token++;
            star_at = at;
        } else if (token < tokens_.size() && tokens_[token].accepts(text[at])) {
            ++token;
            ++at;
        } else if (star) {
            // For "*ab" on "aab", "b" fails at the second "a". The "*" then takes the first "a",
            // and "ab" matches from position 1.
            token = *star + 1;
            at = ++star_at;
        } else {
            return false;
        }
    }
    while (token < tokens_.size() && tokens_[token].kind == Token::STAR) ++token;
    return token == tokens_.size();
}

std::vector<bool> Wildcard::matching_lengths(std::u32string_view text, std::size_t from) const {
    // A start beyond the end counts as an empty rest, so the result still has its entry for length
    // 0.
    const std::size_t rest = from < text.size() ? text.size() - from : 0;
    std::vector<bool> lengths(rest + 1, false);
    // The pieces the match may stand at, a "*" letting the next one start too.
    const std::size_t count = tokens_.size();
    // An active entry i means that the first i tokens can match the characters read so far; entry
    // `count` stands for the whole pattern.
    std::vector<bool> active(count + 1, false);
    std::vector<bool> next(count + 1, false);
    const auto close = [this, count](std::vector<bool>& states) {
        // One pass from left to right is enough, because a mark set at token + 1 is seen when the
        // loop gets there.
        for (std::size_t token = 0; token < count; ++token) {
            if (states[token] && tokens_[token].kind == Token::STAR) states[token + 1] = true;
        }
    };
    active[0] = true;
    close(active);
    lengths[0] = active[count];
    for (std::size_t length = 1; length <= rest; ++length) {
        const char32_t character = text[from + length - 1];
        std::fill(next.begin(), next.end(), false);
        bool any = false;
        for (std::size_t token = 0; token < count; ++token) {
            if (!active[token]) continue;
            if (tokens_[token].kind == Token::STAR) {
                // A "*" stays active to take further characters; close has already marked the
                // token after it.
                next[token] = true;
                any = true;
            } else if (tokens_[token].accepts(character)) {
                next[token + 1] = true;
                any = true;
            }
        }
        // No token can go on, so all longer lengths keep their false: "a?" on "abc" gives false,
        // false, true, false.
        if (!any) break;
        close(next);
        active.swap(next);
        lengths[length] = active[count];
    }
    return lengths;
}

// Turning the order of the tokens is enough, since each set, with its ranges, still takes a single
// character: "*.txt" becomes "txt.*".
Wildcard Wildcard::reversed() const {
    Wildcard backwards;
    backwards.tokens_.assign(tokens_.rbegin(), tokens_.rend());
    return backwards;
}

}  // namespace support
