// Python-dialect regular expressions over PCRE2. See regex.h for the rules.

#include "support/regex.h"

#include <pcre2.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <mutex>

#include "support/deadline.h"
#include "support/text.h"

namespace support {

namespace regex_detail {

// A pattern compiled twice over: `code` has one callout, at the start of its
// first branch, which PCRE2 calls once at each start position of a search;
// `counted`, compiled only when a search needs it, has a callout before every
// pattern item, to count the steps of a search one by one.
struct Compiled {
    pcre2_code* code = nullptr;
    std::size_t group_count = 0;
    std::vector<std::pair<std::string, std::size_t>> names;
    mutable std::once_flag counted_once;
    mutable pcre2_code* counted = nullptr;

    Compiled() = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    ~Compiled() {
        pcre2_code_free(code);
        pcre2_code_free(counted);
    }

    std::optional<std::size_t> find_name(std::string_view name) const {
        for (const auto& [group_name, number] : names) {
            if (group_name == name) return number;
        }
        return std::nullopt;
    }
};

}  // namespace regex_detail

namespace {

using regex_detail::Compiled;

// ---- Translation from Python's dialect ----------------------------------------------------

// Python's white space (str.isspace) as class items.
constexpr std::string_view SPACE_ITEMS =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
    "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";
// Its complement, as class items (for \S inside a class).
constexpr std::string_view NON_SPACE_ITEMS =
    "\\x{0}-\\x{8}\\x{e}-\\x{1b}\\x{21}-\\x{84}\\x{86}-\\x{9f}\\x{a1}-\\x{167f}\\x{1681}-\\x{1fff}"
    "\\x{200b}-\\x{2027}\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}\\x{2060}-\\x{2fff}\\x{3001}-\\x{10ffff}";

// Case equivalences Python's IGNORECASE makes and PCRE2's caseless matching
// does not (PCRE2 keeps the Turkish dotted and dotless i apart).
constexpr std::array<std::u32string_view, 4> EXTRA_CASE_SETS = {
    U"Ii\u0130\u0131", U"\u0390\u1FD3", U"\u03B0\u1FE3", U"\uFB05\uFB06"};

std::u32string_view extra_case_set(char32_t code_point) {
    for (std::u32string_view set : EXTRA_CASE_SETS) {
        if (set.find(code_point) != std::u32string_view::npos) return set;
    }
    return {};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_python_blank(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
// Blanks PCRE2 skips in extended mode that Python's verbose mode keeps.
bool is_extended_only_blank(char32_t c) {
    return c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029;
}

// Decodes the UTF-8 sequence at `at`; a malformed byte stands for itself (the
// compiler then reports the pattern as invalid UTF-8).
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t expected = 1;
    char32_t value = lead;
    if ((lead & 0xE0) == 0xC0) {
        expected = 2;
        value = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        expected = 3;
        value = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        expected = 4;
        value = lead & 0x07u;
    }
    if (expected == 1 || at + expected > text.size()) {
        length = 1;
        return lead;
    }
    for (std::size_t index = 1; index < expected; ++index) {
        const auto next = static_cast<unsigned char>(text[at + index]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    length = expected;
    return value;
}

std::string hex_escape(char32_t code_point) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x{%x}", static_cast<unsigned>(code_point));
    return buffer;
}

struct Translation {
    std::string text;
    std::vector<std::uint32_t> origin;  // for each byte of text, its offset in the pattern
    bool ascii = false;
};

// Rewrites a Python pattern into PCRE2's dialect in one pass (see regex.h).
class Translator {
public:
    Translator(std::string_view pattern, RegexFlags flags) : pattern_(pattern) {
        mode_.verbose = has_flag(flags, RegexFlags::VERBOSE);
        mode_.caseless = has_flag(flags, RegexFlags::IGNORECASE);
        result_.ascii = has_flag(flags, RegexFlags::ASCII);
        result_.text.reserve(pattern.size() + 16);
        result_.origin.reserve(pattern.size() + 16);
    }

    Translation run() {
        while (at_ < pattern_.size()) {
            const char c = pattern_[at_];
            if (c == '(') {
                group_opening();
                continue;
            }
            if (mode_.verbose && c == '#') {
                const std::size_t end = pattern_.find('\n', at_);
                copy((end == std::string_view::npos ? pattern_.size() : end + 1) - at_);
                continue;
            }
            if (mode_.verbose && is_python_blank(static_cast<unsigned char>(c))) {
                copy(1);
                continue;
            }
            seen_content_ = true;
            if (c == '\\') {
                escape_outside_class();
            } else if (c == '[') {
                character_class();
            } else if (c == ')') {
                if (!mode_stack_.empty()) {
                    mode_ = mode_stack_.back();
                    mode_stack_.pop_back();
                }
                copy(1);
            } else if (c == '{') {
                brace();
            } else {
                std::size_t length = 1;
                const char32_t code_point = decode_at(pattern_, at_, length);
                if (mode_.verbose && is_extended_only_blank(code_point)) {
                    emit(hex_escape(code_point), at_);
                    at_ += length;
                } else {
                    literal(code_point, length, false);
                }
            }
        }
        return std::move(result_);
    }

private:
    struct Mode {
        bool verbose = false;
        bool caseless = false;
    };

    [[noreturn]] void fail(const std::string& reason, std::size_t offset) const {
        throw RegexCompileError(reason, std::string(pattern_), offset);
    }

    void emit(std::string_view text, std::size_t origin) {
        result_.text += text;
        result_.origin.insert(result_.origin.end(), text.size(), static_cast<std::uint32_t>(origin));
    }
    void copy(std::size_t length) {
        length = std::min(length, pattern_.size() - at_);
        emit(pattern_.substr(at_, length), at_);
        at_ += length;
    }
    char peek(std::size_t ahead) const {
        return at_ + ahead < pattern_.size() ? pattern_[at_ + ahead] : '\0';
    }
    bool extra_case_active() const { return mode_.caseless && !result_.ascii; }

    // A literal character outside a class, `length` bytes of the pattern long
    // (its own text, or an escape written out as \x{...} when `as_hex`).
    void literal(char32_t code_point, std::size_t length, bool as_hex) {
        const std::u32string_view set = extra_case_active() ? extra_case_set(code_point) : std::u32string_view();
        if (!set.empty()) {
            emit("[", at_);
            for (char32_t member : set) emit(hex_escape(member), at_);
            emit("]", at_);
            at_ += length;
        } else if (as_hex) {
            emit(hex_escape(code_point), at_);
            at_ += length;
        } else {
            copy(length);
        }
    }

    // Reads exactly `digits` hex digits after the escape letter.
    char32_t fixed_hex(std::size_t digits) const {
        char32_t value = 0;
        for (std::size_t index = 0; index < digits; ++index) {
            const char c = peek(2 + index);
            if (!is_hex_digit(c)) {
                fail("incomplete escape " + std::string(pattern_.substr(at_, 2 + index)), at_);
            }
            value = value * 16 + static_cast<char32_t>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return value;
    }

    // Up to `most` octal digits from at_ + `from`; a value above 0o377 is refused.
    char32_t octal(std::size_t from, std::size_t most, std::size_t& length) const {
        char32_t value = 0;
        length = from;
        while (length < from + most && is_octal_digit(peek(length))) {
            value = value * 8 + static_cast<char32_t>(peek(length) - '0');
            ++length;
        }
        if (value > 0377) {
            fail("octal escape value " + std::string(pattern_.substr(at_, length)) + " outside of range 0-0o377", at_);
        }
        return value;
    }

    // Escapes that stand for one character, in and out of classes: the
    // character and the escape's length, or nothing for other escapes.
    std::optional<std::pair<char32_t, std::size_t>> character_escape(char letter) const {
        switch (letter) {
            case 'a': return std::pair<char32_t, std::size_t>{U'\a', 2};
            case 'f': return std::pair<char32_t, std::size_t>{U'\f', 2};
            case 'n': return std::pair<char32_t, std::size_t>{U'\n', 2};
            case 'r': return std::pair<char32_t, std::size_t>{U'\r', 2};
            case 't': return std::pair<char32_t, std::size_t>{U'\t', 2};
            case 'v': return std::pair<char32_t, std::size_t>{U'\v', 2};
            case 'x': return std::pair<char32_t, std::size_t>{fixed_hex(2), 4};
            case 'u': return std::pair<char32_t, std::size_t>{fixed_hex(4), 6};
            case 'U': {
                const char32_t value = fixed_hex(8);
                if (value > 0x10FFFF) fail("bad escape " + std::string(pattern_.substr(at_, 10)), at_);
                return std::pair<char32_t, std::size_t>{value, 10};
            }
            case 'N':
                fail("named character escapes (\\N{...}) are not supported", at_);
            default:
                return std::nullopt;
        }
    }

    void escape_outside_class() {
        if (at_ + 1 >= pattern_.size()) fail("bad escape (end of pattern)", at_);
        const char letter = pattern_[at_ + 1];
        if (const auto escaped = character_escape(letter)) {
            literal(escaped->first, escaped->second, true);
            return;
        }
        switch (letter) {
            case 'Z':
                emit("\\z", at_);
                at_ += 2;
                return;
            case 'B':  // Python's \B never matches an empty text
                emit("(?:(?!\\A\\z)\\B)", at_);
                at_ += 2;
                return;
            case 's':
            case 'S':
                if (result_.ascii) {
                    copy(2);
                } else {
                    emit(letter == 's' ? "[" : "[^", at_);
                    emit(SPACE_ITEMS, at_);
                    emit("]", at_);
                    at_ += 2;
                }
                return;
            case 'A': case 'b': case 'd': case 'D': case 'w': case 'W':
                copy(2);
                return;
            case '0': {  // "\0" and at most two more octal digits
                std::size_t length = 0;
                const char32_t value = octal(1, 3, length);
                literal(value, length, true);
                return;
            }
            default:
                break;
        }
        if (letter >= '1' && letter <= '9') {
            // Three octal digits make a character; otherwise one or two digits are a group reference.
            if (is_digit(peek(2))) {
                if (is_octal_digit(letter) && is_octal_digit(peek(2)) && is_octal_digit(peek(3))) {
                    std::size_t length = 0;
                    const char32_t value = octal(1, 3, length);
                    literal(value, length, true);
                    return;
                }
                emit("\\g{" + std::string(pattern_.substr(at_ + 1, 2)) + "}", at_);
                at_ += 3;
                return;
            }
            emit("\\g{" + std::string(1, letter) + "}", at_);
            at_ += 2;
            return;
        }
        if (is_ascii_letter(letter)) fail("bad escape \\" + std::string(1, letter), at_);
        std::size_t length = 1;
        const char32_t code_point = decode_at(pattern_, at_ + 1, length);
        if (extra_case_active() && !extra_case_set(code_point).empty()) {
            ++at_;
            literal(code_point, length, false);
        } else {
            copy(1 + length);
        }
    }

    // Inside a class: the code point of a literal item, or nothing for a class
    // escape such as \d or \s.
    std::optional<char32_t> escape_inside_class() {
        if (at_ + 1 >= pattern_.size()) fail("bad escape (end of pattern)", at_);
        const char letter = pattern_[at_ + 1];
        if (const auto escaped = character_escape(letter)) {
            emit(hex_escape(escaped->first), at_);
            at_ += escaped->second;
            return escaped->first;
        }
        switch (letter) {
            case 's':
            case 'S':
                if (result_.ascii) {
                    copy(2);
                } else {
                    emit(letter == 's' ? SPACE_ITEMS : NON_SPACE_ITEMS, at_);
                    at_ += 2;
                }
                return std::nullopt;
            case 'b':  // backspace
                emit("\\x{8}", at_);
                at_ += 2;
                return U'\b';
            case 'd': case 'D': case 'w': case 'W':
                copy(2);
                return std::nullopt;
            default:
                break;
        }
        if (is_octal_digit(letter)) {
            std::size_t length = 0;
            const char32_t value = octal(1, 3, length);
            emit(hex_escape(value), at_);
            at_ += length;
            return value;
        }
        if (is_digit(letter) || is_ascii_letter(letter)) fail("bad escape \\" + std::string(1, letter), at_);
        std::size_t length = 1;
        const char32_t code_point = decode_at(pattern_, at_ + 1, length);
        copy(1 + length);
        return code_point;
    }

    void character_class() {
        const std::size_t start = at_;
        copy(1);
        if (peek(0) == '^') copy(1);
        std::u32string extra;  // case partners PCRE2 would miss
        // The last literal item, while it may start a range (`has_previous`).
        char32_t previous = 0;
        bool has_previous = false;
        bool range = false;
        auto add_item = [&](char32_t code_point) {
            if (!extra_case_active()) return;
            const char32_t low = range && has_previous ? previous : code_point;
            for (std::u32string_view set : EXTRA_CASE_SETS) {
                if (std::any_of(set.begin(), set.end(), [&](char32_t m) { return m >= low && m <= code_point; })) {
                    extra += set;
                }
            }
        };
        if (peek(0) == ']') {  // a "]" first in the set is a literal
            emit("\\]", at_);
            ++at_;
            previous = U']';
            has_previous = true;
        }
        if (peek(0) == ':' || peek(0) == '.' || peek(0) == '=') {  // PCRE2 would read [:x:], [.x.], [=x=]
            std::string escaped = "\\";
            escaped += peek(0);
            emit(escaped, at_);
            previous = static_cast<char32_t>(peek(0));
            has_previous = true;
            ++at_;
        }
        while (true) {
            if (at_ >= pattern_.size()) fail("unterminated character set", start);
            const char c = pattern_[at_];
            if (c == ']') break;
            std::optional<char32_t> item;
            if (c == '\\') {
                item = escape_inside_class();
            } else if (c == '[') {
                emit("\\[", at_);
                ++at_;
                item = U'[';
            } else if (c == '-' && has_previous && !range && peek(1) != ']') {
                copy(1);
                range = true;
                continue;
            } else if (c == '-') {  // a literal hyphen, escaped so that items added below make no range
                emit("\\-", at_);
                ++at_;
                item = U'-';
            } else {
                std::size_t length = 1;
                item = decode_at(pattern_, at_, length);
                copy(length);
            }
            if (item) {
                add_item(*item);
                has_previous = !range;
                previous = *item;
            } else {
                has_previous = false;
            }
            range = false;
        }
        for (char32_t code_point : extra) emit(hex_escape(code_point), at_);
        copy(1);
    }

    // "{,n}" and "{,}" have an implicit minimum of 0 in Python.
    void brace() {
        if (peek(1) == ',') {
            std::size_t length = 2;
            while (is_digit(peek(length))) ++length;
            if (peek(length) == '}') {
                emit("{0,", at_);
                at_ += 2;
                copy(length - 1);
                return;
            }
        }
        copy(1);
    }

    // Copies through the first `terminator` (a group name and what encloses it).
    void copy_through(char terminator) {
        const std::size_t end = pattern_.find(terminator, at_);
        if (end == std::string_view::npos) fail(std::string("missing ") + terminator, at_);
        copy(end + 1 - at_);
    }

    void group_opening() {
        const std::size_t start = at_;
        if (peek(1) == '*') fail("nothing to repeat", start + 1);
        if (peek(1) == '?') {
            const char kind = peek(2);
            if (kind == '#') {
                if (pattern_.find(')', at_) == std::string_view::npos) fail("missing ), unterminated comment", start);
                copy_through(')');
                return;
            }
            if (flag_group()) return;
            seen_content_ = true;
            if (kind == 'P' && peek(3) == '=') {  // a back reference by name: no group opens
                copy_through(')');
                return;
            }
            mode_stack_.push_back(mode_);
            if ((kind == 'P' && peek(3) == '<') || (kind == '<' && peek(3) != '=' && peek(3) != '!')) {
                copy_through('>');
            } else if (kind == '(') {
                copy_through(')');
            } else {
                copy(1);
            }
            return;
        }
        seen_content_ = true;
        mode_stack_.push_back(mode_);
        copy(1);
    }

    // "(?flags)" or "(?flags-flags:"; true when the group was one of these.
    bool flag_group() {
        const std::size_t start = at_;
        std::size_t index = 2;
        std::string on;
        std::string off;
        bool negative = false;
        while (true) {
            const char c = peek(index);
            if (c == '-' && !negative) {
                negative = true;
            } else if (c == 'a' || c == 'i' || c == 'L' || c == 'm' || c == 's' || c == 'u' || c == 'x') {
                (negative ? off : on) += c;
            } else {
                break;
            }
            ++index;
        }
        const char terminator = peek(index);
        if (index == 2 || (terminator != ')' && terminator != ':')) return false;
        const bool scoped = terminator == ':';
        auto has = [](const std::string& letters, char letter) { return letters.find(letter) != std::string::npos; };
        if (has(on, 'L') || has(off, 'L')) fail("bad inline flag: cannot use 'L' flag with a str pattern", start);
        if (has(off, 'a') || has(off, 'u')) fail("bad inline flag: cannot turn off flags 'a', 'u' and 'L'", start);
        if (has(on, 'a')) {
            if (has(on, 'u')) fail("bad inline flag: flags 'a', 'u' and 'L' are incompatible", start);
            if (scoped) fail("the ASCII flag in a scoped group is not supported", start);
            if (seen_content_) fail("global flags not at the start of the expression", start);
            result_.ascii = true;
        }
        std::string kept_on;
        for (char c : on) {
            if (c != 'a' && c != 'u') kept_on += c;
        }
        if (scoped) {
            seen_content_ = true;
            mode_stack_.push_back(mode_);
        }
        if (has(on, 'x')) mode_.verbose = true;
        if (has(off, 'x')) mode_.verbose = false;
        if (has(on, 'i')) mode_.caseless = true;
        if (has(off, 'i')) mode_.caseless = false;
        if (!kept_on.empty() || !off.empty() || scoped) {
            std::string text = "(?" + kept_on;
            if (negative) text += "-" + off;
            text += terminator;
            emit(text, start);
        }
        at_ += index + 1;
        return true;
    }

    std::string_view pattern_;
    std::size_t at_ = 0;
    Mode mode_;
    bool seen_content_ = false;
    std::vector<Mode> mode_stack_;
    Translation result_;
};

// ---- PCRE2 plumbing ---------------------------------------------------------------------------

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

pcre2_compile_context* compile_context() {
    static pcre2_compile_context* const context = [] {
        pcre2_compile_context* made = pcre2_compile_context_create(nullptr);
        pcre2_set_newline(made, PCRE2_NEWLINE_LF);
        pcre2_set_bsr(made, PCRE2_BSR_UNICODE);
        return made;
    }();
    return context;
}

// ---- Work allowance ----------------------------------------------------------------------------
//
// An operation first runs on the pattern's plain form with PCRE2's match limit
// (which PCRE2 counts at each start position) set so low that the limit times
// the starts a search can try stays inside the operation's allowance: no
// pattern item is counted one by one, and the callout at the start of the
// pattern only looks at the deadline every so many starts. A search that
// needs more at one start than that limit goes on, from where it stood, on the
// counted form: every pattern item then calls `count_step`, which draws on the
// operation's allowance.

// Pattern items between two looks at the deadline.
constexpr std::uint32_t STEPS_PER_DEADLINE_LOOK = 1024;
// The most backtracking steps a start may take before a search turns to
// counting (however short its subject), so that the starts between two looks
// at the deadline are not long.
constexpr std::uint32_t PLAIN_START_LIMIT = 100'000;

struct Allowance {
    std::uint64_t remaining = 0;
    std::uint32_t until_deadline_look = STEPS_PER_DEADLINE_LOOK;
    // The plain run: its limit per start, and the starts between looks.
    std::uint32_t start_limit = 0;
    std::uint32_t starts_per_look = 1;
    std::uint32_t starts_until_look = 0;
    bool exhausted = false;
    bool overrun = false;
};

thread_local Allowance* current_allowance = nullptr;

int count_step(pcre2_callout_block*, void*) {
    Allowance* allowance = current_allowance;
    if (allowance == nullptr) return 0;
    if (allowance->remaining == 0) {
        allowance->exhausted = true;
        return PCRE2_ERROR_CALLOUT;
    }
    --allowance->remaining;
    if (--allowance->until_deadline_look == 0) {
        allowance->until_deadline_look = STEPS_PER_DEADLINE_LOOK;
        if (overrun_posted()) {
            allowance->overrun = true;
            return PCRE2_ERROR_CALLOUT;
        }
    }
    return 0;
}

// The callout at each start of a plain run.
int look_at_start(pcre2_callout_block*, void*) {
    Allowance* allowance = current_allowance;
    if (allowance == nullptr) return 0;
    if (allowance->starts_until_look == 0) {
        allowance->starts_until_look = allowance->starts_per_look;
        if (overrun_posted()) {
            allowance->overrun = true;
            return PCRE2_ERROR_CALLOUT;
        }
    }
    --allowance->starts_until_look;
    return 0;
}

// The allowance of one operation on `subject`, in force while it lives. An
// operation started inside another (a replacement that searches) has its own.
class OperationAllowance {
public:
    explicit OperationAllowance(std::string_view subject) : outer_(current_allowance) {
        const std::uint64_t size = subject.size();
        const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        own_.remaining = size > (most - REGEX_SEARCH_STEPS) / REGEX_STEPS_PER_BYTE
                             ? most
                             : REGEX_SEARCH_STEPS + size * REGEX_STEPS_PER_BYTE;
        // The searches of one operation try each start at most twice (once
        // more after an empty match): 2 * (size + 1) starts.
        const std::uint64_t per_start = own_.remaining / (2 * (size + 1));
        own_.start_limit = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(per_start, 1, PLAIN_START_LIMIT));
        own_.starts_per_look = std::max<std::uint32_t>(1, STEPS_PER_DEADLINE_LOOK * 4 / own_.start_limit);
        current_allowance = &own_;
    }
    ~OperationAllowance() { current_allowance = outer_; }
    OperationAllowance(const OperationAllowance&) = delete;
    OperationAllowance& operator=(const OperationAllowance&) = delete;

    std::uint32_t start_limit() const { return own_.start_limit; }

private:
    Allowance own_;
    Allowance* outer_;
};

// Raises what ended a match through a callout.
[[noreturn]] void raise_stopped_by_callout() {
    Allowance* allowance = current_allowance;
    if (allowance != nullptr && allowance->overrun) {
        checkpoint();  // throws BudgetExceeded while the overrun stands
    }
    throw RegexLimitError("regular expression step allowance exceeded");
}

enum class Run { ANCHORED, PLAIN, COUNTED };

pcre2_match_context* made_match_context(Run run) {
    pcre2_match_context* made = pcre2_match_context_create(nullptr);
    if (run == Run::PLAIN) pcre2_set_callout(made, look_at_start, nullptr);
    if (run == Run::COUNTED) pcre2_set_callout(made, count_step, nullptr);
    pcre2_set_match_limit(made, REGEX_MATCH_LIMIT);
    pcre2_set_depth_limit(made, REGEX_DEPTH_LIMIT);
    pcre2_set_heap_limit(made, REGEX_HEAP_LIMIT_KIB);
    return made;
}

// The limits of every match. A match anchored at one position (match,
// fullmatch) has one start, which the match limit bounds: it is not counted.
// The plain run's context is this thread's own, its match limit set for each
// operation.
pcre2_match_context* match_context(Run run) {
    static pcre2_match_context* const anchored = made_match_context(Run::ANCHORED);
    static pcre2_match_context* const counting = made_match_context(Run::COUNTED);
    if (run == Run::ANCHORED) return anchored;
    if (run == Run::COUNTED) return counting;
    struct Plain {
        pcre2_match_context* context = made_match_context(Run::PLAIN);
        ~Plain() { pcre2_match_context_free(context); }
    };
    thread_local const Plain plain;
    return plain.context;
}

Translation translate(std::string_view pattern, RegexFlags flags) {
    return Translator(pattern, flags).run();
}

// The callout the plain form starts with: PCRE2 calls it at each start of a
// search (it begins the first branch, which every start tries first) and
// passes over it in its start-up analysis (anchoring, first characters).
constexpr std::string_view START_CALLOUT = "(?C)";

// Compiles a translated pattern, its plain form (with the start callout) or
// its counted form (a callout before every item).
pcre2_code* compiled_form(const Translation& translation, std::string_view pattern, RegexFlags flags, bool counted) {
    std::uint32_t options = PCRE2_UTF | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
    if (counted) options |= PCRE2_AUTO_CALLOUT;
    if (!translation.ascii) options |= PCRE2_UCP;
    if (has_flag(flags, RegexFlags::IGNORECASE)) options |= PCRE2_CASELESS;
    if (has_flag(flags, RegexFlags::MULTILINE)) options |= PCRE2_MULTILINE;
    if (has_flag(flags, RegexFlags::DOTALL)) options |= PCRE2_DOTALL;
    if (has_flag(flags, RegexFlags::VERBOSE)) options |= PCRE2_EXTENDED;

    const std::string text = counted ? translation.text : std::string(START_CALLOUT) + translation.text;
    const std::size_t shift = counted ? 0 : START_CALLOUT.size();
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &error_code,
                                     &error_offset, compile_context());
    if (code == nullptr) {
        const std::size_t at = error_offset < shift ? 0 : error_offset - shift;
        const std::size_t offset = at < translation.origin.size() ? translation.origin[at] : pattern.size();
        throw RegexCompileError(pcre2_message(error_code), std::string(pattern), offset);
    }
    return code;
}

// The counted form of a compiled pattern, compiled on first need.
const pcre2_code* counted_form(const Compiled& compiled, std::string_view pattern, RegexFlags flags) {
    std::call_once(compiled.counted_once, [&] {
        compiled.counted = compiled_form(translate(pattern, flags), pattern, flags, true);
    });
    return compiled.counted;
}

std::shared_ptr<const Compiled> compile(std::string_view pattern, RegexFlags flags) {
    const Translation translation = translate(pattern, flags);
    pcre2_code* code = compiled_form(translation, pattern, flags, false);
    auto compiled = std::make_shared<Compiled>();
    compiled->code = code;
    std::uint32_t capture_count = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
    compiled->group_count = capture_count;
    std::uint32_t name_count = 0;
    std::uint32_t entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    for (std::uint32_t index = 0; index < name_count; ++index) {
        const PCRE2_SPTR entry = table + static_cast<std::size_t>(index) * entry_size;
        const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
        compiled->names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
    }
    return compiled;
}

// Match data blocks kept on each thread for the next match, so that a match
// does not pay for allocating one (and the backtracking memory PCRE2 keeps in
// it). A block goes back to the pool only after a match on a short subject, so
// that the memory a long one needed is not kept; a match made while another is
// in progress (a replacement that searches) takes a block of its own.
class MatchDataPool {
public:
    static constexpr std::size_t KEPT_BLOCKS = 4;
    static constexpr std::size_t LONGEST_POOLED_SUBJECT = 4096;
    static constexpr std::uint32_t SMALLEST_OVECTOR = 16;

    ~MatchDataPool() {
        for (pcre2_match_data* data : free_) pcre2_match_data_free(data);
    }

    pcre2_match_data* take(std::uint32_t pairs) {
        for (std::size_t index = free_.size(); index > 0; --index) {
            pcre2_match_data* data = free_[index - 1];
            if (pcre2_get_ovector_count(data) < pairs) continue;
            free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(index - 1));
            return data;
        }
        return pcre2_match_data_create(std::max(pairs, SMALLEST_OVECTOR), nullptr);
    }

    void give_back(pcre2_match_data* data, std::size_t subject_size) {
        if (subject_size <= LONGEST_POOLED_SUBJECT && free_.size() < KEPT_BLOCKS) {
            free_.push_back(data);
        } else {
            pcre2_match_data_free(data);
        }
    }

private:
    std::vector<pcre2_match_data*> free_;
};

thread_local MatchDataPool match_data_pool;

// A match data block for one operation on a subject, from this thread's pool.
class MatchData {
public:
    MatchData(const Compiled& compiled, std::string_view subject)
        : data_(match_data_pool.take(static_cast<std::uint32_t>(compiled.group_count + 1))),
          subject_size_(subject.size()) {
        if (data_ == nullptr) throw RegexLimitError("out of memory for a regular expression match");
    }
    ~MatchData() { match_data_pool.give_back(data_, subject_size_); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;

    pcre2_match_data* get() const { return data_; }

private:
    pcre2_match_data* data_;
    std::size_t subject_size_;
};

// One match call. Returns false for no match; throws for every failure.
// A search (not anchored) runs on the plain form first and, should it need
// more steps at one start than the plain run allows, again on the counted
// form, which then serves the rest of the operation (`counting`).
bool match_once(const Compiled& compiled, const Regex& regex, std::string_view text, std::size_t position,
                std::uint32_t options, pcre2_match_data* data, const OperationAllowance& allowance, bool& counting) {
    static constexpr char EMPTY[] = "";
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : EMPTY);
    int result = 0;
    if ((options & PCRE2_ANCHORED) != 0) {
        result = pcre2_match(compiled.code, subject, text.size(), position, options, data, match_context(Run::ANCHORED));
    } else {
        if (!counting) {
            pcre2_match_context* plain = match_context(Run::PLAIN);
            pcre2_set_match_limit(plain, allowance.start_limit());
            result = pcre2_match(compiled.code, subject, text.size(), position, options, data, plain);
            counting = result == PCRE2_ERROR_MATCHLIMIT;
        }
        if (counting) {
            result = pcre2_match(counted_form(compiled, regex.pattern(), regex.flags()), subject, text.size(), position,
                                 options, data, match_context(Run::COUNTED));
        }
    }
    if (result >= 0) return true;
    if (result == PCRE2_ERROR_NOMATCH) return false;
    switch (result) {
        case PCRE2_ERROR_MATCHLIMIT:
            throw RegexLimitError("regular expression match limit exceeded");
        case PCRE2_ERROR_DEPTHLIMIT:
            throw RegexLimitError("regular expression depth limit exceeded");
        case PCRE2_ERROR_HEAPLIMIT:
            throw RegexLimitError("regular expression heap limit exceeded");
        case PCRE2_ERROR_NOMEMORY:
            throw RegexLimitError("regular expression match ran out of memory");
        case PCRE2_ERROR_CALLOUT:
            raise_stopped_by_callout();
        case PCRE2_ERROR_BADUTFOFFSET:
            throw RegexSubjectError("regular expression start position " + std::to_string(position) +
                                    " is not on a character boundary");
        default:
            break;
    }
    if (result <= PCRE2_ERROR_UTF8_ERR1 && result >= PCRE2_ERROR_UTF8_ERR21) {
        throw RegexSubjectError("regular expression subject is not valid UTF-8 at byte " +
                                std::to_string(pcre2_get_startchar(data)) + ": " + pcre2_message(result));
    }
    throw RegexError("regular expression match failed: " + pcre2_message(result));
}

std::vector<std::ptrdiff_t> spans_of(const Compiled& compiled, pcre2_match_data* data) {
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
    const std::size_t count = (compiled.group_count + 1) * 2;
    std::vector<std::ptrdiff_t> spans(count);
    for (std::size_t index = 0; index < count; ++index) {
        spans[index] = vector[index] == PCRE2_UNSET ? -1 : static_cast<std::ptrdiff_t>(vector[index]);
    }
    return spans;
}

// Python's replacement-template escapes.
char template_escape(char letter) {
    switch (letter) {
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'v': return '\v';
        case '\\': return '\\';
        default: return '\0';
    }
}

void append_code_point(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

}  // namespace

// ---- Errors ---------------------------------------------------------------------------------------

RegexCompileError::RegexCompileError(const std::string& reason, std::string pattern, std::size_t offset)
    : RegexError(reason + " at position " + std::to_string(offset)),
      reason_(reason),
      pattern_(std::move(pattern)),
      offset_(offset) {}

// ---- Match ------------------------------------------------------------------------------------------

std::size_t Match::checked_number(std::size_t number) const {
    if (number > group_count()) throw RegexError("no such group: " + std::to_string(number));
    return number;
}

std::size_t Match::group_index(std::string_view name) const {
    const std::optional<std::size_t> number = compiled_->find_name(name);
    if (!number) throw RegexError("no such group: '" + std::string(name) + "'");
    return *number;
}

bool Match::matched(std::size_t number) const { return spans_[checked_number(number) * 2] >= 0; }
bool Match::matched(std::string_view name) const { return matched(group_index(name)); }

std::optional<std::string_view> Match::group_if(std::size_t number) const {
    const std::size_t index = checked_number(number) * 2;
    if (spans_[index] < 0) return std::nullopt;
    return subject_.substr(static_cast<std::size_t>(spans_[index]),
                           static_cast<std::size_t>(spans_[index + 1] - spans_[index]));
}
std::optional<std::string_view> Match::group_if(std::string_view name) const { return group_if(group_index(name)); }

std::string_view Match::group(std::size_t number) const { return group_if(number).value_or(std::string_view()); }
std::string_view Match::group(std::string_view name) const { return group(group_index(name)); }

std::ptrdiff_t Match::start(std::size_t number) const { return spans_[checked_number(number) * 2]; }
std::ptrdiff_t Match::end(std::size_t number) const { return spans_[checked_number(number) * 2 + 1]; }
std::ptrdiff_t Match::start(std::string_view name) const { return start(group_index(name)); }
std::ptrdiff_t Match::end(std::string_view name) const { return end(group_index(name)); }

std::vector<std::string> Match::groups(std::string_view missing) const {
    std::vector<std::string> texts;
    texts.reserve(group_count());
    for (std::size_t number = 1; number <= group_count(); ++number) {
        texts.emplace_back(group_if(number).value_or(missing));
    }
    return texts;
}

std::string Match::expand(std::string_view replacement_template) const {
    std::string out;
    const std::string_view text = replacement_template;
    std::size_t at = 0;
    auto bad = [&](const std::string& reason) -> RegexError {
        return RegexError(reason + " at position " + std::to_string(at));
    };
    while (at < text.size()) {
        const std::size_t backslash = text.find('\\', at);
        if (backslash == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, backslash - at);
        at = backslash;
        if (at + 1 >= text.size()) throw bad("bad escape (end of pattern)");
        const char letter = text[at + 1];
        if (letter == 'g') {
            if (at + 2 >= text.size() || text[at + 2] != '<') throw bad("missing <");
            const std::size_t close = text.find('>', at + 3);
            if (close == std::string_view::npos) throw bad("missing >, unterminated name");
            const std::string_view name = text.substr(at + 3, close - at - 3);
            if (name.empty()) throw bad("missing group name");
            std::size_t number = 0;
            if (std::all_of(name.begin(), name.end(), is_digit)) {
                for (char digit : name) number = number * 10 + static_cast<std::size_t>(digit - '0');
                if (number > group_count()) throw bad("invalid group reference " + std::string(name));
            } else {
                const std::optional<std::size_t> found = compiled_->find_name(name);
                if (!found) throw RegexError("unknown group name '" + std::string(name) + "'");
                number = *found;
            }
            out += group(number);
            at = close + 1;
        } else if (letter == '0') {
            std::uint32_t value = 0;
            std::size_t length = 1;
            while (length < 3 && at + 1 + length < text.size() && is_octal_digit(text[at + 1 + length])) {
                value = value * 8 + static_cast<std::uint32_t>(text[at + 1 + length] - '0');
                ++length;
            }
            append_code_point(out, value);
            at += 1 + length;
        } else if (is_digit(letter)) {
            const char second = at + 2 < text.size() ? text[at + 2] : '\0';
            const char third = at + 3 < text.size() ? text[at + 3] : '\0';
            if (is_digit(second) && is_octal_digit(letter) && is_octal_digit(second) && is_octal_digit(third)) {
                const auto value = static_cast<std::uint32_t>((letter - '0') * 64 + (second - '0') * 8 + (third - '0'));
                if (value > 0377) throw bad("octal escape value outside of range 0-0o377");
                append_code_point(out, value);
                at += 4;
                continue;
            }
            std::size_t number = static_cast<std::size_t>(letter - '0');
            std::size_t length = 2;
            if (is_digit(second)) {
                number = number * 10 + static_cast<std::size_t>(second - '0');
                length = 3;
            }
            if (number > group_count()) throw bad("invalid group reference " + std::to_string(number));
            out += group(number);
            at += length;
        } else if (const char escaped = template_escape(letter); escaped != '\0') {
            out += escaped;
            at += 2;
        } else if (is_ascii_letter(letter)) {
            throw bad("bad escape \\" + std::string(1, letter));
        } else {
            out += '\\';
            ++at;
        }
    }
    return out;
}

// ---- Regex -----------------------------------------------------------------------------------------

Regex::Regex(std::string pattern, RegexFlags flags)
    : owned_(std::make_shared<const std::string>(std::move(pattern))), flags_(flags) {
    text_ = *owned_;
}

Regex::Regex(const Regex& other) : text_(other.text_), owned_(other.owned_), flags_(other.flags_) {
    compiled_.store(other.compiled_.load(std::memory_order_acquire), std::memory_order_release);
}

Regex::Regex(Regex&& other) noexcept : text_(other.text_), owned_(other.owned_), flags_(other.flags_) {
    compiled_.store(other.compiled_.load(std::memory_order_acquire), std::memory_order_release);
}

Regex& Regex::operator=(const Regex& other) {
    if (this != &other) {
        text_ = other.text_;
        owned_ = other.owned_;
        flags_ = other.flags_;
        compiled_.store(other.compiled_.load(std::memory_order_acquire), std::memory_order_release);
    }
    return *this;
}

Regex& Regex::operator=(Regex&& other) noexcept {
    return *this = static_cast<const Regex&>(other);
}

std::shared_ptr<const Compiled> Regex::compiled() const {
    std::shared_ptr<const Compiled> current = compiled_.load(std::memory_order_acquire);
    if (current) return current;
    std::shared_ptr<const Compiled> made = compile(pattern(), flags_);
    // Should two threads race here, both compiled the same text; keep the first.
    if (compiled_.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return made;
    return current;
}

void Regex::compile_now() const { compiled(); }

std::string Regex::translated() const { return translate(pattern(), flags_).text; }

std::size_t Regex::group_count() const { return compiled()->group_count; }

std::optional<Match> Regex::run(std::string_view text, std::size_t position, std::uint32_t anchoring) const {
    std::shared_ptr<const Compiled> code = compiled();
    position = std::min(position, text.size());
    MatchData data(*code, text);
    const OperationAllowance allowance(text);
    bool counting = false;
    if (!match_once(*code, *this, text, position, anchoring, data.get(), allowance, counting)) return std::nullopt;
    std::vector<std::ptrdiff_t> spans = spans_of(*code, data.get());
    return Match(std::move(code), text, std::move(spans));
}

std::optional<CheckedText> CheckedText::check(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    return CheckedText(text);
}

CheckedText CheckedText::prefix(std::size_t end) const {
    end = std::min(end, text_.size());
    if (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) {
        throw RegexSubjectError("regular expression subject end " + std::to_string(end) +
                                " is not on a character boundary");
    }
    return CheckedText(text_.substr(0, end));
}

std::optional<Match> Regex::run_checked(const CheckedText& text, std::size_t position, std::uint32_t anchoring) const {
    return run_valid(text.view(), position, anchoring);
}

std::optional<Match> Regex::run_valid(std::string_view text, std::size_t position, std::uint32_t anchoring) const {
    position = std::min(position, text.size());
    if (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) {
        throw RegexSubjectError("regular expression start position " + std::to_string(position) +
                                " is not on a character boundary");
    }
    return run(text, position, anchoring | PCRE2_NO_UTF_CHECK);
}

std::optional<Match> Regex::match(const CheckedText& text, std::size_t position) const {
    return run_checked(text, position, PCRE2_ANCHORED);
}

std::optional<Match> Regex::search(const CheckedText& text, std::size_t position) const {
    return run_checked(text, position, 0);
}

std::optional<Match> Regex::match(std::string_view text, std::size_t position) const {
    return run(text, position, PCRE2_ANCHORED);
}

std::optional<Match> Regex::search(std::string_view text, std::size_t position) const {
    return run(text, position, 0);
}

std::optional<Match> Regex::search_valid(std::string_view text, std::size_t position) const {
    return run_valid(text, position, 0);
}

std::optional<Match> Regex::fullmatch(std::string_view text, std::size_t position) const {
    return run(text, position, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// Calls visit(data) for each of the first `count` (0: all) non-overlapping
// matches. After an empty match the next one may not be empty at the same
// place: it is either a longer match there or any match further on (the
// search moves on by whole characters).
template <typename Visit>
void Regex::for_each_match(std::string_view text, std::size_t count, Visit&& visit) const {
    std::shared_ptr<const Compiled> code = compiled();
    MatchData data(*code, text);
    const OperationAllowance allowance(text);
    std::size_t position = 0;
    std::size_t found = 0;
    std::uint32_t options = 0;  // the first call checks the subject's UTF-8, later ones need not
    bool counting = false;
    while (position <= text.size() && (count == 0 || found < count)) {
        if (!match_once(*code, *this, text, position, options, data.get(), allowance, counting)) return;
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
        const std::size_t start = vector[0];
        const std::size_t end = vector[1];
        visit(code, data.get());
        ++found;
        position = end;
        options = PCRE2_NO_UTF_CHECK | (end == start ? PCRE2_NOTEMPTY_ATSTART : 0u);
    }
}

std::vector<Match> Regex::finditer(std::string_view text) const {
    std::vector<Match> matches;
    for_each_match(text, 0, [&](const std::shared_ptr<const Compiled>& code, pcre2_match_data* data) {
        matches.push_back(Match(code, text, spans_of(*code, data)));
    });
    return matches;
}

std::vector<std::string> Regex::findall(std::string_view text) const {
    if (group_count() > 1) throw RegexError("findall over a pattern with several groups: use finditer");
    std::vector<std::string> texts;
    const std::size_t group = group_count();
    for_each_match(text, 0, [&](const std::shared_ptr<const Compiled>&, pcre2_match_data* data) {
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
        if (vector[group * 2] == PCRE2_UNSET) {
            texts.emplace_back();
        } else {
            texts.emplace_back(text.substr(vector[group * 2], vector[group * 2 + 1] - vector[group * 2]));
        }
    });
    return texts;
}

std::string Regex::sub(std::string_view replacement, std::string_view text, std::size_t count) const {
    std::string out;
    out.reserve(text.size());  // a long text is copied once, not grown step by step
    std::size_t copied = 0;
    for_each_match(text, count, [&](const std::shared_ptr<const Compiled>&, pcre2_match_data* data) {
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
        out += text.substr(copied, vector[0] - copied);
        out += replacement;
        copied = vector[1];
    });
    out += text.substr(copied);
    return out;
}

std::string Regex::sub(MatchReplacer replace, std::string_view text, std::size_t count) const {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for_each_match(text, count, [&](const std::shared_ptr<const Compiled>& code, pcre2_match_data* data) {
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
        const std::size_t start = vector[0];
        const std::size_t end = vector[1];
        out += text.substr(copied, start - copied);
        out += replace(Match(code, text, spans_of(*code, data)));
        copied = end;
    });
    out += text.substr(copied);
    return out;
}

std::string Regex::sub_template(std::string_view replacement_template, std::string_view text,
                                std::size_t count) const {
    return sub([&](const Match& match) { return match.expand(replacement_template); }, text, count);
}

std::vector<std::string> Regex::split(std::string_view text, std::size_t max_split) const {
    std::vector<std::string> pieces;
    std::size_t copied = 0;
    for_each_match(text, max_split, [&](const std::shared_ptr<const Compiled>& code, pcre2_match_data* data) {
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
        pieces.emplace_back(text.substr(copied, vector[0] - copied));
        for (std::size_t group = 1; group <= code->group_count; ++group) {
            if (vector[group * 2] == PCRE2_UNSET) {
                pieces.emplace_back();
            } else {
                pieces.emplace_back(text.substr(vector[group * 2], vector[group * 2 + 1] - vector[group * 2]));
            }
        }
        copied = vector[1];
    });
    pieces.emplace_back(text.substr(copied));
    return pieces;
}

std::string regex_escape(std::string_view text) {
    static constexpr std::string_view SPECIAL = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (SPECIAL.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

char32_t caseless_key(char32_t code_point) {
    for (std::size_t index = 0; index < EXTRA_CASE_SETS.size(); ++index) {
        // Keys beyond the last code point, so no other letter shares them.
        if (EXTRA_CASE_SETS[index].find(code_point) != std::u32string_view::npos) {
            return static_cast<char32_t>(0x110000 + index);
        }
    }
    const auto upper = utf8proc_toupper(static_cast<utf8proc_int32_t>(code_point));
    return static_cast<char32_t>(utf8proc_tolower(upper));
}

}  // namespace support
