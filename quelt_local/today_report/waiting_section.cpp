// What waits on the user: not in this build yet, so nothing waits.
#include "quelt_local/today_report/waiting_section.h"

namespace quelt_local::today_report {

std::vector<std::string> waiting(const Json& view, const Json& entries) {
    (void)view;
    (void)entries;
    return {};
}

}  // namespace quelt_local::today_report
