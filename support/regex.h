#pragma once
// Regular expressions with the semantics of Python's `re` module for str
// patterns, over PCRE2 (8-bit, UTF + UCP, interpreted, no JIT).
//
// A `Regex` keeps its pattern text and compiles it the first time it is used,
// so that large pattern tables cost nothing until a call needs one of them.
// Building one never compiles and never fails; `compile_now()` compiles at once
// and throws, which lets a test check a whole table.
//
// The pattern dialect is Python's. Before compiling, the pattern is rewritten
// once into PCRE2's dialect where the two differ:
//   - `\Z` (end of text only) becomes `\z`;
//   - `{,n}` and `{,}` become `{0,n}` and `{0,}`;
//   - `\s` / `\S` (inside and outside character classes) match exactly Python's
//     white space: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0,
//     U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
//     (PCRE2's own `\s` lacks U+001C..U+001F and adds U+180E);
//   - `\v` is the vertical tab character (PCRE2: any vertical space);
//   - `\uXXXX`, `\UXXXXXXXX`, `\xXX` and octal escapes are written out as
//     `\x{...}`; `\1`..`\99` are always group references, as in Python;
//   - `[` inside a character class is a literal (PCRE2 would read `[:alpha:]`),
//     and so are a leading `:`, `.` or `=` and every hyphen that makes no range;
//   - `\B` never matches an empty text (Python's rule);
//   - with IGNORECASE, "I", "i", U+0130 and U+0131 are one letter, and so are
//     U+0390/U+1FD3, U+03B0/U+1FE3 and U+FB05/U+FB06, in literals and classes
//     (Python's case equivalences; PCRE2 keeps them apart);
//   - in verbose mode, U+0085, U+200E, U+200F, U+2028 and U+2029 stay
//     significant (PCRE2 would skip them as blanks, Python keeps them);
//   - the `u` inline flag is dropped (it is Python's default); `(?a)` at the
//     start of the pattern is the ASCII flag.
// Escapes that Python refuses (`\p`, `\h`, `\R`, `\K`, `\Q`, `\g`, `\k`,
// `\N{...}`, ...) and PCRE2's `(*VERB)` groups are refused with a
// `RegexCompileError`, as are `(?L)` and a scoped `(?a:...)`.
//
// Matching follows Python: `^` with MULTILINE also matches after a final
// newline; `$` without MULTILINE matches at the end or before a final newline;
// `.` without DOTALL matches everything but "\n"; `\d` is Unicode Nd, `\w`
// Unicode letters, digits (categories L*, N*) and "_", `\b` follows `\w`.
// After an empty match, finditer / sub / split go on one character (not one
// byte) further, and a non-empty match may start where the empty one was.
//
// Known differences that remain:
//   - A back reference under IGNORECASE uses PCRE2's case folding (the Turkish
//     i equivalences above do not apply to it).
//   - With ASCII, IGNORECASE still folds non-ASCII letters (the Kelvin sign
//     matches "k").
//   - Some patterns Python refuses are accepted: inline global flags after the
//     start (they then apply from that point on), `(?<name>...)`, a quantifier
//     after a quantifier once verbose-mode blanks are skipped ("a{2} ?" is a
//     lazy repeat), `[\d-z]`, references to groups not yet closed, look-behind
//     alternatives of different lengths such as `(?<=a|bc)`.
//   - Repeat counts above 65535 (`a{70000}`) are refused.
//   - Group names are limited to ASCII letters, digits and "_", at most 32
//     characters.
//   - `\N{name}` escapes are not supported (refused).
//
// Positions are byte offsets into the UTF-8 text; a match always starts and
// ends on a character boundary.
//
// Subjects must be valid UTF-8: each operation has PCRE2 check its subject
// once and throws `RegexSubjectError` when it is not (hook payloads come from
// decoded JSON, so this only guards against a caller's mistake).
//
// Every match call is bounded (see `REGEX_MATCH_LIMIT` and friends): a search
// that would run away throws `RegexLimitError` instead, so a caller can never
// mistake it for "no match". PCRE2 applies its match limit to each start
// position of a search; on top of it one operation (a search, or all the
// searches of one finditer, findall, sub or split) may try at most
// `REGEX_SEARCH_STEPS` pattern items plus `REGEX_STEPS_PER_BYTE` for each
// byte of its subject, so a pattern that backtracks a little less than the
// limit at every position of a long text still ends, while a linear scan of
// even a very long text stays well inside its allowance. Steps are not counted
// one by one while each start of a search stays within a share of the
// allowance (PCRE2's match limit, set per operation so that the share times the
// starts fits in the allowance); a search that needs more at one start goes
// on with every step counted. While a deadline is set (support/deadline.h)
// such a search also looks for an overrun every few thousand steps (or starts)
// and throws `BudgetExceeded` when it finds one. A match anchored at one
// position (match, fullmatch) has a single start, which the match limit
// bounds: it is not counted.
//
// A `Match` refers to the subject text it was found in (it keeps a view of it):
// the text must outlive the match. Passing a temporary std::string to
// match/search/fullmatch/finditer is refused at compile time for that reason.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace support {

// ---- Errors ---------------------------------------------------------------------

// Base of every regular-expression failure.
class RegexError : public std::runtime_error {
public:
    explicit RegexError(const std::string& message) : std::runtime_error(message) {}
};

// The pattern does not compile. The message is "<reason> at position <N>",
// N being a byte offset into the pattern as written (before translation).
class RegexCompileError : public RegexError {
public:
    RegexCompileError(const std::string& reason, std::string pattern, std::size_t offset);
    const std::string& reason() const { return reason_; }
    const std::string& pattern() const { return pattern_; }
    std::size_t offset() const { return offset_; }

private:
    std::string reason_;
    std::string pattern_;
    std::size_t offset_;
};

// A match call hit the match, depth or memory limit; the answer is unknown.
class RegexLimitError : public RegexError {
public:
    using RegexError::RegexError;
};

// The subject is not valid UTF-8, or a start position is not on a character.
class RegexSubjectError : public RegexError {
public:
    using RegexError::RegexError;
};

// ---- Flags --------------------------------------------------------------------------

enum class RegexFlags : std::uint8_t {
    NONE = 0,
    IGNORECASE = 1,
    MULTILINE = 2,
    DOTALL = 4,
    VERBOSE = 8,
    ASCII = 16,  // \w \d \s \b are ASCII-only
};

constexpr RegexFlags operator|(RegexFlags left, RegexFlags right) {
    return static_cast<RegexFlags>(static_cast<std::uint8_t>(left) | static_cast<std::uint8_t>(right));
}
constexpr bool has_flag(RegexFlags flags, RegexFlags flag) {
    return (static_cast<std::uint8_t>(flags) & static_cast<std::uint8_t>(flag)) != 0;
}

// Bounds applied to every match call.
inline constexpr std::uint32_t REGEX_MATCH_LIMIT = 1'000'000;   // backtracking steps per start position
inline constexpr std::uint32_t REGEX_DEPTH_LIMIT = 50'000;      // nested backtracking depth (about 25,000 repeats of a group)
inline constexpr std::uint32_t REGEX_HEAP_LIMIT_KIB = 64 * 1024;  // 64 MiB of backtracking memory
// The work one operation may do, counted in pattern items tried.
inline constexpr std::uint64_t REGEX_SEARCH_STEPS = 2'000'000;
inline constexpr std::uint64_t REGEX_STEPS_PER_BYTE = 64;

// ---- Match ----------------------------------------------------------------------------

namespace regex_detail {
struct Compiled;
}

// One successful match: the spans of the whole match (group 0) and of each
// capturing group. A group that did not take part has no span: `matched(n)` is
// false, `group(n)` is empty and `start(n)` / `end(n)` are -1 (as in Python).
// An unknown group number or name throws RegexError.
class Match {
public:
    std::string_view group(std::size_t number = 0) const;
    std::string_view group(std::string_view name) const;
    // The group's text, or nothing when the group did not take part.
    std::optional<std::string_view> group_if(std::size_t number) const;
    std::optional<std::string_view> group_if(std::string_view name) const;
    bool matched(std::size_t number) const;
    bool matched(std::string_view name) const;
    std::ptrdiff_t start(std::size_t number = 0) const;
    std::ptrdiff_t end(std::size_t number = 0) const;
    std::ptrdiff_t start(std::string_view name) const;
    std::ptrdiff_t end(std::string_view name) const;
    // Number of capturing groups of the pattern (group 0 not counted).
    std::size_t group_count() const { return spans_.size() / 2 - 1; }
    // The number of a named group; throws RegexError when there is none.
    std::size_t group_index(std::string_view name) const;
    // The texts of groups 1..n; a group that did not take part gives `missing`.
    std::vector<std::string> groups(std::string_view missing = {}) const;
    // The text the match was found in.
    std::string_view subject() const { return subject_; }
    // Python's Match.expand: the template with \1, \g<1>, \g<name> replaced by
    // the groups' texts and \n, \t, \\ ... by their characters.
    std::string expand(std::string_view replacement_template) const;

private:
    friend class Regex;
    Match(std::shared_ptr<const regex_detail::Compiled> compiled, std::string_view subject,
          std::vector<std::ptrdiff_t> spans)
        : compiled_(std::move(compiled)), subject_(subject), spans_(std::move(spans)) {}
    std::size_t checked_number(std::size_t number) const;

    std::shared_ptr<const regex_detail::Compiled> compiled_;
    std::string_view subject_;
    std::vector<std::ptrdiff_t> spans_;  // start, end for groups 0..n; -1 when unset
};

// A reference to a callable that turns a match into its replacement text
// (usually a lambda). It does not own the callable: it lives only for the call
// it is passed to.
class MatchReplacer {
public:
    template <typename Callable>
        requires(!std::is_same_v<std::remove_cvref_t<Callable>, MatchReplacer> &&
                 std::is_invocable_r_v<std::string, Callable&, const Match&>)
    MatchReplacer(Callable&& callable) noexcept  // NOLINT: implicit on purpose
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          call_([](void* object, const Match& match) -> std::string {
              return (*static_cast<std::remove_reference_t<Callable>*>(object))(match);
          }) {}

    std::string operator()(const Match& match) const { return call_(object_, match); }

private:
    void* object_;
    std::string (*call_)(void*, const Match&);
};

// ---- Checked subjects ----------------------------------------------------------------------

// A view of a text known to be valid UTF-8, for many match calls over one long
// text: PCRE2 otherwise checks the subject from the start position to its end
// at every call, so that anchored matches at many places of one text would
// take time growing with the square of its length. Made only by checking the
// text once; the viewed text must outlive it.
class CheckedText {
public:
    // Absent when the text is not valid UTF-8.
    static std::optional<CheckedText> check(std::string_view text);
    std::string_view view() const { return text_; }
    // The text up to byte `end` (clamped to its length); throws
    // RegexSubjectError when `end` is not on a character boundary.
    CheckedText prefix(std::size_t end) const;

private:
    explicit CheckedText(std::string_view text) : text_(text) {}
    std::string_view text_;
};

// ---- Regex ------------------------------------------------------------------------------

class Regex {
public:
    using Replacer = MatchReplacer;


    // A pattern given as a string literal: stored as a view, so a table of them
    // costs nothing at start-up (it can be constinit).
    template <std::size_t N>
    consteval Regex(const char (&pattern)[N], RegexFlags flags = RegexFlags::NONE)  // NOLINT: implicit on purpose
        : text_(pattern, N - 1), flags_(flags) {}
    // A pattern built at run time: the text is copied.
    explicit Regex(std::string pattern, RegexFlags flags = RegexFlags::NONE);

    Regex(const Regex& other);
    Regex(Regex&& other) noexcept;
    Regex& operator=(const Regex& other);
    Regex& operator=(Regex&& other) noexcept;
    ~Regex() = default;

    std::string_view pattern() const { return text_; }
    RegexFlags flags() const { return flags_; }

    // Compiles now (if not done yet); throws RegexCompileError.
    void compile_now() const;
    // True once the pattern has been compiled (by a first use or compile_now).
    bool is_compiled() const { return compiled_.load(std::memory_order_acquire) != nullptr; }
    // The PCRE2 form of the pattern (after translation); throws RegexCompileError.
    std::string translated() const;
    std::size_t group_count() const;

    // Anchored at `position` (Python's pattern.match(text, pos)).
    std::optional<Match> match(std::string_view text, std::size_t position = 0) const;
    // The first match at or after `position`.
    std::optional<Match> search(std::string_view text, std::size_t position = 0) const;
    // A match covering the text from `position` to its very end.
    std::optional<Match> fullmatch(std::string_view text, std::size_t position = 0) const;
    // The first match at or after `position` in a text the caller has found
    // valid UTF-8 (is_valid_utf8): the subject is not checked again, so a scan
    // that searches one long text from moving positions reads it only once.
    // `position` must start a character (RegexSubjectError otherwise).
    std::optional<Match> search_valid(std::string_view text, std::size_t position = 0) const;
    // Every non-overlapping match, left to right.
    std::vector<Match> finditer(std::string_view text) const;
    // Python's findall: the whole matches when the pattern has no group, the
    // texts of group 1 when it has one; with more groups it throws RegexError
    // (use finditer). A group that did not take part gives "".
    std::vector<std::string> findall(std::string_view text) const;

    // Replaces the first `count` matches (all when 0). The replacement is
    // inserted as it stands: "\1" and "$1" are plain text.
    std::string sub(std::string_view replacement, std::string_view text, std::size_t count = 0) const;
    // The same, each match replaced by what `replace` returns for it.
    std::string sub(MatchReplacer replace, std::string_view text, std::size_t count = 0) const;
    // The same, with a Python replacement template (see Match::expand).
    std::string sub_template(std::string_view replacement_template, std::string_view text,
                             std::size_t count = 0) const;
    // Python's split: the pieces between matches, with the texts of the groups
    // (when the pattern has any) between them ("" for a group that did not take
    // part); at most `max_split` splits when it is not 0.
    std::vector<std::string> split(std::string_view text, std::size_t max_split = 0) const;

    // The same on a checked text, without checking it again. A position that
    // is not on a character boundary throws RegexSubjectError.
    std::optional<Match> match(const CheckedText& text, std::size_t position = 0) const;
    std::optional<Match> search(const CheckedText& text, std::size_t position = 0) const;

    // Subjects that would dangle inside the returned matches are refused.
    std::optional<Match> match(std::string&& text, std::size_t position = 0) const = delete;
    std::optional<Match> search(std::string&& text, std::size_t position = 0) const = delete;
    std::optional<Match> fullmatch(std::string&& text, std::size_t position = 0) const = delete;
    std::optional<Match> search_valid(std::string&& text, std::size_t position = 0) const = delete;
    std::vector<Match> finditer(std::string&& text) const = delete;
    std::optional<Match> match(const char* text, std::size_t position = 0) const {
        return match(std::string_view(text), position);
    }
    std::optional<Match> search(const char* text, std::size_t position = 0) const {
        return search(std::string_view(text), position);
    }
    std::optional<Match> fullmatch(const char* text, std::size_t position = 0) const {
        return fullmatch(std::string_view(text), position);
    }
    std::vector<Match> finditer(const char* text) const { return finditer(std::string_view(text)); }

private:
    std::shared_ptr<const regex_detail::Compiled> compiled() const;
    std::optional<Match> run(std::string_view text, std::size_t position, std::uint32_t anchoring) const;
    std::optional<Match> run_checked(const CheckedText& text, std::size_t position, std::uint32_t anchoring) const;
    // A run on a subject known to be valid UTF-8, from a start that must begin a character.
    std::optional<Match> run_valid(std::string_view text, std::size_t position, std::uint32_t anchoring) const;
    template <typename Visit>
    void for_each_match(std::string_view text, std::size_t count, Visit&& visit) const;

    std::string_view text_;                    // the literal, or the text `owned_` holds
    std::shared_ptr<const std::string> owned_;  // set for a pattern built at run time
    RegexFlags flags_ = RegexFlags::NONE;
    // Absent until first use; set once, then shared by every match made with it.
    mutable std::atomic<std::shared_ptr<const regex_detail::Compiled>> compiled_;
};

// Python's re.escape: a backslash before every character that has a meaning
// in a pattern ( ()[]{}?*+-|^$\.&~# and the blanks \t \n \r \v \f ).
std::string regex_escape(std::string_view text);

// How IGNORECASE compares single characters: two characters match each other
// without regard to case exactly when their keys are equal (simple case
// mapping, with Python's extra equivalences listed above). Full case folding
// plays no part: "\u00df" never matches "SS".
char32_t caseless_key(char32_t code_point);

}  // namespace support
