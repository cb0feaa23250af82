/*
 * Tests the process-wide system facts: a screen size and color depth that can be overridden and
 * are reported through the UI metrics, a physical memory figure that reads the real value unless
 * set, and the OS version and CPUID queries. reset_system_facts restores the defaults of 1920 by
 * 1080 at 32 bits per pixel, so the tests call it before relying on them.
 */
#include "platform/base/system_facts.h"
#include "platform/ui/system_metrics.h"

#include <gtest/gtest.h>

namespace base = platform::base;
namespace ui = platform::ui;

TEST(SystemFacts, ScreenFiguresAreSettableAndReachTheMetrics)
{
    base::reset_system_facts();
    EXPECT_EQ(base::screen_size().width, 1920);
    EXPECT_EQ(base::screen_bits_per_pixel(), 32);
    base::set_screen_size({ 3840, 1200 });
    base::set_screen_bits_per_pixel(16);
    EXPECT_EQ(ui::get_system_metrics(ui::SM_CXVIRTUALSCREEN), 3840);
    EXPECT_EQ(ui::get_system_metrics(ui::SM_CYVIRTUALSCREEN), 1200);
    // With one monitor reported, the primary screen has the same size as the virtual screen.
    EXPECT_EQ(ui::get_system_metrics(ui::SM_CXSCREEN), 3840);
    EXPECT_EQ(ui::get_system_metrics(ui::SM_CMONITORS), 1);
    // An unknown metric index yields 0 rather than failing.
    EXPECT_EQ(ui::get_system_metrics(12345), 0);
    EXPECT_EQ(base::screen_bits_per_pixel(), 16);
    base::reset_system_facts();
    EXPECT_EQ(ui::get_system_metrics(ui::SM_CYVIRTUALSCREEN), 1080);
}

TEST(SystemFacts, PhysicalMemoryComesFromTheSystemUnlessSet)
{
    base::reset_system_facts();
    std::uint64_t const real = base::physical_memory_bytes();
    EXPECT_GT(real, 16u * 1024 * 1024);
    base::set_physical_memory_bytes(256u * 1024 * 1024);
    EXPECT_EQ(base::physical_memory_bytes(), 256u * 1024 * 1024);
    // Setting zero drops the override, and the real figure read before is returned again.
    base::set_physical_memory_bytes(0);
    EXPECT_EQ(base::physical_memory_bytes(), real);
}

TEST(SystemFacts, CpuidAndVersion)
{
    auto const v = base::os_version();
    EXPECT_EQ(v.major, 5u);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(v.platform_id, base::VER_PLATFORM_WIN32_NT);
    // Without CPUID even leaf 0 is refused.
    if (!base::has_cpuid()) {
        EXPECT_FALSE(base::cpuid(0));
        return;
    }
    auto const leaf0 = base::cpuid(0);
    ASSERT_TRUE(leaf0);
    EXPECT_GE(leaf0->eax, 1u);
    // A basic leaf beyond the highest one is refused.
    EXPECT_FALSE(base::cpuid(leaf0->eax + 1));
    // Leaf 0x80000000 reports the highest extended leaf in eax, which can never be below
    // 0x80000000 itself.
    auto const ext = base::cpuid(0x80000000u);
    ASSERT_TRUE(ext);
    EXPECT_GE(ext->eax, 0x80000000u);
}
