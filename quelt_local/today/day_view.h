#pragma once
// The server's view of one day and the span of time the day covers. The view
// is asked for through the device's signed client and never fails its
// caller: without one, a reason in plain words comes back and the caller goes
// on with the local log alone. The day window is the view's own span, or this
// computer's calendar day.

#include <optional>
#include <string>

#include "support/json.h"

namespace quelt_local::uplink {
class Uplink;
}

namespace quelt_local::today {

using support::Json;

// Seconds allowed for the day view request when no time-out is given.
inline constexpr double TIMEOUT = 8.0;

// The day view (the server's JSON object, passed on unchanged) or, when there
// is none, the reason why, in plain words.
struct DayView {
    std::optional<Json> view;
    std::string reason;
};

// The day view of `date` (YYYY-MM-DD, none for the server's today). With no
// client given, one is built from this computer's device record and secret,
// its requests limited to `timeout` seconds; a client given keeps its own.
// Never throws for a missing record or secret, a failed request or an answer
// that is not a day view.
DayView fetch(const std::optional<std::string>& date, uplink::Uplink* uplink = nullptr, double timeout = TIMEOUT);

// The span of one day: start ≤ t < end, and its name for a person.
struct DayWindow {
    double start;
    double end;
    std::string label;
};

// The view's own window ("from", "to", labelled with "date" and its "tz" or
// UTC) when it gives a usable one; otherwise the local day of `date` (today
// when none): local midnight and exactly 86,400 seconds, labelled
// "YYYY-MM-DD (this computer's time)". Throws support::ValueError for a date
// that is not a real day as YYYY-MM-DD.
DayWindow bounds(const Json& view, const std::optional<std::string>& date);

// The real day of "YYYY-MM-DD" text (four-digit year, two-digit month and
// day); none for any other text.
struct CalendarDay {
    int year, month, day;
};
std::optional<CalendarDay> read_day(std::string_view text);

}  // namespace quelt_local::today
