/*
 * Keeps a region as banded rectangles and builds every two-region operation from one sweep.
 * combine walks both rectangle lists top to bottom and cuts them into slabs in which neither
 * region's band changes. combine_spans merges the two sets of x spans of each slab, and BandWriter
 * appends the result, folding a slab into the band before it when the two touch and have equal
 * spans. That folding keeps the single form that same_area compares. from_rects reaches the same
 * form by uniting single rectangles in a balanced tree, and every step adds to a per-thread
 * counter that work_steps reports.
 */
#include "platform/gdi/region.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace platform::gdi {

namespace {

// Rectangles read and written by this thread's region operations.
thread_local std::uint64_t t_work_steps = 0;

// The x extent of one rectangle of a band.
struct Span {
    int32_t left;
    int32_t right;
};

enum class Op { Unite, Intersect, Subtract };

// The spans of `a` and of `b` (each sorted, apart and not touching) combined by `op` into `out`,
// in the same form.
void combine_spans(std::vector<Span> const& a, std::vector<Span> const& b, Op op, std::vector<Span>& out)
{
    // The caller's buffer is reused across slabs, so it is emptied first.
    out.clear();
    std::size_t i = 0, j = 0;
    switch (op) {
    case Op::Unite:
        while (i < a.size() || j < b.size()) {
            // Takes whichever span has the smaller left, so spans arrive in left order. One that
            // starts at or before the last output's right end overlaps or touches it and only
            // widens it: [0,5) then [5,8) become [0,8).
            Span const s = j >= b.size() || (i < a.size() && a[i].left <= b[j].left) ? a[i++] : b[j++];
            if (!out.empty() && s.left <= out.back().right)
                out.back().right = std::max(out.back().right, s.right);
            else
                out.push_back(s);
        }
        break;
    case Op::Intersect:
        // Each overlapping pair yields its overlap when non-empty. The span that ends first cannot
        // meet any later span of the other list, so it is the one dropped (b's on a tie). For
        // example, a [0,10) with b [2,4),[6,12) gives [2,4),[6,10).
        while (i < a.size() && j < b.size()) {
            int32_t const left = std::max(a[i].left, b[j].left);
            int32_t const right = std::min(a[i].right, b[j].right);
            if (left < right) out.push_back({ left, right });
            if (a[i].right < b[j].right)
                ++i;
            else
                ++j;
        }
        break;
    case Op::Subtract:
        for (Span const& s : a) {
            // j only moves forward across a's spans: since a is sorted, a b span ending at or
            // before this span's left cannot reach any later a span either.
            while (j < b.size() && b[j].right <= s.left)
                ++j;
            int32_t left = s.left;
            // Walks the b spans that start before s ends, keeping the gap left of each and moving
            // past it. For example, [0,10) minus [2,4),[6,12) keeps [0,2) and [4,6); left ends at
            // 12, so nothing trails.
            for (std::size_t k = j; k < b.size() && b[k].left < s.right; ++k) {
                if (b[k].left > left) out.push_back({ left, b[k].left });
                left = std::max(left, b[k].right);
            }
            if (left < s.right) out.push_back({ left, s.right });
        }
        break;
    }
    // Inputs plus outputs plus one, so even a combine of empty span lists counts as work.
    t_work_steps += a.size() + b.size() + out.size() + 1;
}

// Appends bands to a rectangle list; a band that touches the last one and has the same spans
// extends it instead.
class BandWriter {
public:
    explicit BandWriter(std::vector<Rect>& out)
        : m_out(out)
    { }
    void add(int64_t top, int64_t bottom, std::vector<Span> const& spans)
    {
        // Empty slabs and empty results are never written, so the merge test below only ever
        // compares against a band that is really in the output.
        if (top >= bottom || spans.empty()) return;
        // Both values come from rectangle edges, never from combine's int64 sentinels, so they fit
        // int32.
        auto const t = static_cast<int32_t>(top);
        auto const b = static_cast<int32_t>(bottom);
        // The last band absorbs this one only when it ends where this one starts and its
        // rectangles, from m_last_start to the end of the output, carry the same left and right
        // edges; then each just takes the new bottom. Without this, touching equal bands would
        // stay apart and same_area could tell equal areas apart.
        if (m_last_bottom == t && m_last_count == spans.size()
            && std::equal(spans.begin(), spans.end(), m_out.begin() + std::ptrdiff_t(m_last_start),
                [](Span const& s, Rect const& r) { return s.left == r.left && s.right == r.right; })) {
            for (std::size_t k = m_last_start; k < m_out.size(); ++k)
                m_out[k].bottom = b;
            m_last_bottom = b;
            t_work_steps += spans.size();
            return;
        }
        m_last_start = m_out.size();
        m_last_count = spans.size();
        m_last_bottom = b;
        for (Span const& s : spans)
            m_out.push_back({ s.left, t, s.right, b });
        t_work_steps += spans.size();
    }

private:
    std::vector<Rect>& m_out;
    std::size_t m_last_start { 0 };
    std::size_t m_last_count { 0 };
    // The zero count cannot match the spans of a first band, which are never empty, so the first
    // band is always written as new.
    int32_t m_last_bottom { std::numeric_limits<int32_t>::min() };
};

// The end of the band that starts at `i`.
std::size_t band_end(std::vector<Rect> const& rects, std::size_t i)
{
    // A band's rectangles are contiguous and share a top, so it ends at the first rectangle with
    // another top or at the end.
    std::size_t end = i;
    while (end < rects.size() && rects[end].top == rects[i].top)
        ++end;
    return end;
}

void spans_of(std::vector<Rect> const& rects, std::size_t from, std::size_t to, std::vector<Span>& out)
{
    out.clear();
    for (std::size_t k = from; k < to; ++k)
        out.push_back({ rects[k].left, rects[k].right });
}

// `a` combined with `b` by `op`, both and the result in the region's form, band by band: each
// horizontal slab in which neither changes is combined once. The work is linear in the
// rectangles of the slabs.
std::vector<Rect> combine(std::vector<Rect> const& a, std::vector<Rect> const& b, Op op)
{
    std::vector<Rect> out;
    out.reserve(op == Op::Unite ? a.size() + b.size() : a.size());
    BandWriter writer(out);
    // Stands for no band left on a side; as the largest int64 it never wins a min.
    constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    std::vector<Span> sa, sb, so;
    std::size_t ia = 0, ib = 0;
    // The sweep line: everything above y has been emitted. Starting at the lowest int64 makes the
    // first max pick the rectangle's own top.
    int64_t y = std::numeric_limits<int64_t>::min();
    while (ia < a.size() || ib < b.size()) {
        // Once either input is exhausted an intersection can only add nothing, as can a
        // subtraction once a is; a union runs until both are done.
        if (op == Op::Intersect && (ia >= a.size() || ib >= b.size())) break;
        if (op == Op::Subtract && ia >= a.size()) break;
        std::size_t const ea = ia < a.size() ? band_end(a, ia) : ia;
        std::size_t const eb = ib < b.size() ? band_end(b, ib) : ib;
        // A band that the sweep has partly passed starts at y, not at its own top.
        int64_t const a_top = ia < a.size() ? std::max<int64_t>(y, a[ia].top) : kNone;
        int64_t const b_top = ib < b.size() ? std::max<int64_t>(y, b[ib].top) : kNone;
        int64_t const a_bottom = ia < a.size() ? a[ia].bottom : kNone;
        int64_t const b_bottom = ib < b.size() ? b[ib].bottom : kNone;
        int64_t const top = std::min(a_top, b_top);
        bool const in_a = a_top == top;
        bool const in_b = b_top == top;
        // The slab ends at the first change: the bottom of a band that is in it, or the top of one
        // not yet begun. For a band [0,10) and b band [5,15), this gives slabs [0,5) with a only,
        // [5,10) with both, then [10,15) with b only.
        int64_t const bottom = std::min(in_a ? a_bottom : a_top, in_b ? b_bottom : b_top);
        if (in_a)
            spans_of(a, ia, ea, sa);
        else
            sa.clear();
        if (in_b)
            spans_of(b, ib, eb, sb);
        else
            sb.clear();
        // A side whose band has not begun contributes no spans to this slab.
        combine_spans(sa, sb, op, so);
        writer.add(top, bottom, so);
        y = bottom;
        // A band is left only once the sweep reaches its bottom; otherwise its remainder is
        // combined again in the next slab.
        if (ia < a.size() && a_bottom <= y) ia = ea;
        if (ib < b.size() && b_bottom <= y) ib = eb;
    }
    return out;
}

} // namespace

Region::Region(Rect const& rect)
{
    // An empty rectangle gives the empty region, so m_rects holds no empty rectangles.
    if (!rect.is_empty()) m_rects.push_back(rect);
}

Region Region::from_rects(std::span<Rect const> rects)
{
    // Sorted, then united in pairs, the pairs in pairs, and so on: each rectangle takes part in
    // about log2(n) unions of regions that grow together.
    std::vector<Rect> sorted;
    sorted.reserve(rects.size());
    for (Rect const& r : rects)
        if (!r.is_empty()) sorted.push_back(r);
    // Each comparison of the sort is counted toward work_steps.
    std::sort(sorted.begin(), sorted.end(), [](Rect const& a, Rect const& b) {
        ++t_work_steps;
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    std::vector<std::vector<Rect>> parts;
    parts.reserve(sorted.size());
    // A single rectangle is already in banded form, so the unions can start from these.
    for (Rect const& r : sorted)
        parts.push_back({ r });
    while (parts.size() > 1) {
        std::vector<std::vector<Rect>> next;
        next.reserve((parts.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
            next.push_back(combine(parts[i], parts[i + 1], Op::Unite));
        // An odd last part carries over unchanged to the next round.
        if (parts.size() % 2) next.push_back(std::move(parts.back()));
        parts.swap(next);
    }
    Region region;
    if (!parts.empty()) region.m_rects = std::move(parts.front());
    return region;
}

std::uint64_t Region::work_steps()
{
    return t_work_steps;
}

Rect Region::box() const
{
    // The empty region answers a default-constructed Rect.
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
    return unite(Region(rect));
}

Region& Region::unite(Region const& other)
{
    // Uniting with nothing is a no-op, and uniting into nothing copies the other's rectangles,
    // which are already in form.
    if (other.m_rects.empty()) return *this;
    if (m_rects.empty()) {
        m_rects = other.m_rects;
        return *this;
    }
    m_rects = combine(m_rects, other.m_rects, Op::Unite);
    return *this;
}

Region& Region::intersect(Rect const& rect)
{
    return intersect(Region(rect));
}

Region& Region::intersect(Region const& other)
{
    // No shortcut is needed: combine stops at once when either side is empty, leaving the region
    // empty.
    m_rects = combine(m_rects, other.m_rects, Op::Intersect);
    return *this;
}

Region& Region::subtract(Rect const& rect)
{
    return subtract(Region(rect));
}

Region& Region::subtract(Region const& other)
{
    // Subtracting from nothing, or subtracting nothing, leaves the region as it is.
    if (m_rects.empty() || other.m_rects.empty()) return *this;
    m_rects = combine(m_rects, other.m_rects, Op::Subtract);
    return *this;
}

Region& Region::offset(int32_t dx, int32_t dy)
{
    // Shifting every rectangle by the same amount keeps their order and bands, so nothing is
    // rebuilt.
    for (Rect& r : m_rects)
        r = r.offset(dx, dy);
    return *this;
}

bool Region::same_area(Region const& other) const
{
    // Both are in the one banded form with touching equal bands merged, which an area has
    // only one of.
    return m_rects == other.m_rects;
}

} // namespace platform::gdi
