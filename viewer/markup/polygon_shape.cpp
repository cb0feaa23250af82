/*
 * A polygon markup shape that also answers CShapeParams. It keeps its vertices in image
 * coordinates in m_points. UpdateBounds recomputes m_bounds after each vertex change, and Move
 * shifts points and bounds together. Draw converts and clips the vertices through ClipToArea,
 * paints the outline and fill with the shape's own pen and brush, then draws the handles through
 * DrawControlPoints. HitTest and HitControlPoint work in image coordinates. Its own style keys
 * join the base class's reading and writing through ParseOwnStyle, WriteOwnStyle and
 * ResolveOwnDefaults.
 */
#include "viewer/markup/polygon_shape.h"

#include "foundation/strings/cn_options.h"
#include "platform/gdi/pen.h"
#include "platform/gdi/shapes.h"
#include "viewer/elements/element_style.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using platform::gdi::Brush;
using platform::gdi::HatchStyle;
using platform::gdi::Pen;
using platform::gdi::Point;

namespace {

// The tolerance is in window pixels; HitControlPoint converts it to image units.
constexpr double kControlPointTolerancePx = 8.0;

// Hatches of fill patterns 2 to 7.
constexpr HatchStyle kHatches[]
    = { platform::gdi::HS_BDIAGONAL, platform::gdi::HS_CROSS, platform::gdi::HS_DIAGCROSS,
          platform::gdi::HS_FDIAGONAL, platform::gdi::HS_HORIZONTAL, platform::gdi::HS_VERTICAL };

} // namespace

platform::com::Ptr<CPolygonShape> CPolygonShape::create()
{
    return platform::com::make_object<CPolygonShape>();
}

platform::com::HRESULT CPolygonShape::QueryInterface(platform::com::IID const& id, void** out)
{
    // Answers CShapeParams itself with a reference added. Everything else, including a null `out`,
    // goes to the base class.
    if (out && id == CShapeParams::iid) {
        *out = static_cast<CShapeParams*>(this);
        AddRef();
        return platform::com::S_OK;
    }
    return CControlPointShape::QueryInterface(id, out);
}

void CPolygonShape::UpdateBounds()
{
    // An empty polygon gets an all-zero rectangle.
    if (m_points.empty()) {
        m_bounds = {};
        return;
    }
    ImageRect b { m_points[0].x, m_points[0].y, m_points[0].x, m_points[0].y };
    for (auto const& p : m_points) {
        b.left = std::min(b.left, p.x);
        b.right = std::max(b.right, p.x);
        b.top = std::min(b.top, p.y);
        b.bottom = std::max(b.bottom, p.y);
    }
    m_bounds = b;
}

std::vector<Point> CPolygonShape::ClipToArea(CViewGeometry const& geometry) const
{
    // The vertices in window coordinates, clipped to the drawing area one side after the other
    // (Sutherland-Hodgman). Inside the area the outline and the even-odd fill stay as they were;
    // the edges the clip adds run outside the window.
    ImageRect const area = DrawingArea(geometry);
    ImagePoint const c = geometry.GetCentre();
    platform::gdi::Point const wc = geometry.GetWindowCentre();
    double const m = geometry.GetMagnification(), unit = geometry.GetUnit();
    std::vector<ImagePoint> poly;
    poly.reserve(m_points.size());
    for (auto const& p : m_points) {
        // Image to window: w = (p - centre) * magnification / unit + window centre. Example:
        // centre (100,100), magnification 2, unit 1, window centre (400,300) and p (110,100) give
        // (420,300).
        ImagePoint const w { (p.x - c.x) * m / unit + wc.x, (p.y - c.y) * m / unit + wc.y };
        // A non-finite vertex makes the whole result empty, which Draw skips.
        if (!std::isfinite(w.x) || !std::isfinite(w.y)) return {};
        poly.push_back(w);
    }
    auto clip = [&](auto inside, auto cross) {
        std::vector<ImagePoint> out;
        for (size_t i = 0; i < poly.size(); ++i) {
            ImagePoint const a = poly[i], b = poly[(i + 1) % poly.size()];
            bool const ia = inside(a), ib = inside(b);
            if (ia) out.push_back(a);
            // cross runs only when a and b lie on opposite sides of the line, so the divisions in
            // at_x and at_y never divide by zero.
            if (ia != ib) out.push_back(cross(a, b));
        }
        poly = std::move(out);
    };
    auto at_x = [](ImagePoint a, ImagePoint b, double x) {
        return ImagePoint { x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x) };
    };
    auto at_y = [](ImagePoint a, ImagePoint b, double y) {
        return ImagePoint { a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y };
    };
    clip([&](ImagePoint p) { return p.x >= area.left; },
        [&](ImagePoint a, ImagePoint b) { return at_x(a, b, area.left); });
    clip([&](ImagePoint p) { return p.x <= area.right; },
        [&](ImagePoint a, ImagePoint b) { return at_x(a, b, area.right); });
    clip([&](ImagePoint p) { return p.y >= area.top; },
        [&](ImagePoint a, ImagePoint b) { return at_y(a, b, area.top); });
    clip([&](ImagePoint p) { return p.y <= area.bottom; },
        [&](ImagePoint a, ImagePoint b) { return at_y(a, b, area.bottom); });
    std::vector<Point> points;
    points.reserve(poly.size());
    for (auto const& p : poly)
        points.push_back({ round_to_int32(p.x), round_to_int32(p.y) });
    return points;
}

void CPolygonShape::Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry)
{
    if (!is_visible() || m_points.size() < 3) return;
    // Nothing is drawn with neither an outline nor a fill. This holds under the resolved defaults
    // (frame-size 0, fill-pattern 0) until a style sets one.
    if (m_frame_size < 1 && m_fill_pattern < 1) return;
    std::vector<Point> points = ClipToArea(geometry);
    if (points.size() < 3) return;

    auto old_pen
        = dc.select(m_frame_size < 1 ? Pen::null_pen()
                                     : Pen::create(platform::gdi::PS_INSIDEFRAME,
                                         std::min(m_frame_size, kMaxDrawnFrameWidth), m_frame_color));
    platform::gdi::BrushPtr brush;
    // Pattern 1 is solid, 2 to 7 index kHatches at pattern - 2, and any other value gets the null
    // brush.
    if (m_fill_pattern == 1)
        brush = Brush::solid(m_fill_color);
    else if (m_fill_pattern >= 2 && m_fill_pattern <= 7)
        brush = Brush::hatch(kHatches[m_fill_pattern - 2], m_fill_color);
    else
        brush = Brush::null_brush();
    auto old_brush = dc.select(brush);
    // The hatch starts at the first vertex so that it moves with the shape. Hatches repeat every
    // 8 pixels, so the vertex modulo 8 lays the same pattern and keeps far vertices from
    // overflowing the pattern arithmetic.
    auto const cell = [](int32_t v) { return ((v % 8) + 8) % 8; };
    Point const old_origin = m_fill_pattern > 1
        ? dc.set_brush_origin({ cell(points[0].x), cell(points[0].y) })
        : dc.brush_origin();
    platform::gdi::polygon(dc, points);
    // Puts back the original brush origin even when the origin was only read.
    dc.set_brush_origin(old_origin);
    dc.select(old_brush);
    dc.select(old_pen);
    if (m_flags & kControlPoints) {
        std::vector<Point> vertices;
        ImageRect const area = DrawingArea(geometry);
        for (auto const& p : m_points) {
            // The handles use the unclipped vertices, converted one by one, and only those inside
            // the drawing area are drawn.
            Point const w = geometry.ImageToWindow(p);
            if (w.x >= area.left && w.x <= area.right && w.y >= area.top && w.y <= area.bottom)
                vertices.push_back(w);
        }
        DrawControlPoints(dc, vertices);
    }
}

bool CPolygonShape::HitTest(CViewGeometry const&, ImagePoint p)
{
    if (!is_visible() || m_points.empty()) return false;
    ImageRect const& b = m_bounds;
    // The bounds check rejects far points before the edge loop.
    if (!(p.x >= b.left && p.x <= b.right && p.y >= b.top && p.y <= b.bottom)) return false;
    bool inside = false;
    size_t const n = m_points.size();
    for (size_t i = 0; i < n; ++i) {
        ImagePoint a = m_points[i], c = m_points[(i + 1) % n];
        // Orders each edge so a is the lower-y end, which makes the crossing rule below
        // independent of edge direction.
        if (a.y > c.y) std::swap(a, c);
        // cross equals (c.y - a.y) * (edge x at p.y - p.x), so a negative value means the edge
        // lies to the left of p.
        double const cross = (c.x - a.x) * (p.y - a.y) - (p.x - a.x) * (c.y - a.y);
        // On the edge's line counts as a hit only between its endpoints, not on its extension.
        if (std::fabs(cross) <= DBL_EPSILON && p.y >= a.y && p.y <= c.y && p.x >= std::min(a.x, c.x)
            && p.x <= std::max(a.x, c.x))
            return true;
        // The half-open range a.y <= p.y < c.y counts a vertex shared by two edges once and never
        // counts horizontal edges. Example: in the square (0,0) (2,0) (2,2) (0,2), p (1,1) toggles
        // only on the left edge, so it is inside.
        if (a.y <= p.y && p.y < c.y && cross < 0) inside = !inside;
    }
    return inside;
}

void CPolygonShape::Move(double dx, double dy)
{
    for (auto& p : m_points) {
        p.x += dx;
        p.y += dy;
    }
    MoveBounds(dx, dy);
}

int CPolygonShape::HitControlPoint(CViewGeometry const& geometry, ImagePoint p)
{
    if (m_cp_type == kNoControlPoints) return -1;
    // The lowest index within the tolerance wins.
    double const tol = geometry.ImageLength(kControlPointTolerancePx);
    for (size_t i = 0; i < m_points.size(); ++i) {
        double const dx = m_points[i].x - p.x, dy = m_points[i].y - p.y;
        if (dx * dx + dy * dy <= tol * tol) return int(i);
    }
    return -1;
}

void CPolygonShape::SetControlPoint(int index, ImagePoint point)
{
    // Out-of-range indices are ignored. Each change to a vertex recomputes the bounds.
    if (index < 0 || size_t(index) >= m_points.size()) return;
    m_points[size_t(index)] = point;
    UpdateBounds();
}

void CPolygonShape::MoveControlPoint(int index, double dx, double dy)
{
    if (index < 0 || size_t(index) >= m_points.size()) return;
    m_points[size_t(index)].x += dx;
    m_points[size_t(index)].y += dy;
    UpdateBounds();
}

bool CPolygonShape::GetControlPoint(int index, ImagePoint& point)
{
    if (index < 0 || size_t(index) >= m_points.size()) return false;
    point = m_points[size_t(index)];
    return true;
}

bool CPolygonShape::AddPoint(ImagePoint point)
{
    m_points.push_back(point);
    UpdateBounds();
    // Always accepts, as does SetPoints.
    return true;
}

bool CPolygonShape::SetPoints(std::span<ImagePoint const> points)
{
    m_points.assign(points.begin(), points.end());
    UpdateBounds();
    return true;
}

void CPolygonShape::Set(CnWString const& name, CnWString const& value)
{
    try {
        CnWString key = name;
        key.to_lower();
        // Keys are lower-cased, so "Name" and "name" share one value.
        m_params[key] = value;
    } catch (...) {
        // A value that cannot be stored is dropped, as the host cannot act on the failure.
    }
}

CnWString CPolygonShape::Get(CnWString const& name)
{
    CnWString key = name;
    key.to_lower();
    auto const found = m_params.find(key);
    // A name never set gives the empty text.
    return found == m_params.end() ? CnWString() : found->second;
}

void CPolygonShape::ParseOwnStyle(CnOptions const& options)
{
    element_style::ReadColor(options, "frame-color", m_frame_color);
    ReadInt(options, "frame-size", m_frame_size);
    element_style::ReadColor(options, "fill-color", m_fill_color);
    ReadInt(options, "fill-pattern", m_fill_pattern);
}

CnString CPolygonShape::WriteOwnStyle()
{
    // Written in the same order ParseOwnStyle reads.
    return WriteColor("frame-color", m_frame_color) + WriteInt("frame-size", m_frame_size)
        + WriteColor("fill-color", m_fill_color) + WriteInt("fill-pattern", m_fill_pattern);
}

void CPolygonShape::ResolveOwnDefaults()
{
    if (m_frame_color == kDefaultColor) m_frame_color = 255;
    // A frame size of 0 draws no outline.
    if (m_frame_size == kDefaultInt) m_frame_size = 0;
    if (m_fill_color == kDefaultColor) m_fill_color = 0xFF0000;
    if (m_fill_pattern == kDefaultInt) m_fill_pattern = 0;
    // Only the patterns 0 to 7 exist; anything else (negative values included) fills nothing.
    if (m_fill_pattern < 0 || m_fill_pattern > 7) m_fill_pattern = 0;
}
