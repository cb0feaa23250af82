#include "platform/base/system_colors.h"

#include <array>
#include <atomic>

namespace platform::base {

namespace {

constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return r | (g << 8) | (b << 16);
}

// The classic grey desktop scheme.
constexpr std::array<std::uint32_t, kSystemColorCount> kDefaults = {
    rgb(212, 208, 200), // scroll bar
    rgb(58, 110, 165), // desktop background
    rgb(10, 36, 106), // active caption
    rgb(128, 128, 128), // inactive caption
    rgb(212, 208, 200), // menu
    rgb(255, 255, 255), // window
    rgb(0, 0, 0), // window frame
    rgb(0, 0, 0), // menu text
    rgb(0, 0, 0), // window text
    rgb(255, 255, 255), // caption text
    rgb(212, 208, 200), // active border
    rgb(212, 208, 200), // inactive border
    rgb(128, 128, 128), // application workspace
    rgb(10, 36, 106), // highlight
    rgb(255, 255, 255), // highlight text
    rgb(212, 208, 200), // button face
    rgb(128, 128, 128), // button shadow
    rgb(128, 128, 128), // grey text
    rgb(0, 0, 0), // button text
    rgb(212, 208, 200), // inactive caption text
    rgb(255, 255, 255), // button highlight
    rgb(64, 64, 64), // 3-D dark shadow
    rgb(212, 208, 200), // 3-D light
    rgb(0, 0, 0), // tooltip text
    rgb(255, 255, 225), // tooltip background
    rgb(0, 0, 0), // 25: unused
    rgb(0, 0, 128), // hot-tracked item
    rgb(166, 202, 240), // active caption gradient
    rgb(192, 192, 192), // inactive caption gradient
    rgb(10, 36, 106), // menu highlight
    rgb(212, 208, 200), // menu bar
};

std::array<std::atomic<std::uint32_t>, kSystemColorCount>& table()
{
    struct Table {
        std::array<std::atomic<std::uint32_t>, kSystemColorCount> colors;
        Table()
        {
            for (size_t i = 0; i < colors.size(); ++i)
                colors[i].store(kDefaults[i]);
        }
    };
    static Table table;
    return table.colors;
}

} // namespace

std::uint32_t get_sys_color(int index)
{
    if (index < 0 || index >= kSystemColorCount) return 0;
    return table()[static_cast<size_t>(index)].load(std::memory_order_relaxed);
}

void set_sys_color(int index, std::uint32_t color)
{
    if (index < 0 || index >= kSystemColorCount) return;
    table()[static_cast<size_t>(index)].store(color, std::memory_order_relaxed);
}

void reset_sys_colors()
{
    for (int i = 0; i < kSystemColorCount; ++i)
        table()[static_cast<size_t>(i)].store(kDefaults[static_cast<size_t>(i)], std::memory_order_relaxed);
}

} // namespace platform::base
