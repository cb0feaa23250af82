#pragma once

#include "platform/gdi/geometry.h"

#include <cstdint>
#include <span>
#include <vector>

namespace platform::gdi {

// Region kinds as the platform reports them (GetClipBox, GetRgnBox, CombineRgn).
enum RegionKind : int { ERROR_REGION = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };

// An area made of rectangles that never overlap, kept in bands: the rectangles sorted by top
// then left, those of one band sharing their top and bottom, apart and not touching within it;
// bands never overlap, and two that touch never have the same rectangles' left and right edges
// (they are one band). An area has one such form. Each operation on two regions is linear in the
// rectangles of the bands it combines; from_rects unites n rectangles that overlap only
// their neighbours (tiles, say) in about n log n steps.
// Regions are values: copy freely. Any thread, one thread per object.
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

    // Same area.
    bool same_area(Region const& other) const;
    friend bool operator==(Region const& a, Region const& b) { return a.same_area(b); }

    // Rectangles that the region operations of the calling thread have compared, read and
    // written so far: a measure of their work that tests bound.
    static std::uint64_t work_steps();

private:
    std::vector<Rect> m_rects;
};

} // namespace platform::gdi
