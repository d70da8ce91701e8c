// Clock times of the day view: zones, clock words and ISO 8601 times.
#include "quelt_local/today/clock_times.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include <date/date.h>

#include "quelt_local/base/calendar_words.h"
#include "quelt_local/today/texts.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

// Converts between time stamps, clock times and ISO 8601 text, relying on the C library's
// local-time functions. A stamp passes a range check and becomes civil fields under a zone that is
// set in TZ for just that conversion. In the other direction, a text is cut into a date prefix,
// one separator and a time; with an offset the stamp is computed arithmetically, without one
// mktime reads it in the process's own zone. The display zone is one shared slot that affects the
// formatting of clock times, not the reading of ISO texts.
constexpr std::string_view ZONE_FOLDER = "/usr/share/zoneinfo";
constexpr std::size_t ZONE_NAME_MAX = 255;

// TZ set to a zone for the life of the object, the previous value restored
// afterwards; nothing changes for no zone.
class ZoneSwitch {
public:
    // TZ belongs to the whole process, so until the object is destroyed other code that asks for
    // local time gets this zone too. Keep its scope as small as the conversion it serves.
    explicit ZoneSwitch(const std::optional<Zone>& zone) {
        if (!zone) return;
        active_ = true;
        // The old value is copied before setenv, since the pointer from getenv may no longer be
        // valid once the variable is replaced.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone->c_str(), 1);
        ::tzset();
    }
    ~ZoneSwitch() {
        if (!active_) return;
        // An active switch with nothing saved means TZ was unset before. It must be unset again,
        // because an empty TZ is not the same as none.
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneSwitch(const ZoneSwitch&) = delete;
    ZoneSwitch& operator=(const ZoneSwitch&) = delete;

private:
    bool active_ = false;
    std::optional<std::string> saved_;
};

// The dot is not in the set, so a zone name cannot contain ".." when it is joined to the zone
// folder's path.
bool is_zone_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
           c == '-' || c == '/';
}

// Accepts relative names such as "Europe/Paris"; a slash at either end or a doubled one is
// refused.
bool is_zone_name(std::string_view name) {
    if (name.empty() || name.size() > ZONE_NAME_MAX || name.front() == '/' || name.back() == '/') return false;
    if (name.find("//") != std::string_view::npos) return false;
    for (char c : name)
        if (!is_zone_character(c)) return false;
    return true;
}

std::optional<std::time_t> whole_seconds(double ts) {
    if (!std::isfinite(ts)) return std::nullopt;
    // Floor, not truncation, puts times before 1970 in the second that holds them: -0.5 becomes
    // -1, where a plain cast would give 0.
    double floor = std::floor(ts);
    // The range is checked while the value is still a double, because casting one that the integer
    // type cannot hold is undefined.
    if (floor < -67768040609740800.0 || floor > 67768036191676799.0) return std::nullopt;
    return static_cast<std::time_t>(floor);
}

// ---- ISO 8601 ----------------------------------------------------------------------------

struct Reader {
    std::string_view text;
    std::size_t position = 0;

    bool at_end() const { return position >= text.size(); }
    bool take(char c) {
        if (at_end() || text[position] != c) return false;
        ++position;
        return true;
    }
    bool peek(char c) const { return !at_end() && text[position] == c; }
    // Reads exactly `count` digits or consumes nothing: the position moves only after all of them
    // have passed.
    std::optional<int> digits(std::size_t count) {
        if (position + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text[position + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        position += count;
        return value;
    }
};

struct Day {
    int year, month, day;
};

// Year 0 is refused here, and ok() refuses impossible days such as 30 February or month 13.
bool real_day(int year, int month, int day) {
    return year >= 1 && date::year_month_day{date::year{year}, date::month(static_cast<unsigned>(month)),
                                             date::day(static_cast<unsigned>(day))}
                            .ok();
}

std::optional<Day> week_day(int year, int week, int weekday) {
    if (year < 1 || week < 1 || weekday < 1 || weekday > 7) return std::nullopt;
    // 4 January always lies in ISO week 1, so the Monday on or before it starts the week year. For
    // 2026 that day is a Sunday, which makes the start 29 December 2025; the returned day's year
    // can therefore differ from `year`.
    date::sys_days january_4{date::year{year} / date::January / 4};
    date::sys_days monday = january_4 - (date::weekday{january_4} - date::Monday);
    date::sys_days next_monday;
    {
        date::sys_days next_january_4{date::year{year + 1} / date::January / 4};
        next_monday = next_january_4 - (date::weekday{next_january_4} - date::Monday);
    }
    // The distance between the two starting Mondays tells whether the year has 52 or 53 weeks.
    // From 29 December 2025 to 4 January 2027 is 371 days, so 2026 has 53 and week 54 is refused.
    int weeks = static_cast<int>((next_monday - monday).count() / 7);
    if (week > weeks) return std::nullopt;
    date::year_month_day found{monday + date::days{(week - 1) * 7 + (weekday - 1)}};
    return Day{int(found.year()), static_cast<int>(unsigned(found.month())), static_cast<int>(unsigned(found.day()))};
}

// The date forms, each tried at the start of the text with its length.
enum class DateForm { EXTENDED, EXTENDED_WEEK_DAY, EXTENDED_WEEK, BASIC, BASIC_WEEK_DAY, BASIC_WEEK };
struct DateCandidate {
    DateForm form;
    std::size_t length;
};
// Within each style the longer forms come before the week form without a weekday, so a weekday
// digit is tried as part of the date first.
constexpr DateCandidate DATE_FORMS[] = {
    {DateForm::EXTENDED, 10}, {DateForm::EXTENDED_WEEK_DAY, 10}, {DateForm::EXTENDED_WEEK, 8},
    {DateForm::BASIC, 8},     {DateForm::BASIC_WEEK_DAY, 8},     {DateForm::BASIC_WEEK, 7},
};

std::optional<Day> read_date(std::string_view text, DateForm form) {
    Reader reader{text};
    std::optional<int> year = reader.digits(4);
    if (!year) return std::nullopt;
    bool extended = form == DateForm::EXTENDED || form == DateForm::EXTENDED_WEEK_DAY || form == DateForm::EXTENDED_WEEK;
    if (extended && !reader.take('-')) return std::nullopt;
    if (form == DateForm::EXTENDED || form == DateForm::BASIC) {
        std::optional<int> month = reader.digits(2);
        if (!month || (extended && !reader.take('-'))) return std::nullopt;
        std::optional<int> day = reader.digits(2);
        if (!day || !reader.at_end() || !real_day(*year, *month, *day)) return std::nullopt;
        return Day{*year, *month, *day};
    }
    if (!reader.take('W')) return std::nullopt;
    std::optional<int> week = reader.digits(2);
    if (!week) return std::nullopt;
    // A week without a weekday stands for its Monday.
    int weekday = 1;
    if (form == DateForm::EXTENDED_WEEK_DAY || form == DateForm::BASIC_WEEK_DAY) {
        if (extended && !reader.take('-')) return std::nullopt;
        std::optional<int> digit = reader.digits(1);
        if (!digit) return std::nullopt;
        weekday = *digit;
    }
    // The form must use up its whole prefix; anything left over makes it fail, and the caller
    // tries the next form.
    if (!reader.at_end()) return std::nullopt;
    return week_day(*year, *week, weekday);
}

// Hours and minutes, optional seconds and fraction, with colons or without;
// `hours_alone` accepts hours by themselves (an offset). Seconds as a number.
std::optional<double> read_clock(Reader& reader, bool hours_alone) {
    std::optional<int> hours = reader.digits(2);
    if (!hours) return std::nullopt;
    double seconds = *hours * 3600.0;
    if (reader.at_end() || reader.peek('+') || reader.peek('-')) {
        // Hours alone are too little for a time of day but enough for an offset: "+02" gives 7200
        // seconds.
        if (!hours_alone) return std::nullopt;
        return *hours < 24 ? std::optional<double>(seconds) : std::nullopt;
    }
    bool extended = reader.take(':');
    std::optional<int> minutes = reader.digits(2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    seconds += *minutes * 60.0;
    // Seconds must follow the style of the minutes. In "10:3045" no second colon is found, so the
    // clock ends at 10:30 and read_time refuses the leftover "45".
    bool more = extended ? reader.take(':') : (!reader.at_end() && reader.text[reader.position] >= '0' &&
                                                reader.text[reader.position] <= '9');
    if (!more) return seconds;
    std::optional<int> whole = reader.digits(2);
    if (!whole || *whole > 59) return std::nullopt;
    seconds += *whole;
    // A point or a comma may start the fraction, with at least one digit after it: "12:30:15,5"
    // gives 45015.5.
    if (reader.take('.') || reader.take(',')) {
        std::size_t first = reader.position;
        double scale = 0.1, fraction = 0;
        while (!reader.at_end() && reader.text[reader.position] >= '0' && reader.text[reader.position] <= '9') {
            fraction += (reader.text[reader.position] - '0') * scale;
            scale /= 10;
            ++reader.position;
        }
        if (reader.position == first) return std::nullopt;
        seconds += fraction;
    }
    return seconds;
}

struct TimeOfDay {
    double seconds;                 // since midnight
    std::optional<double> offset;   // seconds east of UTC
};

std::optional<TimeOfDay> read_time(std::string_view text) {
    Reader reader{text};
    std::optional<double> clock = read_clock(reader, false);
    if (!clock) return std::nullopt;
    TimeOfDay time{*clock, std::nullopt};
    if (reader.at_end()) return time;
    int sign = reader.take('+') ? 1 : reader.take('-') ? -1 : 0;
    if (sign == 0) return std::nullopt;
    std::optional<double> offset = read_clock(reader, true);
    // Hours stop at 23, yet a long run of nines in the fraction can round the sum up to a full
    // day, which this limit still refuses.
    if (!offset || !reader.at_end() || *offset >= 86400) return std::nullopt;
    time.offset = sign * *offset;
    return time;
}

double utc_seconds(const Day& day) {
    date::sys_days days{date::year{day.year} / date::month(static_cast<unsigned>(day.month)) /
                        date::day(static_cast<unsigned>(day.day))};
    // Day count since 1970 times the length of a day: 2024-01-01 is day 19723, giving 1704067200.
    return static_cast<double>(days.time_since_epoch().count()) * 86400.0;
}

// The local time stamp of a day and whole seconds since its midnight.
double local_seconds(const Day& day, int seconds) {
    std::tm parts{};
    parts.tm_year = day.year - 1900;
    parts.tm_mon = day.month - 1;
    parts.tm_mday = day.day;
    parts.tm_hour = seconds / 3600;
    parts.tm_min = seconds / 60 % 60;
    parts.tm_sec = seconds % 60;
    // A negative value makes mktime work out itself whether daylight saving time applies on that
    // day.
    parts.tm_isdst = -1;
    return static_cast<double>(std::mktime(&parts));
}

}  // namespace

// Gives the name back only if a regular file exists for it in the zone folder, with TZDIR taking
// precedence over the default. A folder such as "Europe" is refused, and an exception on the way
// also counts as no zone.
std::optional<Zone> zone(const Json& name) {
    try {
        if (!present(name)) return std::nullopt;
        std::string text = text_of(name);
        if (!is_zone_name(text)) return std::nullopt;
        const char* folder = std::getenv("TZDIR");
        std::string base = folder && *folder ? folder : std::string(ZONE_FOLDER);
        struct stat status {};
        if (::stat((base + "/" + text).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {
// Starts out empty, which leaves TZ untouched in civil_time. References handed out by
// display_zone() refer to this same object and see later changes.
std::optional<Zone>& display_zone_slot() {
    static std::optional<Zone> slot;
    return slot;
}
}  // namespace

const std::optional<Zone>& display_zone() { return display_zone_slot(); }

void set_display_zone(std::optional<Zone> zone) { display_zone_slot() = std::move(zone); }

std::string local_zone_name(const std::string& localtime_link) {
    if (const char* tz = std::getenv("TZ"); tz && std::string_view(tz).find('/') != std::string_view::npos) {
        std::string_view name = tz;
        while (!name.empty() && name.front() == ':') name.remove_prefix(1);
        return std::string(name);
    }
    std::error_code error;
    // Following the links turns a path ending in "zoneinfo/Europe/Paris" into "Europe/Paris". A
    // link that cannot be resolved sets `error` instead of throwing, and the zone's abbreviation
    // is used next.
    std::filesystem::path target = std::filesystem::canonical(localtime_link, error);
    if (!error) {
        std::string path = target.generic_string();
        std::size_t at = path.find("zoneinfo/");
        if (at != std::string::npos && at + 9 < path.size()) return path.substr(at + 9);
    }
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    char buffer[64] = {};
    ::tzset();
    if (::localtime_r(&now, &parts) && std::strftime(buffer, sizeof buffer, "%Z", &parts) > 0 && buffer[0] != '\0')
        return buffer;
    return "this computer's time";
}

std::string month_day_clock(const CivilTime& time) {
    char digits[32];
    std::snprintf(digits, sizeof digits, " %02d %02d:%02d", time.day, time.hour, time.minute);
    // `time.month` must be 1 to 12, as civil_time gives it, since it indexes the month names
    // unchecked.
    return std::string(calendar_words::MONTHS[static_cast<std::size_t>(time.month - 1)]) + digits;
}

CivilTime civil_time(double ts, const std::optional<Zone>& zone) {
    std::optional<std::time_t> seconds = whole_seconds(ts);
    std::tm parts{};
    bool converted = false;
    if (seconds) {
        // The block ends the switch before the throw or return below, so TZ is already restored by
        // then; the fields in `parts` stay valid.
        ZoneSwitch in_zone(zone);
        ::tzset();  // localtime_r itself need not read TZ again
        converted = ::localtime_r(&*seconds, &parts) != nullptr;
    }
    if (!converted) throw support::ValueError("the time " + std::to_string(ts) + " cannot be shown as a clock time");
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::string when(double ts) {
    CivilTime time = civil_time(ts, display_zone());
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", time.hour, time.minute);
    return buffer;
}

// The day is not checked: mktime carries excess fields over, so day 32 of January becomes 1
// February.
double local_midnight(int year, int month, int day) { return local_seconds(Day{year, month, day}, 0); }

std::optional<double> read_iso_time(std::string_view original) {
    // After this step a trailing Z is read by the same path as a numeric offset.
    std::string text = support::replace_all(original, "Z", "+00:00");
    for (const DateCandidate& candidate : DATE_FORMS) {
        if (text.size() < candidate.length) continue;
        std::optional<Day> day = read_date(std::string_view(text).substr(0, candidate.length), candidate.form);
        if (!day) continue;
        std::string_view rest = std::string_view(text).substr(candidate.length);
        if (rest.empty()) return local_seconds(*day, 0);
        // One separator character, then the time.
        char32_t ignored = 0;
        std::size_t separator = support::utf8_sequence(rest, 0, ignored);
        if (separator == 0) continue;
        std::optional<TimeOfDay> time = read_time(rest.substr(separator));
        // A failed time does not end the search, as a different date form may split the same text
        // elsewhere.
        if (!time) continue;
        // East of UTC is positive, so the offset is subtracted: 2024-01-01T12:00+02:00 gives
        // 1704067200 + 43200 - 7200 = 1704103200.
        if (time->offset) return utc_seconds(*day) + time->seconds - *time->offset;
        // The fields given to mktime hold whole seconds, so the fraction is set aside and added
        // back to the result.
        double whole = std::floor(time->seconds);
        return local_seconds(*day, static_cast<int>(whole)) + (time->seconds - whole);
    }
    return std::nullopt;
}

// Numbers are not taken as ready time stamps; a value that is no string gives nothing.
std::optional<double> iso_ts(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return read_iso_time(value.get_ref<const std::string&>());
}

}  // namespace quelt_local::today
