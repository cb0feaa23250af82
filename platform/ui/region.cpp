/*
 * Stores a set of pixels as horizontal bands, top to bottom, each holding half-open x spans left
 * to right, with half-open y ranges. Every set operation rebuilds the region through combine,
 * which emits bands in ascending y, spans in ascending x, no empty band and no two touching bands
 * with equal spans; offset shifts all edges alike and so keeps that form. The queries rely on it,
 * for instance bounds reading the first and last band.
 */
#include "platform/ui/region.h"

#include <algorithm>

namespace platform::ui {

Region::Region(Rect const& rect)
{
    // An empty rect yields a region with no bands, which is how emptiness is represented.
    if (!rect.is_empty()) m_bands.push_back({ rect.top, rect.bottom, { { rect.left, rect.right } } });
}

Region Region::from_rects(std::span<Rect const> rects)
{
    Region r;
    for (auto const& rect : rects)
        r.unite(rect);
    return r;
}

Rect Region::bounds() const
{
    if (m_bands.empty()) return {};
    // Top and bottom come from the first and last bands, since bands are sorted; left and right
    // must scan every band.
    Rect b { m_bands.front().spans.front().left, m_bands.front().top, m_bands.front().spans.back().right,
        m_bands.back().bottom };
    for (auto const& band : m_bands) {
        b.left = std::min(b.left, band.spans.front().left);
        b.right = std::max(b.right, band.spans.back().right);
    }
    return b;
}

std::vector<Rect> Region::rects() const
{
    std::vector<Rect> out;
    for (auto const& band : m_bands)
        for (auto const& s : band.spans)
            out.push_back({ s.left, band.top, s.right, band.bottom });
    return out;
}

std::int64_t Region::area() const
{
    std::int64_t total = 0;
    for (auto const& band : m_bands)
        for (auto const& s : band.spans)
            total += std::int64_t(s.right - s.left) * (band.bottom - band.top);
    return total;
}

bool Region::contains(Point p) const
{
    for (auto const& band : m_bands) {
        // Half-open: the bottom row and right column of a span are outside.
        if (p.y < band.top || p.y >= band.bottom) continue;
        for (auto const& s : band.spans)
            if (p.x >= s.left && p.x < s.right) return true;
    }
    return false;
}

bool Region::intersects(Rect const& rect) const
{
    // An empty rect intersects nothing, even inside the region.
    if (rect.is_empty()) return false;
    for (auto const& band : m_bands) {
        if (band.bottom <= rect.top || band.top >= rect.bottom) continue;
        for (auto const& s : band.spans)
            if (s.right > rect.left && s.left < rect.right) return true;
    }
    return false;
}

void Region::unite(Rect const& rect)
{
    *this = combine(*this, Region(rect), Op::Union);
}
void Region::unite(Region const& other)
{
    *this = combine(*this, other, Op::Union);
}
void Region::subtract(Rect const& rect)
{
    *this = combine(*this, Region(rect), Op::Subtract);
}
void Region::subtract(Region const& other)
{
    *this = combine(*this, other, Op::Subtract);
}
void Region::intersect(Rect const& rect)
{
    *this = combine(*this, Region(rect), Op::Intersect);
}
void Region::intersect(Region const& other)
{
    *this = combine(*this, other, Op::Intersect);
}

void Region::offset(std::int32_t dx, std::int32_t dy)
{
    for (auto& band : m_bands) {
        // Shifting every edge by the same amount keeps the order and merges, so the form stays
        // canonical.
        band.top += dy;
        band.bottom += dy;
        for (auto& s : band.spans) {
            s.left += dx;
            s.right += dx;
        }
    }
}

// Sweeps the y edges of both regions; inside each horizontal strip the spans of both sides are
// combined by sweeping their x edges. Equal neighbouring strips are merged, which keeps the
// form canonical.
Region Region::combine(Region const& a, Region const& b, Op op)
{
    // Between two consecutive distinct y edges neither region changes, so each strip has a single
    // span list per side.
    std::vector<std::int32_t> ys;
    for (auto const* r : { &a, &b })
        for (auto const& band : r->m_bands) {
            ys.push_back(band.top);
            ys.push_back(band.bottom);
        }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    // Null when the region has no band covering y.
    auto spans_at = [](Region const& r, std::int32_t y) -> std::vector<Span> const* {
        for (auto const& band : r.m_bands)
            if (y >= band.top && y < band.bottom) return &band.spans;
        return nullptr;
    };
    auto inside = [](std::vector<Span> const* spans, std::int32_t x) {
        if (!spans) return false;
        for (auto const& s : *spans)
            if (x >= s.left && x < s.right) return true;
        return false;
    };

    Region out;
    // Each pair of neighbouring y edges is one strip.
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        std::int32_t const top = ys[i];
        std::int32_t const bottom = ys[i + 1];
        auto const* sa = spans_at(a, top);
        auto const* sb = spans_at(b, top);
        std::vector<std::int32_t> xs;
        for (auto const* spans : { sa, sb })
            if (spans)
                for (auto const& s : *spans) {
                    xs.push_back(s.left);
                    xs.push_back(s.right);
                }
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        std::vector<Span> spans;
        for (size_t j = 0; j + 1 < xs.size(); ++j) {
            // Membership is constant between two neighbouring x edges, so testing the left edge
            // decides the whole interval. Example: a [0,10), b [5,20): union gives [0,20),
            // subtract [0,5), intersect [5,10).
            bool const in_a = inside(sa, xs[j]);
            bool const in_b = inside(sb, xs[j]);
            bool const in = op == Op::Union ? (in_a || in_b)
                : op == Op::Subtract        ? (in_a && !in_b)
                                            : (in_a && in_b);
            if (!in) continue;
            // Touching intervals join, so no two spans in a band touch.
            if (!spans.empty() && spans.back().right == xs[j])
                spans.back().right = xs[j + 1];
            else
                spans.push_back({ xs[j], xs[j + 1] });
        }
        // Empty strips are dropped, leaving gaps in y and no empty band.
        if (spans.empty()) continue;
        // Merges only a band whose bottom meets this strip's top, so a gap left by an empty strip
        // prevents merging; e.g. strips [0,5) and [5,10) both spanning [0,20) become one band
        // [0,10).
        if (!out.m_bands.empty() && out.m_bands.back().bottom == top && out.m_bands.back().spans == spans)
            out.m_bands.back().bottom = bottom;
        else
            out.m_bands.push_back({ top, bottom, std::move(spans) });
    }
    return out;
}

} // namespace platform::ui
