/*
 * Tests the conversions between FILETIME, Unix seconds and nanoseconds, SYSTEMTIME and local time,
 * and the tick and high-resolution counters. Out-of-range inputs must clamp or saturate instead of
 * overflowing, invalid calendar dates must be rejected without touching the output, and local time
 * must follow the process's TZ setting, which ZoneScope changes and restores around a test.
 */
#include "platform/base/file_time.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace platform::base;

TEST(FileTime, UnixEpochAndHalves)
{
    FILETIME epoch = file_time_from_unix(0);
    EXPECT_EQ(to_uint64(epoch), 116444736000000000ull);
    // The 64-bit value splits into a low and a high 32-bit half, which must recombine to the value
    // checked above.
    EXPECT_EQ(epoch.dwLowDateTime, 0xD53E8000u);
    EXPECT_EQ(epoch.dwHighDateTime, 0x019DB1DEu);
    EXPECT_EQ(unix_seconds(epoch), 0);
    FILETIME t = file_time_from_unix(1'000'000'000, 123'456'700);
    EXPECT_EQ(unix_seconds(t), 1'000'000'000);
    EXPECT_EQ(unix_nanoseconds(t), 123'456'700u);
    EXPECT_EQ(to_uint64(file_time_from_unix(-20'000'000'000)), 0u); // before 1601 clamps
}

TEST(FileTime, SystemTimeRoundTripAndRangeChecks)
{
    // Fields in order: year, month, day of week, day, hour, minute, second, milliseconds; the day
    // of week goes in as 0 and comes back filled in.
    SYSTEMTIME in { 2024, 2, 0, 29, 13, 45, 30, 250 };
    FILETIME ft;
    ASSERT_TRUE(system_time_to_file_time(in, ft));
    SYSTEMTIME out;
    ASSERT_TRUE(file_time_to_system_time(ft, out));
    in.wDayOfWeek = 4; // 2024-02-29 is a Thursday
    EXPECT_EQ(out, in);

    SYSTEMTIME const kBad[] = {
        { 2023, 2, 0, 29, 0, 0, 0, 0 }, // no leap day
        { 2024, 13, 0, 1, 0, 0, 0, 0 },
        { 2024, 1, 0, 0, 0, 0, 0, 0 },
        { 2024, 1, 0, 1, 24, 0, 0, 0 },
        { 2024, 1, 0, 1, 0, 0, 0, 1000 },
        { 1600, 12, 0, 31, 0, 0, 0, 0 },
    };
    for (auto const& bad : kBad) {
        // A rejected date must leave the output as it was, so the output is preset to a marker.
        FILETIME untouched { 7, 7 };
        EXPECT_FALSE(system_time_to_file_time(bad, untouched));
        EXPECT_EQ(untouched, (FILETIME { 7, 7 }));
    }
}

TEST(FileTime, LocalDiffersFromUtcByTheZoneOffset)
{
    std::time_t now = std::time(nullptr);
    struct tm local { };
    // tm_gmtoff is the zone's offset from UTC in seconds; the 5-second tolerance covers time
    // passing between the clock reads.
    localtime_r(&now, &local);
    FILETIME utc = file_time_now_utc();
    FILETIME wall = file_time_now_local();
    std::int64_t diff = unix_seconds(wall) - unix_seconds(utc);
    EXPECT_NEAR(double(diff), double(local.tm_gmtoff), 5.0);
    // Converting UTC to local and back must return exactly the starting value.
    FILETIME back = local_to_utc_file_time(utc_to_local_file_time(utc));
    EXPECT_EQ(back, utc);
}

TEST(FileTime, ClocksAreMonotonic)
{
    auto t0 = tick_count64();
    auto c0 = high_resolution_counter();
    auto c1 = high_resolution_counter();
    EXPECT_LE(c0, c1);
    EXPECT_LE(t0, tick_count64());
    EXPECT_EQ(high_resolution_frequency(), 1'000'000'000);
    // Subtracting in 32 bits keeps the difference right even if the 32-bit count has wrapped
    // relative to the truncated 64-bit one.
    EXPECT_LT(std::uint32_t(tick_count() - std::uint32_t(t0)), 60'000u); // the same clock, in 32 bits
}

TEST(FileTime, TimesFarBeyondTheRangeSaturate)
{
    // Modification times come from outside files; none may overflow the conversion.
    FILETIME const kLast = file_time_from_uint64(UINT64_MAX);
    EXPECT_EQ(file_time_from_unix(INT64_MAX), kLast);
    EXPECT_EQ(file_time_from_unix(1'900'000'000'000, 0), kLast);
    // Nanoseconds are divided by 100 into ticks, so even INT64_MAX nanoseconds fits above the
    // epoch instead of saturating.
    EXPECT_EQ(file_time_from_unix(0, INT64_MAX), file_time_from_uint64(kFileTimeUnixEpoch + INT64_MAX / 100));
    EXPECT_EQ(file_time_from_unix(1'833'029'933'700, INT64_MAX), kLast);
    EXPECT_EQ(to_uint64(file_time_from_unix(-11'644'473'600, -1000)), 0u);
    // The last representable second still converts exactly.
    std::int64_t const last_second = std::int64_t(UINT64_MAX / 10'000'000 - 1) - 11'644'473'600;
    EXPECT_EQ(unix_seconds(file_time_from_unix(last_second)), last_second);
    // Converting the saturated maximum to and from local time must return without overflowing; the
    // results are not checked.
    utc_to_local_file_time(kLast);
    local_to_utc_file_time(kLast);
}

namespace {

// Sets the process's time zone for one test, then puts the previous one back.
class ZoneScope {
public:
    // Saves TZ when it is set, installs the new zone and calls tzset so the C library rereads it.
    explicit ZoneScope(char const* zone)
    {
        if (char const* old = std::getenv("TZ")) m_previous = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        // A TZ that was unset before is unset again, not set to an empty value.
        if (m_previous)
            ::setenv("TZ", m_previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was unset before the scope.
    std::optional<std::string> m_previous;
};

} // namespace

TEST(FileTime, LocalTimeFollowsTheZoneAndItsSummerTime)
{
    constexpr std::int64_t kHour = 3600;
    {
        // In POSIX TZ syntax "JST-9" is nine hours east of UTC, so local time runs 9 hours ahead.
        ZoneScope zone("JST-9");
        std::int64_t const diff = unix_seconds(file_time_now_local()) - unix_seconds(file_time_now_utc());
        EXPECT_NEAR(double(diff), double(9 * kHour), 5.0);
    }
    // A POSIX rule that is one hour ahead in winter and two in summer between the March and
    // October transitions; the cases pick one instant in each part of the year.
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        std::int64_t utc;
        std::int64_t offset;
    };
    constexpr Case kCases[] = {
        { 1'705'320'000, 1 * kHour }, // 2024-01-15 12:00 UTC: winter
        { 1'720'958'400, 2 * kHour }, // 2024-07-14 12:00 UTC: summer
    };
    for (auto const& c : kCases) {
        // The 500 nanoseconds check that the sub-second part passes through both conversions
        // unchanged.
        FILETIME const utc = file_time_from_unix(c.utc, 500);
        FILETIME const local = utc_to_local_file_time(utc);
        EXPECT_EQ(unix_seconds(local), c.utc + c.offset) << c.utc;
        EXPECT_EQ(unix_nanoseconds(local), 500u);
        EXPECT_EQ(local_to_utc_file_time(local), utc) << c.utc;
    }
}
