/*
 * Checks that the screen depth is read once and then cached, that the version queries agree, and
 * that the second and millisecond clocks share one base and do not run backward.
 */
#include "foundation/system/system_info.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/screen.h"

#include <gtest/gtest.h>

TEST(SystemInfo, ScreenDepthIsReadOnceAndKept)
{
    namespace gdi = platform::gdi;
    int const first = get_screen_bpp();
    EXPECT_EQ(first, gdi::DeviceContext::create_screen()->device_caps(gdi::BITSPIXEL));
    auto info = gdi::screen_info();
    auto const saved = info;
    // Picks a depth that differs from the first reading, so an uncached call would show the
    // change; the saved info is put back afterwards.
    info.bits_per_pixel = first == 16 ? 24 : 16;
    gdi::set_screen_info(info);
    EXPECT_EQ(get_screen_bpp(), first);
    gdi::set_screen_info(saved);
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
    // A millisecond reading taken between two second readings must fall between them once they are
    // scaled by 1000.
    EXPECT_GE(ms, s0 * 1000.0);
    EXPECT_LE(ms, s1 * 1000.0);
    double last = clock_milliseconds();
    for (int i = 0; i < 1000; ++i) {
        double const now = clock_milliseconds();
        ASSERT_GE(now, last);
        last = now;
    }
}
