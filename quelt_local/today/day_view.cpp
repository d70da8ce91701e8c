// The server's day view and the day window.
#include "quelt_local/today/day_view.h"

#include <cstdio>
#include <ctime>
#include <exception>

#include <date/date.h>

#include "quelt_local/base/net.h"
#include "quelt_local/today/clock_times.h"
#include "quelt_local/today/internal.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/errors.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

constexpr std::string_view NOT_SIGNED_IN = "not signed in (`quelt login` connects this computer)";
constexpr std::string_view NO_SECRET = "the device secret is missing; run `quelt login` again";
constexpr std::string_view NO_DAY_VIEW = "this Quelt server has no day view yet (it needs updating); showing the local "
                                         "log only";
constexpr std::string_view NOT_A_DAY_VIEW = "Quelt's answer was not a day view";
// Counted in code points, so cutting a long error message does not split a UTF-8 character.
constexpr std::size_t REASON_EXCERPT = 160;
constexpr double DAY_SECONDS = 86400;

std::string unreachable(std::string_view message) {
    return "Quelt could not be reached (" + support::cut_code_points(message, REASON_EXCERPT) + ")";
}

// The HTTP status reaches this function only as words in the exception's message. If the client's
// wording " returned 404" changed, such an answer would read as an unreachable server.
std::string failure_reason(std::string_view message) {
    if (message.find(" returned 404") != std::string_view::npos || message.find(" returned 405") != std::string_view::npos)
        return std::string(NO_DAY_VIEW);
    return unreachable(message);
}

// Gives none unless `from`, `to` and `date` are all there and both times can be read; bounds then
// falls back to the local day.
std::optional<DayWindow> view_window(const Json& view) {
    if (!view.is_object() || view.empty()) return std::nullopt;
    const Json& from = internal::member(view, "from");
    const Json& to = internal::member(view, "to");
    const Json& date = internal::member(view, "date");
    if (from.is_null() || to.is_null() || date.is_null()) return std::nullopt;
    std::optional<double> start = read_iso_time(text_of(from));
    std::optional<double> end = read_iso_time(text_of(to));
    if (!start || !end) return std::nullopt;
    const Json& zone_name = internal::member(view, "tz");
    // The zone only goes into the label, as in "2024-03-04 (UTC)". The span comes from the offsets
    // in the two texts, and a text without an offset is read as local time.
    std::string zone = present(zone_name) ? text_of(zone_name) : "UTC";
    return DayWindow{*start, *end, text_of(date) + " (" + zone + ")"};
}

}  // namespace

DayView fetch(const std::optional<std::string>& date, uplink::Uplink* uplink, double timeout) {
    Json reply;
    try {
        // Declared outside the block below because `uplink` is pointed at it and used after that
        // block ends.
        std::optional<uplink::Uplink> built;
        if (!uplink) {
            std::optional<Json> record = device::load();
            // A revoked record counts as no record, so both ask for a new login.
            if (!record || support::is_truthy(internal::member(*record, "revoked")))
                return {std::nullopt, std::string(NOT_SIGNED_IN)};
            std::optional<std::string> secret = device::get_secret(*record);
            if (!secret || secret->empty()) return {std::nullopt, std::string(NO_SECRET)};
            built.emplace(
                *record, *secret,
                [timeout](std::string_view url, std::string_view body, const net::Headers& headers) {
                    return net::post(url, body, headers, timeout);
                },
                [timeout](std::string_view url, const net::Headers& headers) { return net::get(url, headers, timeout); });
            uplink = &*built;
        }
        reply = uplink->today(date);
    } catch (const std::exception& error) {
        // Loading the record, reading the secret and sending the request all happen inside the
        // try, so an exception derived from std::exception in any of them becomes a reason instead
        // of leaving fetch.
        return {std::nullopt, failure_reason(error.what())};
    }
    // A reply can arrive and still be something else, so it must be an object with a `date` before
    // it is passed on. An empty reason goes with a usable view.
    if (!reply.is_object() || !present(internal::member(reply, "date"))) return {std::nullopt, std::string(NOT_A_DAY_VIEW)};
    return {std::move(reply), ""};
}

std::optional<CalendarDay> read_day(std::string_view text) {
    // The length and both hyphens are checked first, so the fixed offsets below stay inside the
    // text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < lengths[i]; ++j) {
            char c = text[starts[i] + j];
            if (c < '0' || c > '9') return std::nullopt;
            // Builds each number digit by digit: "2024-03-04" gives 2024, 3 and 4. At most four
            // digits are read, so an int cannot overflow.
            parts[i] = parts[i] * 10 + (c - '0');
        }
    date::year_month_day day{date::year{parts[0]}, date::month(static_cast<unsigned>(parts[1])),
                             date::day(static_cast<unsigned>(parts[2]))};
    // ok() rejects days the calendar lacks, such as 2023-02-29. It accepts year 0, hence the
    // separate test.
    if (parts[0] < 1 || !day.ok()) return std::nullopt;
    return CalendarDay{parts[0], parts[1], parts[2]};
}

DayWindow bounds(const Json& view, const std::optional<std::string>& date) {
    // A usable view wins outright: `date` is then neither compared with it nor checked, so the
    // ValueError below can arise only on the local path.
    if (std::optional<DayWindow> window = view_window(view)) return *window;
    CalendarDay day{};
    if (date) {
        std::optional<CalendarDay> given = read_day(*date);
        if (!given) throw support::ValueError("not a real day as YYYY-MM-DD: " + support::quoted(*date));
        day = *given;
    } else {
        std::time_t now = std::time(nullptr);
        std::tm parts{};
        ::localtime_r(&now, &parts);
        // tm_year counts from 1900 and tm_mon from 0, while CalendarDay holds the calendar
        // numbers: 124 and 2 become 2024 and 3.
        day = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
    }
    double start = local_midnight(day.year, day.month, day.day);
    // With a four-digit year the label takes 33 characters and the closing null, which fits.
    char label[48];
    std::snprintf(label, sizeof label, "%04d-%02d-%02d (this computer's time)", day.year, day.month, day.day);
    // The end is a fixed length after the start, not the next local midnight, so it does not
    // follow a clock change during the day.
    return {start, start + DAY_SECONDS, label};
}

}  // namespace quelt_local::today
