/*
 * Checks how DateTime reads, prints, compares and converts points in time. Texts enter through
 * parse_datetime and numbers through from_unix_seconds, aware or naive, and most results are
 * compared through iso(). The line that runs through the tests is between aware values, which
 * carry an offset and compare as instants, and naive ones, which carry none.
 */
#include "contracts/time.h"

#include <cmath>
#include <unordered_set>

#include <gtest/gtest.h>

#include "support/errors.h"

namespace {

using contracts::DateTime;
using contracts::parse_datetime;

TEST(DateTime, ReadsAndPrintsIsoTexts) {
    struct Case {
        const char* input;
        const char* printed;
    };
    // Fractions print with six digits or not at all: ".5" is padded to ".500000" and ".1234567" is
    // cut, not rounded, to ".123456". A text without an offset prints without one.
    const Case cases[] = {
        {"2024-01-01T10:00:05Z", "2024-01-01T10:00:05+00:00"},
        {"2024-01-01T12:00:05+02:00", "2024-01-01T12:00:05+02:00"},
        {"2024-01-01T12:00:05.5+0530", "2024-01-01T12:00:05.500000+05:30"},
        {"2024-01-01 12:00:05.1234567-01:00", "2024-01-01T12:00:05.123456-01:00"},
        {"1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999+00:00"},
        {"2024-02-29T00:00", "2024-02-29T00:00:00"},
        {"2024-03-01", "2024-03-01T00:00:00"},
        {"0001-01-01T00:00:00+00:00:30", "0001-01-01T00:00:00+00:00:30"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(parse_datetime(test.input).iso(), test.printed) << test.input;
    }
}

TEST(DateTime, RefusesMalformedTexts) {
    // Nothing is trimmed, rolled over or guessed: a trailing newline, 29 February in the common
    // year 2023, hour 24, second 60 and a bare decimal point are all errors.
    for (const char* input : {"", "2024-1-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z",
                              "2024-01-01T10:00:60Z", "2024-01-01T10:00:00+24:00", "2024-01-01T10:00:00Z\n",
                              "2024-01-01T10:00:00.Z", "2024-01-01X10:00:00", "0000-01-01T00:00:00Z",
                              " 2024-01-01T10:00:00Z"}) {
        EXPECT_THROW(parse_datetime(input), support::ValueError) << input;
    }
}

TEST(DateTime, AwareTimesCompareAndHashAsInstants) {
    const DateTime paris = parse_datetime("2024-01-01T12:00:05+02:00");
    const DateTime utc = parse_datetime("2024-01-01T10:00:05Z");
    // 12:00:05 less the two hours of offset is 10:00:05 UTC, so both name one instant.
    EXPECT_EQ(paris, utc);
    EXPECT_EQ(std::hash<DateTime>{}(paris), std::hash<DateTime>{}(utc));
    EXPECT_EQ(std::unordered_set<DateTime>({paris, utc}).size(), 1u);
    EXPECT_LT(utc, parse_datetime("2024-01-01T10:00:05.000001Z"));
    EXPECT_EQ(paris.offset(), std::chrono::seconds{7200});
}

TEST(DateTime, NaiveTimesEqualOnlyNaiveTimes) {
    const DateTime naive = parse_datetime("2024-01-01T10:00:05");
    EXPECT_FALSE(naive.is_aware());
    EXPECT_FALSE(naive.offset().has_value());
    EXPECT_NE(naive, parse_datetime("2024-01-01T10:00:05Z"));
    // Rebuilding from its own microsecond count must give an equal value that is still naive.
    EXPECT_EQ(naive, DateTime::naive(naive.unix_microseconds()));
}

TEST(DateTime, ConvertsSecondsSinceTheEpoch) {
    EXPECT_EQ(DateTime::from_unix_seconds(0).iso(), "1970-01-01T00:00:00+00:00");
    // Half a second before the epoch prints as second 59 of the previous day with a positive
    // fraction.
    EXPECT_EQ(DateTime::from_unix_seconds(-0.5).iso(), "1969-12-31T23:59:59.500000+00:00");
    EXPECT_DOUBLE_EQ(parse_datetime("1969-12-31T23:59:57.5Z").unix_seconds(), -2.5);
    EXPECT_EQ(DateTime::from_unix_seconds(1704103205.25), parse_datetime("2024-01-01T12:00:05.25+02:00"));
    // Moving the offset keeps the instant and changes the clock reading, here from 10:00:05 to
    // 09:00:05.
    const DateTime shifted = parse_datetime("2024-01-01T10:00:05Z").with_offset(std::chrono::seconds{-3600});
    EXPECT_EQ(shifted.iso(), "2024-01-01T09:00:05-01:00");
    EXPECT_TRUE(DateTime::now_utc().is_aware());
}

TEST(DateTime, RefusesImpossibleValues) {
    EXPECT_THROW(DateTime::from_unix_seconds(std::nan("")), support::ValueError);
    EXPECT_THROW(DateTime::from_unix_seconds(1e300), support::ValueError);
    const DateTime::Instant epoch{};
    EXPECT_THROW(DateTime::aware(epoch, std::chrono::hours{24}), support::ValueError);
    EXPECT_THROW(DateTime::aware(epoch, -std::chrono::hours{24}), support::ValueError);
    // Offsets must stay below 24 hours either way; one second less is accepted and takes midnight
    // back to 00:00:01 of the day before.
    EXPECT_EQ(DateTime::aware(epoch, std::chrono::seconds{-86399}).iso(), "1969-12-31T00:00:01-23:59:59");
}

}  // namespace
