#pragma once

#include "platform/ui/geometry.h"

#include <cstdint>

// Window handles, message parameters and the platform's packing of two 16-bit values into one
// parameter. Handles are process-wide serial numbers that are never reused, so a stale handle
// is simply "not a window".
namespace platform::ui {

enum class Hwnd : std::uint32_t { null = 0 };

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// One queued or retrieved message (MSG). `time` is the tick count (platform::base::tick_count)
// when it was queued,
// `pt` the cursor position in screen coordinates at that moment.
struct Message {
    Hwnd hwnd { Hwnd::null };
    UINT message { 0 };
    WPARAM wparam { 0 };
    LPARAM lparam { 0 };
    std::uint32_t time { 0 };
    Point pt {};
};

constexpr LPARAM to_lparam(Hwnd h)
{
    return static_cast<LPARAM>(static_cast<std::uint32_t>(h));
}
constexpr WPARAM to_wparam(Hwnd h)
{
    return static_cast<WPARAM>(static_cast<std::uint32_t>(h));
}
constexpr Hwnd hwnd_from_param(std::intptr_t v)
{
    return static_cast<Hwnd>(static_cast<std::uint32_t>(v));
}

constexpr std::uint16_t lo_word(std::uintptr_t v)
{
    return static_cast<std::uint16_t>(v & 0xFFFF);
}
constexpr std::uint16_t hi_word(std::uintptr_t v)
{
    return static_cast<std::uint16_t>((v >> 16) & 0xFFFF);
}

// MAKELPARAM / MAKEWPARAM: low word first. The packed value is the unsigned 32-bit number,
// as on the platform.
constexpr LPARAM make_lparam(int low, int high)
{
    return static_cast<LPARAM>(static_cast<std::uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
constexpr WPARAM make_wparam(int low, int high)
{
    return static_cast<WPARAM>(static_cast<std::uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}

// GET_X_LPARAM / GET_Y_LPARAM: signed coordinates of mouse messages.
constexpr int get_x_lparam(LPARAM lp)
{
    return static_cast<std::int16_t>(lo_word(static_cast<std::uintptr_t>(lp)));
}
constexpr int get_y_lparam(LPARAM lp)
{
    return static_cast<std::int16_t>(hi_word(static_cast<std::uintptr_t>(lp)));
}
constexpr Point point_from_lparam(LPARAM lp)
{
    return { get_x_lparam(lp), get_y_lparam(lp) };
}
constexpr LPARAM lparam_from_point(Point p)
{
    return make_lparam(p.x, p.y);
}

// GET_WHEEL_DELTA_WPARAM (signed, multiples of 120) and GET_KEYSTATE_WPARAM (MK_ flags).
constexpr int get_wheel_delta_wparam(WPARAM wp)
{
    return static_cast<std::int16_t>(hi_word(wp));
}
constexpr unsigned get_keystate_wparam(WPARAM wp)
{
    return lo_word(wp);
}

} // namespace platform::ui
