#pragma once
// The commands xargs runs when the line itself shows its input: a
// here-string, a quoted data heredoc body, or the words of an echo or printf
// piped straight in. The items are placed into the command as xargs places
// them: in place of the -I replacement text, one command per item, or else
// after the command's own words.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::resources {

// Items of one input that are placed; the rest are left unread.
inline constexpr std::size_t MAX_XARGS_ITEMS = 32;

// The items of a literal input text, cut at blanks and line feeds as xargs
// cuts them; none when the text holds a "$", a backtick or a substitution's
// placeholder, which the line does not show.
std::optional<std::vector<std::string>> literal_items(std::string_view text);

// The items an echo or printf stage prints (`argv` from the program on), or
// none for any other stage or one whose words are not literal.
std::optional<std::vector<std::string>> printed_items(const std::vector<std::string>& argv);

// The most characters printed_text gives.
inline constexpr std::size_t MAX_PRINTED_CHARS = 65536;

// The text an echo or printf stage prints (`argv` from the program on):
// echo's words joined by blanks and ended by a line feed (none after -n),
// printf's format applied to its arguments (again while arguments are left),
// backslash escapes read in both, as the shells' own echo does. None for any
// other stage, one whose words are not literal (a "$", a backtick, a
// substitution's placeholder), or one that would print more than
// MAX_PRINTED_CHARS characters.
std::optional<std::string> printed_text(const std::vector<std::string>& argv);

// Whether a stage's words (wrappers included) run xargs.
bool runs_xargs(const std::vector<std::string>& words);

// The commands xargs runs with `items` as its input; `words` are the
// stage's words, wrappers included. At most MAX_XARGS_ITEMS commands.
std::vector<std::vector<std::string>> xargs_commands(const std::vector<std::string>& words,
                                                     const std::vector<std::string>& items);

}  // namespace quelt_local::resources
