// The session block, for now its opening lines only: the heading, the resume
// advice and (for the whole session) the cloud lines. The prompts follow in a
// later build.
#include "quelt_local/today_report/session_block.h"

#include <string>

#include "quelt_local/today_report/session_head.h"

namespace quelt_local::today_report {

void render_session(const Json& entry, const Json& view, const LineWriter& w, double start, double end, bool full,
                    std::optional<std::int64_t> only_turn) {
    (void)view;
    (void)full;
    w("");
    w(session_head(entry, start, end));
    for (const std::string& line : resume_lines(entry)) w(line);
    const Json* agent = entry.is_object() && entry.contains("agent") ? &entry["agent"] : nullptr;
    if (agent && agent->is_object() && !agent->empty() && !only_turn)
        for (const std::string& line : cloud_lines(*agent)) w(line);
}

}  // namespace quelt_local::today_report
