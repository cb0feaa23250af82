#include "platform/base/file_time.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

using namespace platform::base;

TEST(FileTime, UnixEpochAndHalves)
{
    FILETIME epoch = file_time_from_unix(0);
    EXPECT_EQ(to_uint64(epoch), 116444736000000000ull);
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
        FILETIME untouched { 7, 7 };
        EXPECT_FALSE(system_time_to_file_time(bad, untouched));
        EXPECT_EQ(untouched, (FILETIME { 7, 7 }));
    }
}

TEST(FileTime, LocalDiffersFromUtcByTheZoneOffset)
{
    std::time_t now = std::time(nullptr);
    struct tm local { };
    localtime_r(&now, &local);
    FILETIME utc = file_time_now_utc();
    FILETIME wall = file_time_now_local();
    std::int64_t diff = unix_seconds(wall) - unix_seconds(utc);
    EXPECT_NEAR(double(diff), double(local.tm_gmtoff), 5.0);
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
    EXPECT_LT(std::uint32_t(tick_count() - std::uint32_t(t0)), 60'000u); // the same clock, in 32 bits
}
