// The today command: option checks, the day view, the day window and the
// hand-over to the report or the commit diff.
#include "quelt_local/today_report/today_command.h"

#include <cstdio>
#include <ctime>

#include "quelt_local/base/terminal.h"
#include "quelt_local/today/clock_times.h"
#include "quelt_local/today/local_sessions.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today_report/commit_diff.h"
#include "quelt_local/today_report/report.h"
#include "support/text.h"

namespace quelt_local::today_report {

namespace {

constexpr std::string_view ERROR_PREFIX = "quelt today: ";
constexpr std::size_t DAY_TEXT_LENGTH = 10;

// One error line, tidied like the report's lines: a message may quote what
// the server sent.
void write_error(const Writers& writers, const std::string& message) {
    std::string line = std::string(ERROR_PREFIX) + message;
    if (writers.err) {
        writers.err(line);
        return;
    }
    line = terminal::tidy_line(line) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The date at the very start of a text, when its first ten characters are
// four digits, "-", two digits, "-", two digits (a real day or not).
std::optional<std::string> leading_date(std::string_view text) {
    if (text.size() < DAY_TEXT_LENGTH) return std::nullopt;
    std::string_view head = text.substr(0, DAY_TEXT_LENGTH);
    for (std::size_t i = 0; i < DAY_TEXT_LENGTH; ++i) {
        bool dash = i == 4 || i == 7;
        if (dash ? head[i] != '-' : (head[i] < '0' || head[i] > '9')) return std::nullopt;
    }
    return std::string(head);
}

}  // namespace

std::string bad_date_message(std::string_view date) {
    return "--date wants a real day as YYYY-MM-DD (for example 2026-10-23), not " + support::quoted(date);
}

Window window(const Json& view, std::string_view label) {
    if (view.is_object() && !view.empty()) {
        std::optional<double> start = today::iso_ts(view.value("from", Json()));
        std::optional<double> end = today::iso_ts(view.value("to", Json()));
        if (start && end) return {*start, *end};
    }
    // A leading date that is no real day counts as none: today's window.
    std::optional<std::string> date = leading_date(label);
    if (date && !today::read_day(*date)) date.reset();
    today::DayWindow local = today::bounds(Json(), date);
    return {local.start, local.end};
}

std::optional<today::CalendarDay> day_of(const Json& view, std::string_view label) {
    std::string text;
    const Json& date = view.is_object() ? view.value("date", Json()) : Json();
    if (today::present(date))
        text = today::text_of(date);
    else
        text = std::string(label);
    std::optional<std::string> head = leading_date(text);
    if (!head) return std::nullopt;
    return today::read_day(*head);
}

int run(const std::optional<std::string>& date, const std::optional<std::string>& diff, uplink::Uplink* uplink,
        store::Store* store, const std::optional<std::string>& session, std::optional<std::int64_t> turn, bool full,
        const Writers& writers) {
    std::optional<std::string> day = date && !date->empty() ? date : std::nullopt;
    if (day && !today::read_day(*day)) {
        write_error(writers, bad_date_message(*day));
        return 2;
    }
    today::DayView fetched = today::fetch(day, uplink);
    const Json view = fetched.view ? std::move(*fetched.view) : Json();
    today::set_display_zone(view.is_object() && !view.empty() ? today::zone(view.value("tz", Json())) : std::nullopt);
    today::DayWindow bounds = today::bounds(view, day);
    Json local = today::local_sessions(bounds.start, bounds.end, store);
    if (diff && !diff->empty()) {
        DiffTarget target;
        try {
            target = diff_target(view, local, *diff);
        } catch (const TodayError& error) {
            const bool offline = view.is_null() && !fetched.reason.empty();
            write_error(writers, error.what() + (offline ? ": " + fetched.reason : std::string()));
            return 1;
        }
        return show_diff(target.repo, target.commit);
    }
    return render(view, local, bounds.label, fetched.reason, writers.out, session, turn, full);
}

}  // namespace quelt_local::today_report
