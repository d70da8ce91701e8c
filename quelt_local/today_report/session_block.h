#pragma once
// The block of one session in the day report: an empty line, its heading,
// the advice on resuming it, what it did by the server's account, then its
// prompts grouped into topics.

#include <cstdint>
#include <optional>

#include "quelt_local/today_report/line_writer.h"
#include "support/json.h"

namespace quelt_local::today_report {

using support::Json;

// Prints the block of session entry `entry` through `w`. `view` is the day
// view (null for none); `start` and `end` the day window; `full` the complete
// form (--all); `only_turn` the single prompt asked for, shown alone in full.
void render_session(const Json& entry, const Json& view, const LineWriter& w, double start, double end, bool full,
                    std::optional<std::int64_t> only_turn);

}  // namespace quelt_local::today_report
