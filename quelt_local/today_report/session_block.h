#pragma once
// The block of one session in the day report: a blank line, the session's
// heading, resume advice and cloud results, then what it did before its first
// prompt and its prompts grouped by topic, each topic under one line that
// names it and its prompt numbers; runs of prompts in which nothing was done
// fold into one line. With one prompt asked for, only that prompt, in full.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quelt_local/today_report/line_writer.h"
#include "quelt_local/today_report/turn_lines.h"
#include "support/json.h"

namespace quelt_local::today_report {

using support::Json;

// The width to which a topic's label is cut on its line.
inline constexpr std::size_t LABEL_WIDTH = 60;
// A run of at least this many quiet prompts folds into one line.
inline constexpr std::size_t FOLD_QUIET = 2;

// Consecutive turns of one topic: the topic key of its first turn (null when
// that turn has none), the text of that turn's label (empty when it has none),
// and the turns, in the session's order.
struct TopicGroup {
    Json key;
    std::string label;
    std::vector<const Json*> turns;
};

// Prints the block of session entry `entry`; `view` is the day view (null
// without one), [start, end) the day window, `full` the complete form, and
// `only_turn` the one prompt asked for.
void render_session(const Json& entry, const Json& view, const LineWriter& write, double start, double end, bool full,
                    std::optional<std::int64_t> only_turn);

// The turns of `turns` (a list) cut into topic groups: a turn whose topic
// differs from the previous group's opens a new group; groups are never merged.
std::vector<TopicGroup> topics(const Json& turns);

// True for a turn that ran no action and has no mark.
bool quiet(const Json& turn, const TurnMarks& marks);

// Prints the one line of a run of quiet turns (at least one):
// "     2–3 10:42 2 prompts, nothing run: \"ok\" · \"thanks\"".
void render_quiet(const std::vector<const Json*>& run, const LineWriter& write, double start, double end);

}  // namespace quelt_local::today_report
