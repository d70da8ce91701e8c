#pragma once
// Literal scrubbing: every value of a tool call replaced by PLACEHOLDER in a
// line that describes the call, so that the line keeps the command's shape
// and none of its data. Secrets go in every case form; a value cut short by
// an ellipsis ("/srv/data/arch…") goes with the part that is left.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/scrub/words.h"

namespace quelt_local::scrub {

inline constexpr std::string_view CUT_MARK = "…";
// The fewest characters of a cut value recognised next to an ellipsis.
inline constexpr std::size_t CUT_MIN = 6;

// `text` with every value and secret replaced by PLACEHOLDER: the longer
// before the shorter, those without white space first; a plain lower-case
// word only where it stands as a word of its own. A value that occurs inside
// one of the texts of `keep` stays (a secret never does). A value that spans
// lines or runs of white space is also looked for in its one-line form (as
// summary::tidy writes it). `placeholder` stands in for each value replaced
// (the local log's texts take the redactor's). Never fails.
std::string scrub(std::string_view text, const std::set<std::string>& values, const std::set<std::string>& secrets,
                  const std::vector<std::string>& keep = {}, std::string_view placeholder = PLACEHOLDER);

// `text` with what is left of `value` next to each ellipsis (its beginning
// before one, or its end after one, at least CUT_MIN characters) replaced.
std::string truncated(std::string_view text, std::string_view value, std::string_view placeholder = PLACEHOLDER);

}  // namespace quelt_local::scrub
