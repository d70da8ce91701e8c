#pragma once
// The line writer of the day view report: every printing operation takes one
// and calls it once per line, with the line's text and no line end (an empty
// line is an empty text). The report's default writer prints each line to
// standard output through the terminal's tidying, since the server's texts
// and the stored prompts and commands may hold terminal escapes.

#include <functional>
#include <string_view>

namespace quelt_local::today_report {

using LineWriter = std::function<void(std::string_view)>;

// `w` itself, or the tidying standard-output writer when `w` is empty.
LineWriter or_standard(const LineWriter& w);

}  // namespace quelt_local::today_report
