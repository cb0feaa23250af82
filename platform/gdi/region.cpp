#include "platform/gdi/region.h"

#include <algorithm>

namespace platform::gdi {

namespace {

// Appends the parts of `r` outside `cut` (at most four pieces) to `out`.
void subtract_rect(Rect const& r, Rect const& cut, std::vector<Rect>& out)
{
    Rect const c = r.intersect(cut);
    if (c.is_empty()) {
        out.push_back(r);
        return;
    }
    if (r.top < c.top) out.push_back({ r.left, r.top, r.right, c.top });
    if (c.bottom < r.bottom) out.push_back({ r.left, c.bottom, r.right, r.bottom });
    if (r.left < c.left) out.push_back({ r.left, c.top, c.left, c.bottom });
    if (c.right < r.right) out.push_back({ c.right, c.top, r.right, c.bottom });
}

} // namespace

Region::Region(Rect const& rect)
{
    if (!rect.is_empty()) m_rects.push_back(rect);
}

Region Region::from_rects(std::span<Rect const> rects)
{
    Region region;
    for (Rect const& r : rects)
        region.unite(r);
    return region;
}

Rect Region::box() const
{
    if (m_rects.empty()) return {};
    Rect b = m_rects.front();
    for (Rect const& r : m_rects) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

RegionKind Region::kind() const
{
    if (m_rects.empty()) return NULLREGION;
    return m_rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool Region::contains(Point p) const
{
    return std::any_of(m_rects.begin(), m_rects.end(), [&](Rect const& r) { return r.contains(p); });
}

bool Region::intersects(Rect const& rect) const
{
    return std::any_of(m_rects.begin(), m_rects.end(), [&](Rect const& r) { return r.intersects(rect); });
}

Region& Region::unite(Rect const& rect)
{
    if (rect.is_empty()) return *this;
    // Add only the parts of `rect` that no present rectangle covers.
    std::vector<Rect> pieces { rect };
    for (Rect const& have : m_rects) {
        std::vector<Rect> next;
        for (Rect const& p : pieces)
            subtract_rect(p, have, next);
        pieces.swap(next);
        if (pieces.empty()) return *this;
    }
    m_rects.insert(m_rects.end(), pieces.begin(), pieces.end());
    normalise();
    return *this;
}

Region& Region::unite(Region const& other)
{
    for (Rect const& r : other.m_rects)
        unite(r);
    return *this;
}

Region& Region::intersect(Rect const& rect)
{
    std::vector<Rect> out;
    for (Rect const& r : m_rects) {
        Rect const c = r.intersect(rect);
        if (!c.is_empty()) out.push_back(c);
    }
    m_rects.swap(out);
    normalise();
    return *this;
}

Region& Region::intersect(Region const& other)
{
    std::vector<Rect> out;
    for (Rect const& a : m_rects)
        for (Rect const& b : other.m_rects) {
            Rect const c = a.intersect(b);
            if (!c.is_empty()) out.push_back(c); // pieces of disjoint rectangles stay disjoint
        }
    m_rects.swap(out);
    normalise();
    return *this;
}

Region& Region::subtract(Rect const& rect)
{
    std::vector<Rect> out;
    for (Rect const& r : m_rects)
        subtract_rect(r, rect, out);
    m_rects.swap(out);
    normalise();
    return *this;
}

Region& Region::subtract(Region const& other)
{
    for (Rect const& r : other.m_rects)
        subtract(r);
    return *this;
}

Region& Region::offset(int32_t dx, int32_t dy)
{
    for (Rect& r : m_rects)
        r = r.offset(dx, dy);
    return *this;
}

bool Region::same_area(Region const& other) const
{
    Region a = *this;
    a.subtract(other);
    if (!a.is_empty()) return false;
    Region b = other;
    b.subtract(*this);
    return b.is_empty();
}

void Region::normalise()
{
    std::sort(m_rects.begin(), m_rects.end(),
        [](Rect const& a, Rect const& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
    // Merge horizontal neighbours of the same band so that a union of touching rectangles stays small.
    std::vector<Rect> merged;
    for (Rect const& r : m_rects) {
        if (!merged.empty()) {
            Rect& last = merged.back();
            if (last.top == r.top && last.bottom == r.bottom && last.right == r.left) {
                last.right = r.right;
                continue;
            }
        }
        merged.push_back(r);
    }
    m_rects.swap(merged);
}

} // namespace platform::gdi
