// The report's default line writer.
#include "quelt_local/today_report/line_writer.h"

#include "quelt_local/base/terminal.h"

namespace quelt_local::today_report {

LineWriter or_standard(const LineWriter& w) {
    if (w) return w;
    return [](std::string_view line) { terminal::print_line(line); };
}

}  // namespace quelt_local::today_report
