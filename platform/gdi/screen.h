#pragma once

namespace platform::gdi {

// The display the contexts report: its size, colour depth and pixels per inch. 1920 x 1080,
// 32 bits, 96 dpi unless a host or test sets otherwise. Size and depth are the system facts'
// (platform/base/system_facts.h): setting them here sets them there. Any thread.
struct ScreenInfo {
    int width { 1920 };
    int height { 1080 };
    int bits_per_pixel { 32 };
    int dpi { 96 };
};

ScreenInfo screen_info();
// Meant for start-up and tests; returns the previous settings.
ScreenInfo set_screen_info(ScreenInfo info);

} // namespace platform::gdi
