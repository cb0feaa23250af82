#pragma once

#include <algorithm>
#include <cstdint>

// Points, sizes and rectangles in the platform's integer layout (POINT, SIZE, RECT).
// A rectangle's right and bottom edges are exclusive.
namespace platform::ui {

struct Point {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    friend constexpr bool operator==(Point, Point) = default;
};

struct Size {
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    friend constexpr bool operator==(Size, Size) = default;
};

struct Rect {
    std::int32_t left { 0 };
    std::int32_t top { 0 };
    std::int32_t right { 0 };
    std::int32_t bottom { 0 };

    constexpr std::int32_t width() const { return right - left; }
    constexpr std::int32_t height() const { return bottom - top; }
    constexpr bool is_empty() const { return right <= left || bottom <= top; }
    constexpr bool contains(Point p) const
    {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    constexpr Rect offset_by(std::int32_t dx, std::int32_t dy) const
    {
        return { left + dx, top + dy, right + dx, bottom + dy };
    }
    // The common part; an empty rectangle {0,0,0,0} when there is none.
    constexpr Rect intersected(Rect const& o) const
    {
        Rect r { std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
            std::min(bottom, o.bottom) };
        return r.is_empty() ? Rect {} : r;
    }
    friend constexpr bool operator==(Rect const&, Rect const&) = default;
};

static_assert(sizeof(Point) == 8);
static_assert(sizeof(Size) == 8);
static_assert(sizeof(Rect) == 16);

} // namespace platform::ui
