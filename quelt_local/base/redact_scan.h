#pragma once
// Linear finders for the secret shapes whose regular expressions backtrack on
// long agent text: the user information of a URL (URL_CRED), a secret-named
// pair (PAIR), a private-key block (the last shape of SPECIFIC), and the
// whole-match tests of word-like and name-like token segments. Each finds
// exactly what its pattern finds, searching left to right as a regular
// expression search does, and reads every character a bounded number of times,
// so that megabytes of agent text cost milliseconds. Texts must be valid UTF-8.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quelt_local::redact {

// One match: byte offsets of the whole match and of its groups (group n is
// groups[n - 1]; a finder with fewer groups leaves the others empty).
struct Found {
    struct Span {
        std::size_t start = 0;
        std::size_t end = 0;
    };
    Span whole;
    std::array<Span, 3> groups{};

    std::string_view group(std::string_view text, std::size_t number) const {
        const Span& span = number == 0 ? whole : groups[number - 1];
        return text.substr(span.start, span.end - span.start);
    }
};

// The first match of URL_CRED at or after `from`: group 1 the scheme with
// "://", group 2 the user information up to the last "@" before the path.
std::optional<Found> find_url_credential(std::string_view text, std::size_t from = 0);
// The same, the user name also empty when a password follows it
// ("https://:token@host", which URL_CRED leaves).
std::optional<Found> find_url_credential_of_any_user(std::string_view text, std::size_t from = 0);

// The first match of PAIR at or after `from`: group 1 the secret-named key,
// group 2 the separator, group 3 the value.
std::optional<Found> find_pair(std::string_view text, std::size_t from = 0);

// The first private-key block in PEM form at or after `from` (the last shape
// of SPECIFIC): from its begin line to its end line, or to the end of the text
// but for one final line break.
std::optional<Found> find_private_key_block(std::string_view text, std::size_t from = 0);

// The first token of a known issuer at or after `from`: no ASCII letter or
// digit directly before it, a prefix of ISSUER_PREFIXES (case as published),
// then at least that row's least number of its body characters. The match is
// the prefix with the whole run of body characters after it.
std::optional<Found> find_issuer_token(std::string_view text, std::size_t from = 0);

// Whether the whole segment is word-like: an optional capital, two or more
// lower-case letters, then any number of parts of lower-case letters and
// digits, each after "-" or "_" (the pattern "[A-Z]?[a-z]{2,}(?:[-_][a-z0-9]+)*").
bool is_word(std::string_view segment);

// Whether the whole segment is name-like: pieces (a capitalised word of three
// or more letters, three or more lower-case letters, three or more capitals,
// or one to four digits), each after the first optionally joined to the one
// before by "-", "_" or "." (the pattern
// "(?:[A-Z][a-z]{2,}|[a-z]{3,}|[A-Z]{3,}|\d{1,4})(?:[-_.]?(?:[A-Z][a-z]{2,}|[a-z]{3,}|[A-Z]{3,}|\d{1,4}))*",
// whose regular expression would backtrack exponentially on a long failing segment).
bool is_name(std::string_view segment);

}  // namespace quelt_local::redact
