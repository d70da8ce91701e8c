// Zones, clock words and ISO 8601 times of the day view.

#include "quelt_local/today/clock_times.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/errors.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::today {
namespace {

using test_support::ScopedEnvironment;

constexpr double OCTOBER_23_1403_UTC = 1792764180;  // 2026-10-23 14:03:00 UTC

// The display zone set for one test, emptied again afterwards.
struct DisplayZone {
    // Takes an optional because zone() returns one. An unknown name would leave no display zone,
    // and the clock would then show the computer's time.
    explicit DisplayZone(std::optional<Zone> zone) { set_display_zone(std::move(zone)); }
    ~DisplayZone() { set_display_zone(std::nullopt); }
};

TEST(TodayZones, KnownNamesOnly) {
    EXPECT_EQ(zone("America/New_York"), "America/New_York");
    EXPECT_EQ(zone("UTC"), "UTC");
    EXPECT_EQ(zone("Etc/GMT+5"), "Etc/GMT+5");
    // None of these may pass: values that are not strings, absolute paths, parent folders, doubled
    // or trailing slashes, spaces, and `America`, which is a folder of zones and not a zone.
    for (const Json& name : {Json(), Json(""), Json(false), Json(0), Json("Mars/Olympus"), Json("../../etc/passwd"),
                             Json("/usr/share/zoneinfo/UTC"), Json("America//New_York"), Json("America/"),
                             Json("America/New York"), Json("America"), Json(" UTC")})
        EXPECT_EQ(zone(name), std::nullopt) << name.dump();
}

TEST(TodayZones, ClockTimesInTheDisplayZone) {
    // Tokyo differs from each display zone used below, so a result shows which of the two was
    // applied: 14:03 UTC is 23:03 in Tokyo, 10:03 in New York and 19:33 in Kolkata.
    ScopedEnvironment local("TZ", "Asia/Tokyo");
    {
        DisplayZone utc(zone("UTC"));
        EXPECT_EQ(when(OCTOBER_23_1403_UTC), "14:03");
    }
    {
        DisplayZone new_york(zone("America/New_York"));
        EXPECT_EQ(when(OCTOBER_23_1403_UTC), "10:03");
        EXPECT_EQ(std::string(std::getenv("TZ")), "Asia/Tokyo");  // the computer's zone is put back
    }
    {
        DisplayZone kolkata(zone("Asia/Kolkata"));
        EXPECT_EQ(when(OCTOBER_23_1403_UTC), "19:33");
    }
    EXPECT_EQ(when(OCTOBER_23_1403_UTC), "23:03");  // no display zone: the computer's own
    // Taking off 14 h 3 min gives midnight UTC, and 9 h more gives 15:00 UTC the day before, which
    // is midnight in Tokyo. It must print as 00:00.
    EXPECT_EQ(when(OCTOBER_23_1403_UTC - 14 * 3600 - 3 * 60 - 9 * 3600), "00:00");
    // Far beyond any calendar time, so it has to raise an error rather than print a meaningless
    // clock.
    EXPECT_THROW(when(1e300), support::ValueError);
}

TEST(TodayZones, ComputerZoneName) {
    test_support::TemporaryFolder folder;
    // Imitates the system layout. The zone name is the part of the link's target after
    // `zoneinfo/`, so the test does not depend on how this computer is set up.
    std::filesystem::create_directories(folder.path() / "share/zoneinfo/Europe");
    test_support::write_file(folder.path() / "share/zoneinfo/Europe/Berlin", "TZif");
    std::filesystem::create_symlink(folder.path() / "share/zoneinfo/Europe/Berlin", folder.path() / "localtime");
    std::string link = (folder.path() / "localtime").string();
    std::string missing = (folder.path() / "none").string();
    {
        // A TZ value with a slash goes before the link, and the leading colon that POSIX allows is
        // not part of the name.
        ScopedEnvironment tz("TZ", ":America/New_York");
        EXPECT_EQ(local_zone_name(link), "America/New_York");
    }
    {
        ScopedEnvironment tz("TZ", "UTC");  // no slash: passed over
        EXPECT_EQ(local_zone_name(link), "Europe/Berlin");
        EXPECT_EQ(local_zone_name(missing), "UTC");  // the platform's abbreviation
    }
    {
        ScopedEnvironment tz("TZ", "EST5EDT");
        // The expected abbreviation is that of standard time, not EDT, so the result does not
        // change with the season.
        EXPECT_EQ(local_zone_name(missing), "EST");
    }
}

TEST(TodayIsoTimes, Forms) {
    // Texts without an offset are read in the computer's zone, so it is fixed here to make their
    // values predictable.
    ScopedEnvironment local("TZ", "America/New_York");
    const double midnight_new_york = 1792728000;  // 2026-10-23 00:00 at UTC-4
    struct Case {
        std::string text;
        std::optional<double> ts;
    };
    // An offset is subtracted: +02:00 moves the time back 7200 s, and +05:30:30.5 moves it back
    // 18000 + 1800 + 30.5 = 19830.5 s. Date and time may each be written with or without
    // separators, but not mixed inside one part, so `14:0300` and `2026-1023` fail. Day 296 is
    // also 23 October, yet ordinal dates are refused, as are bare months, a lone hour, hour 24 and
    // a week 53 in a year that has 52.
    const Case cases[] = {
        {"2026-10-23T14:03:00Z", OCTOBER_23_1403_UTC},
        {"2026-10-23T14:03:00.5+02:00", OCTOBER_23_1403_UTC - 7200 + 0.5},
        {"2026-10-23 14:03Z", OCTOBER_23_1403_UTC},
        {"20261023T140300Z", OCTOBER_23_1403_UTC},
        {"2026-10-23T1403+0000", OCTOBER_23_1403_UTC},
        {"2026-10-23T14:03:00-04", OCTOBER_23_1403_UTC + 4 * 3600},
        {"2026-10-23T14:03:00+05:30:30.5", OCTOBER_23_1403_UTC - 19830.5},
        {"2026-10-23", midnight_new_york},
        {"20261023", midnight_new_york},
        {"2026-W43-5", midnight_new_york},
        {"2026W435", midnight_new_york},
        {"2026-10-23T14:03", midnight_new_york + 14 * 3600 + 180},  // local time
        {"2026-W01", 1766984400},                                   // Monday 2025-12-29 00:00 at UTC-5
        {"2026-W53-1", 1798434000},                                 // 2026 begins on a Thursday: 53 weeks
        {"2026-10", std::nullopt},
        {"2026-296", std::nullopt},
        {"2026", std::nullopt},
        {"", std::nullopt},
        {"1792764180", std::nullopt},
        {"2026-10-23T14:03:00ZZ", std::nullopt},
        {"2026-02-30", std::nullopt},
        {"2026-10-23T24:00", std::nullopt},
        {"2026-10-23T14", std::nullopt},
        {"2026-10-23T14:03:00+24:00", std::nullopt},
        {"2026-10-23T14:0300", std::nullopt},
        {"2026-1023", std::nullopt},
        {"2026-W54-1", std::nullopt},
        {"2027-W53-1", std::nullopt},
        {"20260-10-23", std::nullopt},
        {"2026-10-23T14:03:00.", std::nullopt},
    };
    for (const Case& test : cases) {
        std::optional<double> ts = iso_ts(Json(test.text));
        // Stops the test on a mismatch, so that both optionals hold a value when they are read
        // below.
        ASSERT_EQ(ts.has_value(), test.ts.has_value()) << test.text;
        if (ts) {
            EXPECT_DOUBLE_EQ(*ts, *test.ts) << test.text;
        }
    }
    EXPECT_EQ(iso_ts(Json()), std::nullopt);
    // A number is refused even where it would be a valid timestamp; only text is parsed.
    EXPECT_EQ(iso_ts(Json(1792764180)), std::nullopt);
}

}  // namespace
}  // namespace quelt_local::today
