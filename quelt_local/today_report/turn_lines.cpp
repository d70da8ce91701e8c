// Turn lines and marks of a session block.

#include "quelt_local/today_report/turn_lines.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <tuple>

#include "quelt_local/today/clock_times.h"
#include "quelt_local/today/phrases.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today_report/stop_words.h"
#include "quelt_local/today_report/values.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::today_report {

namespace {

using today::one_line;
using today::present;
using today::text_of;
using values::field;

// The widest prompt of the full head line.
constexpr std::size_t FULL_PROMPT_WIDTH = 4000;
// The widest item text of a mark line.
constexpr std::size_t MARK_WIDTH = 160;
// The columns of a prompt's number.
constexpr std::size_t NUMBER_COLUMNS = 4;

// The sign of an item worth a look and of work nobody asked for.
constexpr std::string_view LOOK_SIGN = "\u26A0";

struct StopSign {
    StopKind kind;
    std::string_view sign;
};
constexpr std::array<StopSign, 3> STOP_SIGNS{{
    {StopKind::block, "\u26D4"},
    {StopKind::ask, "\u23F8"},
    {StopKind::alert, "\U0001F514"},
}};

// The day view's lists that give marks, in the order they are read.
constexpr std::array<std::string_view, 3> MARK_LISTS{"worth_a_look", "unasked", "stopped"};

// Unasked work of these severities (in any letter case) gives no mark.
constexpr std::array<std::string_view, 4> QUIET_SEVERITIES{"", "low", "info", "none"};

std::string_view stop_sign(StopKind kind) {
    for (const StopSign& row : STOP_SIGNS)
        if (row.kind == kind) return row.sign;
    return STOP_SIGNS.front().sign;
}

// The text padded with blanks on the left / right to `width` code points.
std::string align_right(const std::string& text, std::size_t width) {
    const std::size_t length = support::code_point_length(text);
    return length >= width ? text : std::string(width - length, ' ') + text;
}

std::string align_left(const std::string& text, std::size_t width) {
    const std::size_t length = support::code_point_length(text);
    return length >= width ? text : text + std::string(width - length, ' ');
}

bool low_severity(const Json& severity) {
    const std::string words = present(severity) ? support::lower(text_of(severity)) : std::string();
    return std::find(QUIET_SEVERITIES.begin(), QUIET_SEVERITIES.end(), words) != QUIET_SEVERITIES.end();
}

// A prompt number that is a JSON integer (not a text, real or boolean).
std::optional<std::int64_t> turn_number(const Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return value.get<std::int64_t>();
}

}  // namespace

std::string moment_words(double ts, double start, double end) {
    if (start <= ts && ts < end) return today::when(ts);
    return today::month_day_clock(today::civil_time(ts, today::display_zone()));
}

std::string number_column(const Json& turn) { return align_right(text_of(turn.at("turn")), NUMBER_COLUMNS); }

std::string turn_head(const Json& turn, double start, double end, bool full) {
    const std::string head = "  " + number_column(turn) + " " +
                             moment_words(turn.at("ts").get<double>(), start, end) + " ";
    const Json& prompt = turn.at("prompt");
    if (full) return head + "\"" + one_line(prompt, FULL_PROMPT_WIDTH) + "\"";
    return head + align_left("\"" + one_line(prompt, PROMPT_WIDTH - 2) + "\"", PROMPT_WIDTH);
}

void render_turn(const Json& turn, const Json& session, const LineWriter& write, double start, double end, bool full,
                 const std::vector<std::string>& marks) {
    const Json& actions = turn.at("actions");
    const std::string cwd = text_of(session.at("cwd"));
    if (full) {
        write(turn_head(turn, start, end, true));
        for (const std::string& line : today::phrases(actions, cwd)) write(std::string(FULL_INDENT) + line);
        for (const std::string& mark : marks) write(std::string(FULL_INDENT) + mark);
        return;
    }
    const std::string head = turn_head(turn, start, end, false);
    const std::vector<std::string> said = today::plain_phrases(actions, cwd);
    write(said.empty() ? support::trim_end(head) : head + "  " + support::join(said, ", "));
    // Marks start where the phrases do, whether or not the head kept its blanks.
    const std::string indent(support::code_point_length(head) + 2, ' ');
    for (const std::string& mark : marks) write(indent + mark);
}

TurnMarks marks(const Json& view, const Json& agent) {
    TurnMarks out;
    if (!present(view) || !present(agent)) return out;
    const Json& session = field(agent, "session");
    std::set<std::tuple<bool, std::int64_t, std::string>> seen;
    for (std::string_view list : MARK_LISTS) {
        const bool stops = list == "stopped";
        const Json& items = field(view, list);
        if (!items.is_array()) continue;
        for (const Json& item : items) {
            if (!item.is_object() || field(item, "session") != session) continue;
            const std::optional<std::int64_t> turn = turn_number(field(item, "turn"));
            if (!turn) continue;
            if (list == "unasked" && low_severity(field(item, "severity"))) continue;
            const std::string text = stops ? stop_sentence(item, "It") : one_line(field(item, "what"), MARK_WIDTH);
            const Json& key = field(item, "key");
            if (!seen.emplace(stops, *turn, !stops && present(key) ? text_of(key) : text).second) continue;
            const std::string_view sign = stops ? stop_sign(stop_kind(item)) : LOOK_SIGN;
            out[*turn].push_back(std::string(sign) + " " + text);
        }
    }
    return out;
}

const std::vector<std::string>& marks_of(const TurnMarks& marks, const Json& turn) {
    static const std::vector<std::string> none;
    const std::optional<std::int64_t> number = turn_number(field(turn, "turn"));
    if (!number) return none;
    const auto found = marks.find(*number);
    return found == marks.end() ? none : found->second;
}

}  // namespace quelt_local::today_report
