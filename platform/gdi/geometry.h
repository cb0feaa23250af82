#pragma once

#include <algorithm>
#include <cstdint>

// Points, sizes and rectangles in pixels. A rectangle includes its left and top edges and
// excludes its right and bottom edges; it is empty when right <= left or bottom <= top.
namespace platform::gdi {

struct Point {
    int32_t x { 0 };
    int32_t y { 0 };
    friend constexpr bool operator==(Point const&, Point const&) = default;
};

struct Size {
    int32_t cx { 0 };
    int32_t cy { 0 };
    friend constexpr bool operator==(Size const&, Size const&) = default;
};

struct Rect {
    int32_t left { 0 };
    int32_t top { 0 };
    int32_t right { 0 };
    int32_t bottom { 0 };

    constexpr int32_t width() const { return right - left; }
    constexpr int32_t height() const { return bottom - top; }
    constexpr bool is_empty() const { return right <= left || bottom <= top; }
    constexpr bool contains(Point p) const
    {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    constexpr Rect offset(int32_t dx, int32_t dy) const
    {
        return { left + dx, top + dy, right + dx, bottom + dy };
    }
    // The common part; an empty rectangle (all zero) when there is none.
    constexpr Rect intersect(Rect const& o) const
    {
        Rect r { std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
            std::min(bottom, o.bottom) };
        return r.is_empty() ? Rect {} : r;
    }
    constexpr bool intersects(Rect const& o) const { return !intersect(o).is_empty(); }
    // Left <= right and top <= bottom.
    constexpr Rect normalized() const
    {
        return { std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom) };
    }
    friend constexpr bool operator==(Rect const&, Rect const&) = default;
};

} // namespace platform::gdi
