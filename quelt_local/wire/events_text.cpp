// Text steps that the prompt readers share: clauses, the words of a short
// prompt and bounded views of the text around a match.
#include <algorithm>

#include "quelt_local/wire/events.h"
#include "quelt_local/wire/events_internal.h"
#include "support/text.h"

namespace quelt_local::events {

namespace {

// The clause breaks, matched without regard to case.
constinit const support::Regex CLAUSE{R"re([.!?;:\n]+|,\s+|\s+(?:and|then|also|but|so)\s+|\s+-+\s+)re",
                                      support::RegexFlags::IGNORECASE};

// The characters stripped from both ends of a word of a short prompt.
constexpr std::string_view WORD_PUNCTUATION = ".,!?;:'\"()[]";

// The start of the code point that ends at `end` (> 0) in valid UTF-8.
std::size_t previous_start(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

bool white_before(std::string_view text, std::size_t end, std::size_t& start) {
    start = previous_start(text, end);
    std::size_t position = start;
    return support::is_white_space(support::decode_utf8(text, position));
}

// `text` with each run of white space longer than three characters made its
// first character, a line feed when the run holds one, and its last
// character. The clause breaks split the shortened text into the same pieces,
// once white space is squeezed and empty pieces are dropped, and the search
// for them no longer rescans a long run from each of its characters.
std::string shortened_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        char32_t character = support::decode_utf8(text, position);
        if (!support::is_white_space(character)) {
            out.append(text.substr(start, position - start));
            continue;
        }
        std::size_t count = 1;
        bool line_feed = character == U'\n';
        std::size_t last_start = start;
        std::size_t end = position;
        while (end < text.size()) {
            std::size_t next = end;
            character = support::decode_utf8(text, next);
            if (!support::is_white_space(character)) break;
            line_feed = line_feed || character == U'\n';
            last_start = end;
            end = next;
            ++count;
        }
        if (count <= 3) {
            out.append(text.substr(start, end - start));
        } else {
            out.append(text.substr(start, position - start));
            if (line_feed) out += '\n';
            out.append(text.substr(last_start, end - last_start));
        }
        position = end;
    }
    return out;
}

}  // namespace

namespace internal {

std::vector<std::string> split_clauses(std::string_view text) {
    const std::string valid = support::make_valid_utf8(text);
    try {
        return CLAUSE.split(shortened_runs(valid));
    } catch (const support::RegexLimitError&) {
        // Not expected of this pattern; a text that cannot be split is one clause.
        return {valid};
    }
}

bool found(const support::Regex& pattern, std::string_view text) {
    try {
        return pattern.search(text).has_value();
    } catch (const support::RegexLimitError&) {
        return false;
    }
}

bool matches_at_start(const support::Regex& pattern, std::string_view text) {
    try {
        return pattern.match(text).has_value();
    } catch (const support::RegexLimitError&) {
        return false;
    }
}

std::string clause_form(std::string_view piece) {
    return support::lower(support::join(support::split_white_space(piece), " "));
}

std::vector<std::string> stripped_words(std::string_view prompt, std::size_t limit) {
    std::vector<std::string> words;
    std::size_t position = 0;
    while (position < prompt.size() && words.size() <= limit) {
        // The next run of non-white-space characters; lower-casing never makes or
        // removes white space, so each run is lower-cased by itself.
        std::size_t start = position;
        std::size_t next = position;
        if (support::is_white_space(support::decode_utf8(prompt, next))) {
            position = next;
            continue;
        }
        std::size_t end = next;
        while (end < prompt.size()) {
            next = end;
            if (support::is_white_space(support::decode_utf8(prompt, next))) break;
            end = next;
        }
        position = end;
        const std::string word = support::lower(prompt.substr(start, end - start));
        const std::size_t first = word.find_first_not_of(WORD_PUNCTUATION);
        if (first == std::string::npos) continue;
        const std::size_t last = word.find_last_not_of(WORD_PUNCTUATION);
        words.push_back(word.substr(first, last - first + 1));
    }
    return words;
}

std::string_view last_words(std::string_view text, std::size_t count) {
    std::size_t position = text.size();
    std::size_t start = 0;
    // Trailing white space.
    while (position > 0 && white_before(text, position, start)) position = start;
    for (std::size_t run = 0; run < count && position > 0; ++run) {
        while (position > 0 && !white_before(text, position, start)) position = start;
        if (run + 1 < count) {
            while (position > 0 && white_before(text, position, start)) position = start;
        }
    }
    if (position == 0) return text;
    return text.substr(previous_start(text, position));
}

std::string_view first_word(std::string_view text) {
    std::size_t position = 0;
    bool in_word = false;
    while (position < text.size()) {
        std::size_t next = position;
        const bool white = support::is_white_space(support::decode_utf8(text, next));
        if (white && in_word) break;
        in_word = in_word || !white;
        position = next;
    }
    return text.substr(0, position);
}

}  // namespace internal

std::vector<const support::Regex*> patterns() {
    std::vector<const support::Regex*> out{&CLAUSE};
    internal::add_commit_patterns(out);
    internal::add_flag_patterns(out);
    internal::add_title_patterns(out);
    internal::add_turn_patterns(out);
    return out;
}

}  // namespace quelt_local::events
