#pragma once
// The "⚠ Look at this first" section of the day report.

#include <vector>

#include "quelt_local/today_report/attention.h"
#include "quelt_local/today_report/line_writer.h"

namespace quelt_local::today_report {

// Prints the section for the attention items `look` (non-empty, in the order
// to print), its empty line first.
void render_look(const std::vector<AttentionItem>& look, const LineWriter& w);

}  // namespace quelt_local::today_report
