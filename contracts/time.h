#pragma once
// Calendar time with microseconds and an optional offset from UTC.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace contracts {

// A calendar date and time of day with microsecond resolution. An aware time
// carries its offset from UTC and names one instant; two aware times that name
// the same instant are equal and hash alike, whatever their offsets. A naive
// time carries no offset: the contracts refuse it, but it can be represented
// so that a refusal can be reported.
class DateTime {
public:
    using Instant = std::chrono::sys_time<std::chrono::microseconds>;

    // The instant `instant`, shown at `offset` from UTC; an offset of a day or
    // more throws support::ValueError.
    static DateTime aware(Instant instant, std::chrono::seconds offset = std::chrono::seconds{0});
    // A wall-clock reading without offset, given as microseconds since
    // 1970-01-01T00:00:00 of that wall clock.
    static DateTime naive(std::int64_t wall_microseconds);
    // Seconds since the epoch (fraction rounded to the nearest microsecond), in
    // UTC; a value that is not finite or out of range throws support::ValueError.
    static DateTime from_unix_seconds(double seconds);
    // The current time in UTC.
    static DateTime now_utc();

    bool is_aware() const { return aware_; }
    // The offset from UTC; absent for a naive time.
    std::optional<std::chrono::seconds> offset() const;
    // The instant (for a naive time: its wall clock read as if it were UTC).
    Instant instant() const { return Instant{std::chrono::microseconds{micros_}}; }
    // Microseconds / seconds since 1970-01-01T00:00:00Z (naive: wall clock read as UTC).
    std::int64_t unix_microseconds() const { return micros_; }
    double unix_seconds() const;
    // The same instant shown at another offset (checked as in aware()); a naive
    // time stays as it is.
    DateTime with_offset(std::chrono::seconds offset) const;

    // ISO 8601 text: YYYY-MM-DDTHH:MM:SS, then ".ffffff" when the microseconds
    // are not zero, then the offset as +HH:MM (":SS" when it has seconds);
    // nothing for a naive time. UTC shows as "+00:00".
    std::string iso() const;

    // Aware times compare as instants; a naive time equals only a naive time
    // with the same wall clock. Ordering compares the (naive: wall-clock) instants.
    friend bool operator==(const DateTime& left, const DateTime& right) {
        return left.aware_ == right.aware_ && left.micros_ == right.micros_;
    }
    friend bool operator<(const DateTime& left, const DateTime& right) { return left.micros_ < right.micros_; }
    friend bool operator>(const DateTime& left, const DateTime& right) { return right < left; }
    friend bool operator<=(const DateTime& left, const DateTime& right) { return !(right < left); }
    friend bool operator>=(const DateTime& left, const DateTime& right) { return !(left < right); }

    std::size_t hash() const;

private:
    DateTime(std::int64_t micros, std::int32_t offset_seconds, bool aware)
        : micros_(micros), offset_seconds_(offset_seconds), aware_(aware) {}

    std::int64_t micros_;          // UTC instant (aware) or wall clock (naive)
    std::int32_t offset_seconds_;  // 0 for a naive time
    bool aware_;
};

// Reads an ISO 8601 date and time: YYYY-MM-DD, optionally followed by "T" or a
// blank and HH:MM[:SS[.fraction]] (fraction cut to microseconds), optionally
// followed by "Z" or an offset ±HH[:MM[:SS]] / ±HHMM. Without an offset the
// result is naive. Fails with support::ValueError naming the text.
DateTime parse_datetime(std::string_view text);

// gtest and stream printing.
std::ostream& operator<<(std::ostream& out, const DateTime& time);

}  // namespace contracts

template <>
struct std::hash<contracts::DateTime> {
    std::size_t operator()(const contracts::DateTime& time) const noexcept { return time.hash(); }
};
