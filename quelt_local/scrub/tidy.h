#pragma once
// The normal form of a scrubbed line: placeholders removed together with what
// lost its meaning with them (a flag whose value went, an arrow with no
// targets left, a write or an identity that was a value, a fact about a
// value), everything that still says something kept. (summary::tidy is the
// other, plain one-line clean-up.)

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelt_local::scrub {

// Parentheses nested deeper than this are not tidied: the line is dropped.
inline constexpr int MAX_TIDY_NESTING = 64;

class TidyTooDeep : public std::runtime_error {
public:
    TidyTooDeep() : std::runtime_error("the line is nested too deeply to tidy") {}
};

// A scrubbed line in normal form. A line without PLACEHOLDER comes back as it
// is (an absent or empty one too); absent when nothing is left of it or it
// cannot be tidied. Lets the budget's overrun pass.
std::optional<std::string> tidy(const std::optional<std::string>& text);

// The pieces of `text` between the separators that stand outside every
// parenthesis, each with the separator before it ("" for the first).
std::vector<std::pair<std::string, std::string>> top_split(std::string_view text,
                                                            const std::vector<std::string_view>& separators);

}  // namespace quelt_local::scrub
