/*
 * Converts between ISO 8601 text, seconds since the epoch and the one 64-bit count of microseconds
 * that a DateTime holds. An aware time stores the UTC instant with its offset beside it:
 * parse_datetime() subtracts the offset from the wall clock it has read, and iso() adds it back
 * before printing. A naive time stores its wall clock with offset 0, so the same arithmetic serves
 * both. Text is read strictly from left to right through a small cursor, and anything unexpected
 * or left over ends in support::ValueError.
 */
#include "contracts/time.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include <date/date.h>

#include "support/errors.h"
#include "support/text.h"

namespace contracts {

namespace {

// The 64-bit type matters: multiplied by SECONDS_PER_DAY this gives 86,400,000,000, which does not
// fit in 32 bits.
constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;
constexpr std::int32_t SECONDS_PER_DAY = 86'400;

// Floor division for negative instants before 1970.
std::int64_t floor_divide(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    // C++ division rounds toward zero, so an inexact quotient with a negative result is one too
    // high: -1 / 1,000,000 gives 0 and becomes -1 here.
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
    return quotient;
}

// Callers pass the whole input, not the unread rest, so that the message names the full text.
// Being noreturn, it lets them carry on without an else branch.
[[noreturn]] void refuse(std::string_view text) {
    throw support::ValueError("invalid ISO 8601 date and time: " + support::quoted(text));
}

// Small cursor over the text being read.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool done() const { return position_ == text_.size(); }
    char peek() const { return done() ? '\0' : text_[position_]; }
    bool take(char expected) {
        // peek() also gives NUL at the end of the text, so done() is tested too; otherwise taking
        // a NUL there would move the cursor past the end.
        if (peek() != expected || done()) return false;
        ++position_;
        return true;
    }
    // Reads exactly `count` ASCII digits.
    bool digits(std::size_t count, int& value) {
        // The position never exceeds the size, so this unsigned subtraction cannot wrap.
        if (text_.size() - position_ < count) return false;
        value = 0;
        for (std::size_t index = 0; index < count; ++index) {
            const char character = text_[position_ + index];
            // On failure the cursor stays put, but `value` may already hold the digits read so
            // far: four digits asked of "12-3" leave 12.
            if (character < '0' || character > '9') return false;
            value = value * 10 + (character - '0');
        }
        position_ += count;
        return true;
    }
    bool is_digit() const { return !done() && peek() >= '0' && peek() <= '9'; }
    // Does not check for the end; call it only after peek() or is_digit() has shown a character.
    void advance() { ++position_; }

private:
    // Only a view: the text must outlive the reader.
    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

DateTime DateTime::aware(Instant instant, std::chrono::seconds offset) {
    // Checked before the cast below, so the stored offset lies within ±86,399 seconds.
    if (offset <= -std::chrono::hours{24} || offset >= std::chrono::hours{24}) {
        throw support::ValueError("offset from UTC must be strictly between -24 and 24 hours");
    }
    return DateTime(instant.time_since_epoch().count(), static_cast<std::int32_t>(offset.count()), true);
}

DateTime DateTime::naive(std::int64_t wall_microseconds) { return DateTime(wall_microseconds, 0, false); }

DateTime DateTime::from_unix_seconds(double seconds) {
    // Beyond about 292,000 years the microseconds leave 64 bits.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.2e12) {
        throw support::ValueError("seconds since the epoch out of range");
    }
    // Rounds halves away from zero. The limit above keeps the product at or below 9.2e18, inside
    // the 64-bit range.
    return DateTime(static_cast<std::int64_t>(std::llround(seconds * static_cast<double>(MICROS_PER_SECOND))), 0, true);
}

DateTime DateTime::now_utc() {
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    return aware(now);
}

std::optional<std::chrono::seconds> DateTime::offset() const {
    if (!aware_) return std::nullopt;
    return std::chrono::seconds{offset_seconds_};
}

double DateTime::unix_seconds() const {
    // Whole seconds and fraction apart, so that large values keep their microseconds.
    const std::int64_t whole = floor_divide(micros_, MICROS_PER_SECOND);
    // Never negative, because `whole` is rounded down: -1,500,000 microseconds split into -2
    // seconds and 500,000, which add up to -1.5.
    const std::int64_t fraction = micros_ - whole * MICROS_PER_SECOND;
    return static_cast<double>(whole) + static_cast<double>(fraction) / static_cast<double>(MICROS_PER_SECOND);
}

DateTime DateTime::with_offset(std::chrono::seconds offset) const {
    // A naive time returns before the range check, so even an offset of a day or more is not
    // refused for it.
    if (!aware_) return *this;
    return aware(instant(), offset);
}

std::string DateTime::iso() const {
    // The wall clock of the time at its own offset.
    const std::int64_t wall = micros_ + static_cast<std::int64_t>(offset_seconds_) * MICROS_PER_SECOND;
    // Rounding down puts times before 1970 on the right day and keeps `in_day` non-negative: a
    // wall clock of -1 gives day -1 and 86,399,999,999, shown as 1969-12-31T23:59:59.999999.
    const std::int64_t day_number = floor_divide(wall, MICROS_PER_SECOND * SECONDS_PER_DAY);
    const std::int64_t in_day = wall - day_number * MICROS_PER_SECOND * SECONDS_PER_DAY;
    const date::year_month_day day{date::sys_days{date::days{day_number}}};
    const std::int64_t second_of_day = in_day / MICROS_PER_SECOND;
    const std::int64_t microsecond = in_day % MICROS_PER_SECOND;

    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(day.year()),
                               static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                               static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                               static_cast<int>(second_of_day % 60));
    std::string text(buffer, static_cast<std::size_t>(length));
    if (microsecond != 0) {
        length = std::snprintf(buffer, sizeof buffer, ".%06d", static_cast<int>(microsecond));
        text.append(buffer, static_cast<std::size_t>(length));
    }
    if (aware_) {
        // The sign is printed apart from the digits, since hours alone would lose it: -1,800
        // seconds must show as "-00:30".
        const std::int32_t magnitude = offset_seconds_ < 0 ? -offset_seconds_ : offset_seconds_;
        length = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset_seconds_ < 0 ? '-' : '+', magnitude / 3600,
                               magnitude / 60 % 60);
        text.append(buffer, static_cast<std::size_t>(length));
        if (magnitude % 60 != 0) {
            length = std::snprintf(buffer, sizeof buffer, ":%02d", magnitude % 60);
            text.append(buffer, static_cast<std::size_t>(length));
        }
    }
    return text;
}

std::size_t DateTime::hash() const {
    const std::size_t base = std::hash<std::int64_t>{}(micros_);
    // The offset is left out because equal aware times may differ in it. The XOR separates a naive
    // time from the aware time with the same count, as operator== does.
    return aware_ ? base : base ^ 0x9e3779b97f4a7c15ULL;
}

DateTime parse_datetime(std::string_view text) {
    Reader reader(text);
    int year = 0;
    int month = 0;
    int day = 0;
    if (!reader.digits(4, year) || !reader.take('-') || !reader.digits(2, month) || !reader.take('-') ||
        !reader.digits(2, day)) {
        refuse(text);
    }
    const date::year_month_day calendar_day{date::year{year}, date::month{static_cast<unsigned>(month)},
                                            date::day{static_cast<unsigned>(day)}};
    // ok() knows the length of each month, so 2023-02-29 is refused; year 0000 is refused by the
    // first test.
    if (year < 1 || !calendar_day.ok()) refuse(text);

    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int64_t microsecond = 0;
    if (!reader.done()) {
        // Whatever follows the date must start a time of day, so an offset directly after the
        // date, as in "2024-01-01Z", is refused.
        if (!reader.take('T') && !reader.take(' ')) refuse(text);
        if (!reader.digits(2, hour) || !reader.take(':') || !reader.digits(2, minute)) refuse(text);
        if (reader.take(':')) {
            if (!reader.digits(2, second)) refuse(text);
            if (reader.take('.') || reader.take(',')) {
                if (!reader.is_digit()) refuse(text);
                // The first digit is worth 100,000 microseconds, so ".25" adds 200,000 and 50,000.
                // After six digits the scale is 0: further digits are consumed but add nothing,
                // which cuts rather than rounds.
                std::int64_t scale = 100'000;
                while (reader.is_digit()) {
                    microsecond += (reader.peek() - '0') * scale;
                    scale /= 10;
                    reader.advance();
                }
            }
        }
        // Hour 24 and the leap second 60 are refused too.
        if (hour > 23 || minute > 59 || second > 59) refuse(text);
    }

    // Stays absent when the text has no offset, which is what makes the result naive; "Z" sets 0
    // and gives an aware time.
    std::optional<std::int32_t> offset_seconds;
    if (reader.take('Z')) {
        offset_seconds = 0;
    } else if (reader.peek() == '+' || reader.peek() == '-') {
        const bool negative = reader.peek() == '-';
        reader.advance();
        int offset_hours = 0;
        int offset_minutes = 0;
        int offset_extra = 0;
        if (!reader.digits(2, offset_hours)) refuse(text);
        if (reader.take(':')) {
            if (!reader.digits(2, offset_minutes)) refuse(text);
            if (reader.take(':') && !reader.digits(2, offset_extra)) refuse(text);
        } else if (reader.is_digit() && !reader.digits(2, offset_minutes)) {
            refuse(text);
        }
        if (offset_hours > 23 || offset_minutes > 59 || offset_extra > 59) refuse(text);
        // At most 86,399, so the range check in DateTime::aware() cannot fail for an offset read
        // here. "-05:30" gives 19,800 and is then negated.
        const std::int32_t magnitude = offset_hours * 3600 + offset_minutes * 60 + offset_extra;
        offset_seconds = negative ? -magnitude : magnitude;
    }
    if (!reader.done()) refuse(text);

    const std::int64_t days = date::sys_days{calendar_day}.time_since_epoch().count();
    const std::int64_t wall = (days * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second) * MICROS_PER_SECOND +
                              microsecond;
    if (!offset_seconds) return DateTime::naive(wall);
    // 2024-01-01T00:00+01:00 is 23:00 UTC on the day before, hence the subtraction.
    const std::int64_t utc = wall - static_cast<std::int64_t>(*offset_seconds) * MICROS_PER_SECOND;
    const DateTime::Instant instant{std::chrono::microseconds{utc}};
    return DateTime::aware(instant, std::chrono::seconds{*offset_seconds});
}

std::ostream& operator<<(std::ostream& out, const DateTime& time) { return out << time.iso(); }

}  // namespace contracts
