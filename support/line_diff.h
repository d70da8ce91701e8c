#pragma once
// Unified diffs of two lists of lines, in the layout of `diff -u`: two header
// lines, then hunks headed "@@ -<old range> +<new range> @@" whose lines start
// with a blank (unchanged), "-" (removed) or "+" (added). Lines are paired by
// the longest runs of equal lines, found recursively on each side of a run.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The unified diff of `old_lines` against `new_lines`: "--- <from>", "+++ <to>"
// and the hunks, each change shown with up to `context` unchanged lines
// before and after it (changes that fewer than 2 * `context` + 1 unchanged
// lines separate share a hunk). A range is "<start>,<count>"; a count of 1 is
// "<start>" alone, and a count of 0 gives the number of the line before the
// hunk. Within a replaced stretch all removed lines come before the added
// ones. Lines are joined by "\n", with no line break after the last; equal
// lists give the empty text.
std::string unified_diff(const std::vector<std::string>& old_lines, const std::vector<std::string>& new_lines,
                         std::string_view from, std::string_view to, std::size_t context = 3);

}  // namespace support
