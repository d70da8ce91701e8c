// The "Look at this first" section: not in this build yet, so it prints nothing.
#include "quelt_local/today_report/look_section.h"

namespace quelt_local::today_report {

void render_look(const std::vector<AttentionItem>& look, const LineWriter& w) {
    (void)look;
    (void)w;
}

}  // namespace quelt_local::today_report
