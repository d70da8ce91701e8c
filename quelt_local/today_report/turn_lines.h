#pragma once
// The lines of one prompt (turn) in a session block of the day report: a head
// line with the prompt's number, time and quoted prompt, its actions in words,
// and under them the marks, the things the server flagged for that prompt
// (items worth a look, work nobody asked for, and what Quelt stopped, paused
// or alerted on). Compact form: the head and the counted sentence on one line.
// Full form: the whole prompt on the head line and one line per action below.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/today_report/line_writer.h"
#include "support/json_fwd.h"

namespace quelt_local::today_report {

using support::Json;

// The width of the quoted prompt in the compact head line, quotes included.
inline constexpr std::size_t PROMPT_WIDTH = 44;
// The indentation of the lines under a head line in the full form.
inline constexpr std::string_view FULL_INDENT = "             ";

// A moment as "HH:MM" when it lies in the day window [start, end), else as
// "Mon DD HH:MM", in the report's time zone.
std::string moment_words(double ts, double start, double end);

// The mark lines of one session by prompt number, each list in the order found.
using TurnMarks = std::map<std::int64_t, std::vector<std::string>>;

// The turn's number ('turn') right-aligned in 4 columns; a longer number is not cut.
std::string number_column(const Json& turn);

// The head line of turn `turn`: the number right-aligned in 4 columns, the
// time ("HH:MM" inside the window [start, end), else "Mon DD HH:MM"), and the
// prompt in double quotes: whole on one line in the full form, cut and padded
// with blanks to PROMPT_WIDTH in the compact form.
std::string turn_head(const Json& turn, double start, double end, bool full = false);

// Prints turn `turn` of local session `session` in the compact or full form,
// with its mark lines under it.
void render_turn(const Json& turn, const Json& session, const LineWriter& write, double start, double end, bool full,
                 const std::vector<std::string>& marks);

// The mark lines of the session whose server agent record is `agent`, from
// the day view's 'worth_a_look', 'unasked' and 'stopped' lists: "⚠ " and the
// item's text, or a stop's sign and sentence. Items of another session, with
// no whole-number 'turn', or unasked work of low severity give no mark; an
// item already marked on its turn is not marked again. Empty without a view
// or agent record.
TurnMarks marks(const Json& view, const Json& agent);

// The marks of one prompt: its list, or an empty one.
const std::vector<std::string>& marks_of(const TurnMarks& marks, const Json& turn);

}  // namespace quelt_local::today_report
