#include "quelt_local/base/redact_scan.h"

#include <string>
#include <vector>

#include "quelt_local/base/redact.h"
#include "support/text.h"

namespace quelt_local::redact {

namespace {

constexpr std::size_t NOWHERE = std::string_view::npos;
// Stands for the missing character before the start of a text.
constexpr char32_t NO_CHARACTER = 0xFFFFFFFF;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

char32_t decode(std::string_view text, std::size_t& position) { return support::decode_utf8(text, position); }

// The character that ends at `position` (NO_CHARACTER at the start); `start`
// receives where it begins.
char32_t before(std::string_view text, std::size_t position, std::size_t* start = nullptr) {
    if (position == 0) return NO_CHARACTER;
    std::size_t back = position - 1;
    while (back > 0 && is_continuation(text[back])) --back;
    if (start != nullptr) *start = back;
    return decode(text, back);
}

// A character of \w: a letter or digit of any script (categories L and N) or "_".
bool is_word_character(char32_t c) {
    if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c) || c == U'_';
    return c != NO_CHARACTER && support::is_alnum(c);
}

// Whether `c` is the ASCII character `lower` without regard to case: its
// capital too, and for k, s and i the other letters that fold to them.
bool same_letter(char32_t c, char lower) {
    if (c == static_cast<unsigned char>(lower)) return true;
    if (lower < 'a' || lower > 'z') return false;
    if (c == static_cast<char32_t>(lower - 'a' + 'A')) return true;
    switch (lower) {
        case 'k': return c == 0x212A;                 // Kelvin sign
        case 's': return c == 0x017F;                 // long s
        case 'i': return c == 0x0130 || c == 0x0131;  // dotted capital I, dotless i
        default: return false;
    }
}

// Whether `word` (lower-case ASCII) stands at `position` without regard to
// case; `end` receives the offset after it.
bool caseless_at(std::string_view text, std::size_t position, std::string_view word, std::size_t& end) {
    for (char letter : word) {
        if (position >= text.size() || !same_letter(decode(text, position), letter)) return false;
    }
    end = position;
    return true;
}

// Whether the text before `end`, not reaching before `start`, ends with `word` without regard to case.
bool caseless_before(std::string_view text, std::size_t start, std::size_t end, std::string_view word) {
    for (auto letter = word.rbegin(); letter != word.rend(); ++letter) {
        if (end <= start) return false;
        std::size_t previous = end;
        if (!same_letter(before(text, end, &previous), *letter)) return false;
        end = previous;
    }
    return true;
}

bool is_white_space_at(std::string_view text, std::size_t position, std::size_t& next) {
    next = position;
    return position < text.size() && support::is_white_space(decode(text, next));
}

std::size_t skip_white_space(std::string_view text, std::size_t position) {
    std::size_t next = position;
    while (is_white_space_at(text, position, next)) position = next;
    return position;
}

std::size_t word_end(std::string_view text, std::size_t position) {
    while (position < text.size()) {
        std::size_t next = position;
        if (!is_word_character(decode(text, next))) break;
        position = next;
    }
    return position;
}

// ---- URL_CRED ---------------------------------------------------------------------

// [a-z] without regard to case.
bool is_scheme_letter(char32_t c) {
    return is_ascii_letter(c) || c == 0x017F || c == 0x212A || c == 0x0130 || c == 0x0131;
}
// [a-z0-9+.-] without regard to case.
bool is_scheme_character(char32_t c) {
    return is_scheme_letter(c) || is_ascii_digit(c) || c == U'+' || c == U'.' || c == U'-';
}

// Where the "@" that ends the user information beginning at `user` stands:
// "[^/\s:]+(?::[^/\s]*)?@" takes the last "@" after the password colon, else
// the last "@" of the user name. With `empty_user`, an empty user name counts
// when a password follows it ("redis://:password@host").
std::size_t user_information_end(std::string_view text, std::size_t user, bool empty_user) {
    std::size_t name_end = user;
    std::size_t last_in_name = NOWHERE;
    while (name_end < text.size()) {
        std::size_t next = name_end;
        const char32_t c = decode(text, next);
        if (c == U'/' || c == U':' || support::is_white_space(c)) break;
        if (c == U'@') last_in_name = name_end;
        name_end = next;
    }
    const bool password_follows = name_end < text.size() && text[name_end] == ':';
    if (name_end == user && !(empty_user && password_follows)) return NOWHERE;
    if (password_follows) {
        std::size_t last_in_password = NOWHERE;
        for (std::size_t position = name_end + 1; position < text.size();) {
            std::size_t next = position;
            const char32_t c = decode(text, next);
            if (c == U'/' || support::is_white_space(c)) break;
            if (c == U'@') last_in_password = position;
            position = next;
        }
        if (last_in_password != NOWHERE) return last_in_password;
    }
    return last_in_name != NOWHERE && last_in_name > user ? last_in_name : NOWHERE;
}

// ---- PAIR -----------------------------------------------------------------------------

// The secret words that fit inside one run of word characters.
constexpr std::string_view SECRET_WORDS[] = {"pass",   "pwd",       "secret",     "token",      "auth",
                                             "credential", "apikey", "api_key",   "accesskey", "access_key",
                                             "privatekey", "private_key"};
// The secret words joined by "-", which ends a run of word characters: the
// word that ends one run and the word that begins the next.
struct HyphenatedWord {
    std::string_view first;
    std::string_view second;
};
constexpr HyphenatedWord HYPHENATED_WORDS[] = {
    {"api", "key"}, {"access", "key"}, {"private", "key"}, {"client", "secret"}};

bool holds_secret_word(std::string_view text, std::size_t start, std::size_t end) {
    for (std::size_t position = start; position < end;) {
        std::size_t next = position;
        const char32_t c = decode(text, next);
        for (std::string_view word : SECRET_WORDS) {
            std::size_t word_end = 0;
            if (same_letter(c, word[0]) && caseless_at(text, position, word, word_end) && word_end <= end) return true;
        }
        position = next;
    }
    return false;
}

// The end of the key when the run [start, end) ends with the first half of a
// hyphenated secret word that goes on after the "-"; NOWHERE otherwise.
std::size_t hyphenated_key_end(std::string_view text, std::size_t start, std::size_t end) {
    if (end >= text.size() || text[end] != '-') return NOWHERE;
    for (const HyphenatedWord& word : HYPHENATED_WORDS) {
        std::size_t second_end = 0;
        if (caseless_before(text, start, end, word.first) && caseless_at(text, end + 1, word.second, second_end)) {
            return word_end(text, second_end);
        }
    }
    return NOWHERE;
}

bool ends_pair_value(char32_t c) {
    switch (c) {
        case U'&': case U';': case U',': case U'\'': case U'"': case U'<': case U'>':
            return true;
        default:
            return support::is_white_space(c);
    }
}

// The value "[^\s&;,'\"<>]{3,}" at `position`: its end, or NOWHERE when it is shorter.
std::size_t pair_value_end(std::string_view text, std::size_t position) {
    std::size_t length = 0;
    while (position < text.size()) {
        std::size_t next = position;
        if (ends_pair_value(decode(text, next))) break;
        position = next;
        ++length;
    }
    return length >= 3 ? position : NOWHERE;
}

// The separator "\s*=\s*", "%3D" or ":\s+" at `position` and the value after
// it; fills groups 2 and 3 of `found`.
bool separator_and_value(std::string_view text, std::size_t position, Found& found) {
    std::size_t value = NOWHERE;
    const std::size_t equals = skip_white_space(text, position);
    if (equals < text.size() && text[equals] == '=') {
        value = skip_white_space(text, equals + 1);
    } else if (text.substr(position, 2) == "%3" && position + 2 < text.size() &&
               (text[position + 2] == 'D' || text[position + 2] == 'd')) {
        value = position + 3;
    } else if (position < text.size() && text[position] == ':') {
        value = skip_white_space(text, position + 1);
        if (value == position + 1) return false;
    } else {
        return false;
    }
    const std::size_t end = pair_value_end(text, value);
    if (end == NOWHERE) return false;
    found.groups[1] = {position, value};
    found.groups[2] = {value, end};
    found.whole.end = end;
    return true;
}

// ---- Private-key blocks ------------------------------------------------------------------

// After "-----BEGIN " or "-----END " at `position`: "[A-Z ]*PRIVATE KEY-----".
// Gives the end of the marker, or NOWHERE.
std::size_t private_key_marker_end(std::string_view text, std::size_t position) {
    constexpr std::string_view TAIL = "PRIVATE KEY";
    std::size_t end = position;
    while (end < text.size() && ((text[end] >= 'A' && text[end] <= 'Z') || text[end] == ' ')) ++end;
    if (end - position < TAIL.size() || text.substr(end - TAIL.size(), TAIL.size()) != TAIL) return NOWHERE;
    return text.substr(end, 5) == "-----" ? end + 5 : NOWHERE;
}

// ---- Issuer tokens ----------------------------------------------------------------------

constexpr std::array<bool, 256> issuer_first_bytes() {
    std::array<bool, 256> first{};
    for (const IssuerPrefix& row : ISSUER_PREFIXES) first[static_cast<unsigned char>(row.prefix[0])] = true;
    return first;
}
constexpr std::array<bool, 256> ISSUER_FIRST_BYTES = issuer_first_bytes();

bool is_ascii_alnum_byte(char byte) {
    return is_ascii_letter(static_cast<unsigned char>(byte)) || is_ascii_digit(static_cast<unsigned char>(byte));
}

// ---- Name-like segments --------------------------------------------------------------------

enum class NameClass { upper, lower, digit };

}  // namespace

namespace {

std::optional<Found> url_credential(std::string_view text, std::size_t from, bool empty_user) {
    for (std::size_t search = from;;) {
        const std::size_t colon = text.find("://", search);
        if (colon == NOWHERE) return std::nullopt;
        search = colon + 1;
        std::size_t run = colon;
        for (std::size_t previous = run; run > from && is_scheme_character(before(text, run, &previous));) run = previous;
        // The leftmost scheme start of the run: a letter at a word boundary.
        std::size_t scheme = NOWHERE;
        bool after_word = is_word_character(before(text, run));
        for (std::size_t position = run; position < colon;) {
            std::size_t next = position;
            const char32_t c = decode(text, next);
            if (!after_word && is_scheme_letter(c)) {
                scheme = position;
                break;
            }
            after_word = is_word_character(c);
            position = next;
        }
        if (scheme == NOWHERE) continue;
        const std::size_t user = colon + 3;
        const std::size_t at = user_information_end(text, user, empty_user);
        if (at == NOWHERE) continue;
        Found found;
        found.whole = {scheme, at + 1};
        found.groups[0] = {scheme, user};
        found.groups[1] = {user, at};
        return found;
    }
}

}  // namespace

std::optional<Found> find_url_credential(std::string_view text, std::size_t from) {
    return url_credential(text, from, false);
}

std::optional<Found> find_url_credential_of_any_user(std::string_view text, std::size_t from) {
    return url_credential(text, from, true);
}

std::optional<Found> find_pair(std::string_view text, std::size_t from) {
    bool after_word = is_word_character(before(text, from));
    for (std::size_t position = from; position < text.size();) {
        std::size_t next = position;
        const bool word = is_word_character(decode(text, next));
        if (!word || after_word) {
            after_word = word;
            position = next;
            continue;
        }
        // A word begins here. Its key runs to the end of its word characters,
        // or past a "-" inside a hyphenated secret word.
        const std::size_t end = word_end(text, position);
        Found found;
        found.whole.start = position;
        // The separator first: it looks at a few characters, the secret words at the whole key.
        if (separator_and_value(text, end, found) && holds_secret_word(text, position, end)) {
            found.groups[0] = {position, end};
            return found;
        }
        const std::size_t hyphenated_end = hyphenated_key_end(text, position, end);
        if (hyphenated_end != NOWHERE && separator_and_value(text, hyphenated_end, found)) {
            found.groups[0] = {position, hyphenated_end};
            return found;
        }
        position = end;
        after_word = true;
    }
    return std::nullopt;
}

std::optional<Found> find_private_key_block(std::string_view text, std::size_t from) {
    constexpr std::string_view BEGIN = "-----BEGIN ";
    constexpr std::string_view END = "-----END ";
    // Without an end line the block runs to the end, but for one final line break.
    const std::size_t text_end = !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
    for (std::size_t begin = text.find(BEGIN, from); begin != NOWHERE; begin = text.find(BEGIN, begin + 1)) {
        const std::size_t body = private_key_marker_end(text, begin + BEGIN.size());
        if (body == NOWHERE) continue;
        Found found;
        found.whole = {begin, text_end};
        for (std::size_t end = text.find(END, body); end != NOWHERE && end <= text_end; end = text.find(END, end + 1)) {
            const std::size_t marker_end = private_key_marker_end(text, end + END.size());
            if (marker_end != NOWHERE) {
                found.whole.end = marker_end;
                break;
            }
        }
        return found;
    }
    return std::nullopt;
}

std::optional<Found> find_issuer_token(std::string_view text, std::size_t from) {
    for (std::size_t start = from; start < text.size(); ++start) {
        if (!ISSUER_FIRST_BYTES[static_cast<unsigned char>(text[start])]) continue;
        if (start > 0 && is_ascii_alnum_byte(text[start - 1])) continue;
        for (const IssuerPrefix& row : ISSUER_PREFIXES) {
            if (!text.substr(start).starts_with(row.prefix)) continue;
            const std::size_t body = start + row.prefix.size();
            std::size_t end = body;
            while (end < text.size() && row.body.contains(text[end])) ++end;
            if (end - body >= row.least_body) return Found{{start, end}, {}};
        }
    }
    return std::nullopt;
}

bool is_word(std::string_view segment) {
    const auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
    std::size_t position = 0;
    if (position < segment.size() && segment[position] >= 'A' && segment[position] <= 'Z') ++position;
    const std::size_t letters = position;
    while (position < segment.size() && is_lower(segment[position])) ++position;
    if (position - letters < 2) return false;
    while (position < segment.size()) {
        if (segment[position] != '-' && segment[position] != '_') return false;
        const std::size_t part = ++position;
        while (position < segment.size() && (is_lower(segment[position]) || is_ascii_digit(segment[position]))) {
            ++position;
        }
        if (position == part) return false;
    }
    return true;
}

bool is_name(std::string_view segment) {
    // Cut into chunks at the joining characters; each chunk is a row of pieces
    // without joins, and no chunk may be empty.
    std::vector<std::pair<NameClass, std::size_t>> runs;  // the character runs of one chunk
    const auto chunk_is_pieces = [&runs]() {
        if (runs.empty()) return false;
        for (std::size_t index = 0; index < runs.size(); ++index) {
            const auto [kind, length] = runs[index];
            if (kind == NameClass::digit) continue;  // any run of digits is pieces of one to four
            if (kind == NameClass::lower) {
                if (length < 3) return false;
                continue;
            }
            // Capitals: alone they need three; before lower-case letters the
            // last of them may begin a capitalised word.
            if (index + 1 < runs.size() && runs[index + 1].first == NameClass::lower) {
                const std::size_t lower = runs[index + 1].second;
                const bool capitalised = lower >= 2 && (length == 1 || length >= 4);
                if (!capitalised && !(length >= 3 && lower >= 3)) return false;
                ++index;
                continue;
            }
            if (length < 3) return false;
        }
        return true;
    };
    for (std::size_t position = 0; position < segment.size();) {
        const char32_t c = decode(segment, position);
        if (c == U'-' || c == U'_' || c == U'.') {
            if (!chunk_is_pieces()) return false;
            runs.clear();
            continue;
        }
        NameClass kind;
        if (c >= U'A' && c <= U'Z') {
            kind = NameClass::upper;
        } else if (c >= U'a' && c <= U'z') {
            kind = NameClass::lower;
        } else if (support::is_decimal(c)) {
            kind = NameClass::digit;
        } else {
            return false;
        }
        if (!runs.empty() && runs.back().first == kind) {
            ++runs.back().second;
        } else {
            runs.emplace_back(kind, 1);
        }
    }
    return chunk_is_pieces();
}

}  // namespace quelt_local::redact
