#pragma once
// A regular expression kept as text and compiled the first time it is used,
// so that a hook process pays only for the patterns its call really needs.
// Options are written inside the pattern, as in a leading "(?i)".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/regex.h"

namespace quelt_local::resources {

class LazyRe {
public:
    // Stores the text; compiles nothing and never fails.
    template <std::size_t N>
    consteval LazyRe(const char (&pattern)[N]) : regex_(pattern) {}  // NOLINT: implicit on purpose
    explicit LazyRe(std::string pattern) : regex_(std::move(pattern)) {}

    std::string_view pattern() const { return regex_.pattern(); }

    // The compiled expression, compiled on the first call. A pattern that does
    // not compile throws support::RegexCompileError on every call.
    const support::Regex& get() const;
    bool is_compiled() const { return regex_.is_compiled(); }

    // The match at the start of the text (it need not reach the end), or absent.
    std::optional<support::Match> match(std::string_view text) const { return get().match(text); }
    std::optional<support::Match> match(std::string&& text) const = delete;
    std::optional<support::Match> match(const char* text) const { return match(std::string_view(text)); }

    // Every non-overlapping match replaced, by a replacement template (\1,
    // \g<name>) or by what `replace` gives for the match.
    std::string sub(std::string_view replacement_template, std::string_view text) const {
        return get().sub_template(replacement_template, text);
    }
    std::string sub(support::MatchReplacer replace, std::string_view text) const {
        return get().sub(replace, text);
    }

private:
    support::Regex regex_;
};

// The cheap test before a pattern: true when `text` is plain ASCII and holds
// none of the characters of `needed`, without one of which the pattern cannot
// match. The pattern's answer is then "no match" (and, the text being valid
// UTF-8, it could not have failed either), so it need not run.
bool cannot_match(std::string_view text, std::string_view needed);

}  // namespace quelt_local::resources
