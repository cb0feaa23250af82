/*
 * Rasterises fills, frames, ellipses, polygons, lines and single pixels through a Painter built
 * from the context. Each span is clipped against every rectangle of the painter's region. Shapes
 * work a row at a time: reachable_rows limits the rows to those the region covers, and each row is
 * cut into brush spans for the inside and solid pen-colour spans for the frame. Lines are stamped
 * as squares of the pen's width along a Bresenham walk, after a cut to the drawable area. Box
 * coordinates are first clamped to ±2^29.
 */
#include "platform/gdi/shapes.h"

#include "platform/gdi/painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::gdi {

namespace {

using detail::Painter;

// The outer box of a frame drawn with `pen` around the box.
Rect frame_box(Pen const& pen, Rect const& box)
{
    int const w = pen.width();
    if (pen.style() == PS_INSIDEFRAME || w <= 1) return box;
    // Widens by (w-1)/2 on the left and top and w/2 on the right and bottom. For example, w=4 on
    // (10,10)-(20,20) gives (9,9)-(22,22).
    return { box.left - (w - 1) / 2, box.top - (w - 1) / 2, box.right + w / 2, box.bottom + w / 2 };
}

// 2^29 leaves room below the int32 limit of 2^31 for the pen widths and margins added to clamped
// values.
constexpr int32_t kFar = 1 << 29;

// A pixel coordinate from a double, held within +-2^29 (beyond any target).
int to_pixel(double v)
{
    // Clamped as a double before the conversion, so huge crossings never reach the int conversion
    // out of range.
    return int(std::clamp(v, -double(kFar), double(kFar)));
}

// The box held within +-2^29, so that pens can widen it without overflow.
Rect held(Rect const& r)
{
    return { std::clamp(r.left, -kFar, kFar), std::clamp(r.top, -kFar, kFar),
        std::clamp(r.right, -kFar, kFar), std::clamp(r.bottom, -kFar, kFar) };
}

// The rows the painter can reach: [top, bottom).
void reachable_rows(Painter const& painter, int& top, int& bottom)
{
    // Starting lo at bottom and hi at top means a painter with no rectangles yields an empty
    // range: top becomes the old bottom and bottom the old top.
    int lo = bottom, hi = top;
    for (Rect const& r : painter.rects()) {
        lo = std::min(lo, r.top);
        hi = std::max(hi, r.bottom);
    }
    top = std::max(top, lo);
    bottom = std::min(bottom, hi);
}

// Fills the pixels of row y inside [x0, x1) with a solid colour, clipped.
void solid_span(Painter const& painter, int y, int x0, int x1, uint32_t value)
{
    // Every clip rectangle covering the row gets its share of [x0, x1); where the share is empty
    // (a >= b), the inner loop writes nothing.
    for (Rect const& clip : painter.rects()) {
        if (y < clip.top || y >= clip.bottom) continue;
        int const a = std::max(x0, clip.left);
        int const b = std::min(x1, clip.right);
        uint8_t* r = painter.row(y);
        for (int x = a; x < b; ++x)
            painter.layout().put(r, painter.to_target_x(x), value);
    }
}

void brush_span(Painter const& painter, int y, int x0, int x1, Brush const& brush)
{
    // Brush spans go to the painter once per clip rectangle; the painter does the clipping to
    // each.
    for (Rect const& clip : painter.rects())
        painter.fill_span(clip, y, x0, x1, brush);
}

// A square of the pen's width at each point of the line from a to b, b excluded.
void pen_line(Painter const& painter, Pen const& pen, Point a, Point b)
{
    if (pen.is_null()) return;
    uint32_t const value = painter.value_of(pen.color());
    int const w = pen.width();
    // lo places the square around the point: w=3 gives lo=1 and pixels x-1..x+1; w=4 gives lo=1
    // and pixels x-1..x+2.
    int const lo = (w - 1) / 2;
    auto stamp = [&](int x, int y) {
        for (int yy = y - lo; yy < y - lo + w; ++yy)
            solid_span(painter, yy, x - lo, x - lo + w, value);
    };
    // A line running far outside the target is cut first to a box around what can be drawn, so
    // that its length never sets the work.
    Rect box;
    // The hull of all clip rectangles; an empty hull means nothing can be drawn.
    for (Rect const& r : painter.rects())
        box = box.is_empty() ? r
                             : Rect { std::min(box.left, r.left), std::min(box.top, r.top),
                                   std::max(box.right, r.right), std::max(box.bottom, r.bottom) };
    if (box.is_empty()) return;
    // A margin of more than two pen widths lets squares centred just outside the hull still reach
    // into it after the cut.
    int const margin = 2 * w + 2;
    double const bl = double(box.left) - margin, bt = double(box.top) - margin;
    double const br = double(box.right) + margin, bb = double(box.bottom) + margin;
    double t0 = 0, t1 = 1;
    double const ddx = double(b.x) - a.x, ddy = double(b.y) - a.y;
    // One Liang–Barsky test: q is the distance from a to this edge and p how fast the line moves
    // past it. A line parallel to the edge is kept only when inside it; any other narrows the
    // visible range [t0, t1] and is rejected once that range empties.
    auto cut = [&](double p, double q) {
        if (p == 0) return q >= 0;
        double const t = q / p;
        if (p < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    if (!cut(-ddx, a.x - bl) || !cut(ddx, br - a.x) || !cut(-ddy, a.y - bt) || !cut(ddy, bb - a.y)) return;
    // Only a cut line has its ends moved, rounded to whole pixels; a line that fits keeps its
    // exact points.
    if (t0 > 0 || t1 < 1) {
        Point const na { int(std::lround(a.x + t0 * ddx)), int(std::lround(a.y + t0 * ddy)) };
        Point const nb { int(std::lround(a.x + t1 * ddx)), int(std::lround(a.y + t1 * ddy)) };
        a = na;
        b = nb;
    }
    int x = a.x, y = a.y;
    // Bresenham's walk with one error term (dy kept negative): each step moves one pixel in x, y
    // or both. The loop stops on reaching b without stamping it, which leaves out the last pixel.
    int const dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    int const sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    while (!(x == b.x && y == b.y)) {
        stamp(x, y);
        int const e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// The span of row y (pixel centre y + 0.5) inside the ellipse inscribed in `box`; false when none.
bool ellipse_span(Rect const& box, int y, int& x0, int& x1)
{
    double const a = box.width() / 2.0, b = box.height() / 2.0;
    // A box of zero width or height holds no ellipse.
    if (a <= 0 || b <= 0) return false;
    double const cx = box.left + a, cy = box.top + b;
    // t is the row centre's offset from the centre in units of the vertical semi-axis; rows with
    // |t| > 1 lie outside.
    double const t = (y + 0.5 - cy) / b;
    double const q = 1 - t * t;
    if (q < 0) return false;
    double const half = a * std::sqrt(q);
    // Pixels whose centre x + 0.5 lies within [cx - half, cx + half].
    x0 = int(std::ceil(cx - half - 0.5));
    x1 = int(std::floor(cx + half - 0.5)) + 1;
    return x0 < x1;
}

} // namespace

bool fill_rect(DeviceContext& dc, Rect const& rect, Brush const& brush)
{
    Painter painter(dc);
    if (!dc.target()) return false;
    painter.fill_rect(rect, brush);
    return true;
}

bool fill_region(DeviceContext& dc, Region const& region, Brush const& brush)
{
    if (!dc.target()) return false;
    Painter painter(dc);
    // The region's rectangles never overlap, so no pixel is filled twice.
    for (Rect const& r : region.rects())
        painter.fill_rect(r, brush);
    return true;
}

bool rectangle(DeviceContext& dc, int left, int top, int right, int bottom)
{
    if (!dc.target()) return false;
    Painter painter(dc);
    Rect const box = held(Rect { left, top, right, bottom }.normalized());
    Pen const& pen = *dc.pen();
    Brush const& brush = *dc.brush();
    if (pen.is_null()) {
        // With the null pen the right and bottom edges are excluded once more, shrinking the fill
        // by one pixel each way.
        painter.fill_rect({ box.left, box.top, box.right - 1, box.bottom - 1 }, brush);
        return true;
    }
    Rect const outer = frame_box(pen, box);
    int const w = pen.width();
    // The brush covers only what lies w pixels inside the outer frame. When that is empty (the
    // frame is at least half the box thick), every reachable row is all pen colour.
    Rect const inner { outer.left + w, outer.top + w, outer.right - w, outer.bottom - w };
    if (!inner.is_empty()) painter.fill_rect(inner, brush);
    uint32_t const value = painter.value_of(pen.color());
    int first_row = outer.top, end_row = outer.bottom;
    reachable_rows(painter, first_row, end_row);
    for (int y = first_row; y < end_row; ++y) {
        // Rows above and below the inner box take the pen colour across the full width; rows
        // beside it only in the two side strips, so the brush fill is never painted over.
        if (inner.is_empty() || y < inner.top || y >= inner.bottom) {
            solid_span(painter, y, outer.left, outer.right, value);
        } else {
            solid_span(painter, y, outer.left, inner.left, value);
            solid_span(painter, y, inner.right, outer.right, value);
        }
    }
    return true;
}

bool ellipse(DeviceContext& dc, int left, int top, int right, int bottom)
{
    if (!dc.target()) return false;
    Painter painter(dc);
    Rect const box = held(Rect { left, top, right, bottom }.normalized());
    Pen const& pen = *dc.pen();
    Brush const& brush = *dc.brush();
    // With the null pen w is 0, so the inner ellipse equals the outer one and each row's span goes
    // to the brush.
    Rect const outer = pen.is_null() ? box : frame_box(pen, box);
    int const w = pen.is_null() ? 0 : pen.width();
    Rect const inner { outer.left + w, outer.top + w, outer.right - w, outer.bottom - w };
    uint32_t const value = pen.is_null() ? 0 : painter.value_of(pen.color());
    int first_row = outer.top, end_row = outer.bottom;
    reachable_rows(painter, first_row, end_row);
    for (int y = first_row; y < end_row; ++y) {
        int ox0, ox1;
        if (!ellipse_span(outer, y, ox0, ox1)) continue;
        int ix0 = 0, ix1 = 0;
        // A row inside the outer ellipse but outside the inner one, near its top or bottom, is all
        // frame.
        bool const has_inner = !inner.is_empty() && ellipse_span(inner, y, ix0, ix1);
        if (!has_inner) {
            if (w > 0)
                solid_span(painter, y, ox0, ox1, value);
            else
                brush_span(painter, y, ox0, ox1, brush);
            continue;
        }
        // The brush fills the inner span, and the pen colour fills the strips between the inner
        // and outer spans on each side.
        brush_span(painter, y, ix0, ix1, brush);
        if (w > 0) {
            solid_span(painter, y, ox0, ix0, value);
            solid_span(painter, y, ix1, ox1, value);
        }
    }
    return true;
}

bool polygon(DeviceContext& dc, std::span<Point const> points)
{
    if (!dc.target()) return false;
    // Fewer than two points draw nothing, yet the call still reports success.
    if (points.size() < 2) return true;
    Painter painter(dc);
    Brush const& brush = *dc.brush();
    // The inside is filled only with a non-null brush and at least three points; the outline is
    // drawn either way.
    if (!brush.is_null() && points.size() >= 3) {
        int top = points[0].y, bottom = points[0].y;
        for (Point const& p : points) {
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
        bool const winding = dc.poly_fill_mode() == WINDING;
        struct Crossing {
            double x;
            int dir;
        };
        std::vector<Crossing> crossings;
        reachable_rows(painter, top, bottom);
        for (int y = top; y < bottom; ++y) {
            double const cy = y + 0.5;
            crossings.clear();
            for (size_t i = 0; i < points.size(); ++i) {
                Point const a = points[i];
                // The modulo adds the closing edge from the last point back to the first.
                Point const b = points[(i + 1) % points.size()];
                if (a.y == b.y) continue;
                double const y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
                // Row centres lie half-way between integer rows, so a crossing never falls on a
                // vertex; each non-horizontal edge spanning the row is crossed exactly once.
                if (cy < y0 || cy >= y1) continue;
                double const x = a.x + (cy - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y);
                // dir is +1 for an edge running down (y growing) and -1 for one running up, which
                // the winding rule sums.
                crossings.push_back({ x, a.y < b.y ? 1 : -1 });
            }
            std::sort(crossings.begin(), crossings.end(),
                [](Crossing const& l, Crossing const& r) { return l.x < r.x; });
            // count, updated before each gap is tested, is the winding sum or crossing count to
            // the left of the gap between crossings i and i+1.
            int count = 0;
            for (size_t i = 0; i + 1 < crossings.size(); ++i) {
                count += winding ? crossings[i].dir : 1;
                bool const inside = winding ? count != 0 : (count & 1) != 0;
                if (!inside) continue;
                // Pixels whose centre lies in [x_i, x_i+1).
                int const x0 = to_pixel(std::ceil(crossings[i].x - 0.5));
                // Crossings at 2.3 and 7.8 give x0=ceil(1.8)=2 and x1=ceil(7.3)=8: pixels 2..7,
                // whose centres 2.5..7.5 lie in [2.3, 7.8).
                int const x1 = to_pixel(std::ceil(crossings[i + 1].x - 0.5));
                brush_span(painter, y, x0, x1, brush);
            }
        }
    }
    Pen const& pen = *dc.pen();
    // The outline goes on after the fill, closing edge included, so the pen covers the fill's
    // edges.
    for (size_t i = 0; i < points.size(); ++i)
        pen_line(painter, pen, points[i], points[(i + 1) % points.size()]);
    return true;
}

bool polyline(DeviceContext& dc, std::span<Point const> points)
{
    if (!dc.target()) return false;
    Painter painter(dc);
    // No closing edge: n points draw n-1 lines, and each line leaves out its last pixel.
    for (size_t i = 0; i + 1 < points.size(); ++i)
        pen_line(painter, *dc.pen(), points[i], points[i + 1]);
    return true;
}

bool line_to(DeviceContext& dc, Point p)
{
    // move_to answers the previous position. It runs before the target check, so the current
    // position moves even when nothing can be drawn.
    Point const from = dc.move_to(p);
    if (!dc.target()) return false;
    Painter painter(dc);
    pen_line(painter, *dc.pen(), from, p);
    return true;
}

COLORREF set_pixel(DeviceContext& dc, int x, int y, COLORREF color)
{
    if (!dc.target()) return CLR_INVALID;
    Painter painter(dc);
    if (!painter.is_drawable(x, y)) return CLR_INVALID;
    // v is the target's stored value for the colour; converting it back gives the colour actually
    // held, which is the answer.
    uint32_t const v = painter.value_of(color);
    painter.layout().put(painter.row(y), painter.to_target_x(x), v);
    return painter.layout().to_color(v);
}

COLORREF get_pixel(DeviceContext const& dc, int x, int y)
{
    auto& context = const_cast<DeviceContext&>(dc);
    if (!context.target()) return CLR_INVALID;
    Painter painter(context);
    if (!painter.is_drawable(x, y)) return CLR_INVALID;
    // Reads the stored value and converts it to a colour, matching what set_pixel answers for the
    // same pixel.
    return painter.layout().to_color(painter.layout().get(painter.row(y), painter.to_target_x(x)));
}

} // namespace platform::gdi
