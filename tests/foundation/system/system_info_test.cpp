#include "foundation/system/system_info.h"
#include "platform/base/system_facts.h"

#include <gtest/gtest.h>

TEST(SystemInfo, ScreenDepthIsReadOnceAndKept)
{
    int const first = get_screen_bpp();
    EXPECT_EQ(first, platform::base::screen_bits_per_pixel());
    platform::base::set_screen_bits_per_pixel(first == 16 ? 24 : 16);
    EXPECT_EQ(get_screen_bpp(), first);
    platform::base::reset_system_facts();
}

TEST(SystemInfo, VersionAnswers)
{
    EXPECT_TRUE(is_windows_nt());
    EXPECT_EQ(get_os_major_version(), 5u);
    EXPECT_EQ(load_os_version().minor, 1u);
    EXPECT_EQ(detect_platform(), PlatformKind::WindowsNT);
}

TEST(SystemInfo, ClockRunsForwardInMilliseconds)
{
    double const s0 = clock_seconds();
    double const ms = clock_milliseconds();
    double const s1 = clock_seconds();
    EXPECT_LE(s0, s1);
    EXPECT_GE(ms, s0 * 1000.0);
    EXPECT_LE(ms, s1 * 1000.0);
    double last = clock_milliseconds();
    for (int i = 0; i < 1000; ++i) {
        double const now = clock_milliseconds();
        ASSERT_GE(now, last);
        last = now;
    }
}
