#pragma once
// `quelt today [--date YYYY-MM-DD] [--session N] [--turn N] [--all] [--diff N]`:
// checks the options, fetches the server's day view (or learns why there is
// none), fixes the day window, reads the day's local sessions and hands over
// to the report or, with --diff, to the commit diff. Also the two readers of
// the day that the report uses and the command's own error type.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quelt_local/today/day_view.h"
#include "quelt_local/today_report/line_writer.h"
#include "support/json.h"

namespace quelt_local::store {
class Store;
}
namespace quelt_local::uplink {
class Uplink;
}

namespace quelt_local::today_report {

using support::Json;

// The command's failure, carrying one message for the person; raised by the
// commit diff's lookup and caught only by `run`, which prints it behind
// "quelt today: ".
class TodayError : public std::runtime_error {
public:
    explicit TodayError(const std::string& message) : std::runtime_error(message) {}
};

// Where the command writes: the report's lines and the error lines (each
// without a line end). Empty writers are standard output (tidied) and
// standard error.
struct Writers {
    LineWriter out;
    LineWriter err;
};

// The whole command; the exit code: 0 for a report or a diff shown, 1 for an
// unknown session or prompt or a diff that cannot be made, 2 for an unusable
// --date. `date` and `diff` are the option texts (none or empty when not
// given); without an `uplink` the device's own client is built, without a
// `store` the local log is opened (and closed) only when it exists. Errors of
// the local log reach the caller.
int run(const std::optional<std::string>& date, const std::optional<std::string>& diff,
        uplink::Uplink* uplink = nullptr, store::Store* store = nullptr,
        const std::optional<std::string>& session = std::nullopt, std::optional<std::int64_t> turn = std::nullopt,
        bool full = false, const Writers& writers = {});

// The day window of the report: the view's own "from" and "to" when both
// read; otherwise this computer's day of the date at the start of `label`
// (today when the label starts with no real day).
struct Window {
    double start;
    double end;
};
Window window(const Json& view, std::string_view label);

// The day the report names: the view's "date" when present, else the label's
// leading YYYY-MM-DD; none when that is no real day.
std::optional<today::CalendarDay> day_of(const Json& view, std::string_view label);

// The message of an unusable --date: "--date wants a real day as YYYY-MM-DD
// (for example 2026-10-23), not '<value>'".
std::string bad_date_message(std::string_view date);

}  // namespace quelt_local::today_report
