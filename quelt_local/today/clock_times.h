#pragma once
// Clock times of the day view: the display zone in which one report words
// every time, time-zone names, the computer's own zone in words, a time stamp
// as a clock time, and the ISO 8601 times of the server's day view read into
// time stamps.
//
// Zones are the system's zone files: a zone is known by its IANA name, and a
// time is converted in it by setting TZ to that name for the conversion and
// restoring the previous TZ afterwards.

#include <optional>
#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace quelt_local::today {

using support::Json;

// A zone of the time-zone database: its name.
using Zone = std::string;

// The zone of a name: the text form of `name` when it is an IANA-style name
// (ASCII letters, digits, "_", "+", "-" and "/" between parts) whose zone file
// exists; none for a missing, empty or false value and for any other name.
// Never throws.
std::optional<Zone> zone(const Json& name);

// The display zone of the report: one slot for the process, empty (the
// computer's local zone) until the report sets it.
const std::optional<Zone>& display_zone();
void set_display_zone(std::optional<Zone> zone);

// The computer's own zone in words: TZ when it holds a "/" (leading ":"
// removed), else the zone name in the final path of the link `localtime_link`
// after "zoneinfo/", else the platform's abbreviation ("%Z"), else
// "this computer's time".
std::string local_zone_name(const std::string& localtime_link = "/etc/localtime");

// The time stamp as "HH:MM" in the display zone (the local zone when it is
// empty). Throws support::ValueError for a time the platform cannot convert.
std::string when(double ts);

// The broken-down time of `ts` in `zone` (the local zone when none). Throws
// support::ValueError for a time the platform cannot convert.
struct CivilTime {
    int year, month, day, hour, minute, second;
};
CivilTime civil_time(double ts, const std::optional<Zone>& zone = std::nullopt);

// The time as "Mar 04 23:58" (English month name, two-digit day, hour and
// minute).
std::string month_day_clock(const CivilTime& time);

// The time stamp of local midnight at the start of the day (year, month, day
// of the computer's zone).
double local_midnight(int year, int month, int day);

// The time stamp of an ISO 8601 date or date and time (every "Z" read as
// "+00:00" first): a date with or without hyphens or a week date, optionally
// one separator character and a time of hours and minutes with optional
// seconds and fraction (with or without colons), optionally an offset after
// "+" or "-" (hours, with minutes, seconds and fraction or not, with or
// without colons). A date alone is local midnight; a time without an offset
// is local time. None for any other text and for an impossible date.
std::optional<double> read_iso_time(std::string_view text);

// read_iso_time of a value's text form; none for a missing value and for a
// value that is not text.
std::optional<double> iso_ts(const Json& value);

}  // namespace quelt_local::today
