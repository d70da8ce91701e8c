// The list of the day report's regular expressions.

#include "quelt_local/today_report/report_patterns.h"

namespace quelt_local::today_report::internal {

std::vector<const support::Regex*> patterns() {
    std::vector<const support::Regex*> out;
    add_waiting_patterns(out);
    add_look_patterns(out);
    return out;
}

}  // namespace quelt_local::today_report::internal
