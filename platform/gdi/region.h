#pragma once

#include "platform/gdi/geometry.h"

#include <span>
#include <vector>

namespace platform::gdi {

// Region kinds as the platform reports them (GetClipBox, GetRgnBox, CombineRgn).
enum RegionKind : int { ERROR_REGION = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };

// An area made of rectangles that never overlap. Regions are values: copy freely. Any thread,
// one thread per object.
class Region {
public:
    Region() = default;
    explicit Region(Rect const& rect);
    // The union of `rects` (they may overlap).
    static Region from_rects(std::span<Rect const> rects);

    bool is_empty() const { return m_rects.empty(); }
    // The rectangles, without overlaps, sorted by top then left.
    std::vector<Rect> const& rects() const { return m_rects; }
    // The smallest rectangle holding the region; all zero when empty.
    Rect box() const;
    RegionKind kind() const;

    bool contains(Point p) const;
    bool intersects(Rect const& r) const;

    Region& unite(Rect const& r);
    Region& unite(Region const& other);
    Region& intersect(Rect const& r);
    Region& intersect(Region const& other);
    Region& subtract(Rect const& r);
    Region& subtract(Region const& other);
    Region& offset(int32_t dx, int32_t dy);

    // Same area (the rectangle split may differ).
    bool same_area(Region const& other) const;
    friend bool operator==(Region const& a, Region const& b) { return a.same_area(b); }

private:
    void normalise();
    std::vector<Rect> m_rects;
};

} // namespace platform::gdi
