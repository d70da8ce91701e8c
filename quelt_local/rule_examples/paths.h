#pragma once
// Concrete sample paths from the path globs of files rules ("~/.ssh/**",
// "**/.env", "/etc/**"): one path a glob stands for, the same path in another
// letter case, and a word of the target for near misses. A sample path begins
// with "~" (in the sample home), "/" (absolute) or is relative (in the sample
// project). The makers only propose: the rule-set check decides.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelt_local::rule_examples {

// The file put inside a sample folder.
inline constexpr std::string_view SAMPLE_FILE = "plan.md";

// One concrete sample path for a path glob; empty when the glob gives none.
// A name without "." in a glob without wildcards is a folder (a file goes
// inside it), a dot-name other than ".env" a folder holding "config"; "**/"
// samples of a word folder go one folder deep under "docs/".
std::string concrete_path(std::string_view target);

// Whether the first named segment reads as a folder named with words: it
// starts with a letter, holds no ".", and `folder` is set, or there are
// further segments, or it holds more than one word.
bool words_folder(std::span<const std::string> segments, bool folder);

// `path` with the target's last plain name (named, without wildcards) written
// in another letter case: its title case, else its lower case, else its upper
// case, at its first occurrence in `path`; none when that changes nothing or
// the name holds no letter or does not occur.
std::optional<std::string> swap_case(std::string_view path, std::string_view target);

// The leading ASCII letters of the target's last plain name (leading "."
// removed) in lower case; none when there are none.
std::optional<std::string> last_word(std::string_view target);

}  // namespace quelt_local::rule_examples
