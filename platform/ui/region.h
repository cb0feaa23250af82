#pragma once

#include "platform/ui/geometry.h"

#include <cstdint>
#include <span>
#include <vector>

// A set of pixels made of rectangles: the update region of a window, the part that a scroll
// uncovered, the visible part of a window. Kept in a canonical form (horizontal bands of
// disjoint spans, equal neighbouring bands merged), so two regions covering the same pixels
// compare equal. A plain value; any thread.
namespace platform::ui {

class Region {
public:
    Region() = default;
    explicit Region(Rect const& rect);
    static Region from_rects(std::span<Rect const> rects);

    bool is_empty() const { return m_bands.empty(); }
    // Smallest rectangle holding every pixel; empty for an empty region.
    Rect bounds() const;
    // Disjoint rectangles, top to bottom and left to right.
    std::vector<Rect> rects() const;
    std::int64_t area() const;
    bool contains(Point p) const;
    bool intersects(Rect const& rect) const;

    void unite(Rect const& rect);
    void unite(Region const& other);
    void subtract(Rect const& rect);
    void subtract(Region const& other);
    void intersect(Rect const& rect);
    void intersect(Region const& other);
    void offset(std::int32_t dx, std::int32_t dy);

    friend bool operator==(Region const&, Region const&) = default;

private:
    struct Span {
        std::int32_t left;
        std::int32_t right;
        friend bool operator==(Span const&, Span const&) = default;
    };
    struct Band {
        std::int32_t top;
        std::int32_t bottom;
        std::vector<Span> spans;
        friend bool operator==(Band const&, Band const&) = default;
    };
    enum class Op { Union, Subtract, Intersect };
    static Region combine(Region const& a, Region const& b, Op op);

    std::vector<Band> m_bands;
};

} // namespace platform::ui
