#pragma once
// Text operations on rule targets shared by the sample makers: grouping the
// variant forms of one name, filling glob characters, and near variants (the
// same text with one word swapped for its counterpart, "prod" for "staging",
// or with a suffix on its last word).

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::rule_examples {

// A word and the counterpart put in its place (always in lower case). Only
// prod and staging, main and develop swap both ways.
struct SwapWord {
    std::string_view word;
    std::string_view counterpart;
};
inline constexpr std::array<SwapWord, 9> SWAP_WORDS = {{
    {"prod", "staging"},
    {"production", "staging"},
    {"staging", "prod"},
    {"main", "develop"},
    {"master", "develop"},
    {"develop", "main"},
    {"dev", "prod"},
    {"release", "develop"},
    {"live", "staging"},
}};

// The targets in their order, less each one that is a name variant of a
// target already taken.
std::vector<std::string> target_groups(std::span<const std::string> targets);

// `target` with each "**" and then each "*" replaced by `filler`, and each "?"
// by "x".
std::string fill_glob(std::string_view target, std::string_view filler = "web");

// The near variant of a text: its last swap word (a word being an ASCII letter
// and then ASCII letters, digits and "_") replaced by its counterpart, else its
// last word followed by "-utils" for the kind "installs" and "-old" for any
// other; none when the text holds no word.
std::optional<std::string> mutate(std::string_view text, std::string_view kind);

// The near variant of a whole target; with `keep_scheme` the text up to its
// first ":" stays as it is. None when the part varied holds no ASCII letter.
std::optional<std::string> near_target(std::string_view target, bool keep_scheme = false);

}  // namespace quelt_local::rule_examples
