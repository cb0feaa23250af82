/*
 * Draws, hit-tests and edits a rectangle kept as normalised bounds in image pixels, for the rubber
 * band and the navigator. Its eight control points are not stored: they are worked out from the
 * bounds on each call, clockwise from the top-left. SetRect and SetControlPoint both end in
 * Normalise, so left <= right and top <= bottom hold after every change. Hit tolerances are window
 * pixels turned into image units through the geometry, so they stay the same on screen at any
 * zoom. The only style keys read and written here are the frame colour and width.
 */
#include "viewer/markup/rect_shape.h"

#include "foundation/strings/cn_options.h"
#include "platform/gdi/pen.h"
#include "platform/gdi/shapes.h"
#include "viewer/elements/element_style.h"

#include <algorithm>
#include <array>
#include <utility>

using platform::gdi::Point;

namespace {

// Turned into image units by ImageLength on each hit test, so the grab band stays 8 screen pixels
// wide whatever the zoom.
constexpr double kEdgeTolerancePx = 8.0;
constexpr double kControlPointTolerancePx = 6.0;

// One past `v` without overflowing at the top of the range.
int32_t past(int32_t v)
{
    // Gives the right and bottom edges one past their last pixel to rectangle(), so past(100) is
    // 101; at INT32_MAX the value stays as it is instead of wrapping to INT32_MIN.
    return v == INT32_MAX ? v : v + 1;
}

} // namespace

platform::com::Ptr<CRectShape> CRectShape::create()
{
    return platform::com::make_object<CRectShape>();
}

void CRectShape::Normalise()
{
    // Swapping each pair alone fixes an inverted rectangle: left 50 with right 10 becomes left 10
    // with right 50.
    if (m_bounds.left > m_bounds.right) std::swap(m_bounds.left, m_bounds.right);
    if (m_bounds.top > m_bounds.bottom) std::swap(m_bounds.top, m_bounds.bottom);
}

bool CRectShape::SetRect(ImageRect const& rect)
{
    m_bounds = rect;
    // Any orientation is accepted and the call always reports success.
    Normalise();
    return true;
}

void CRectShape::Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry)
{
    if (!is_visible()) return;
    // A mask of all bits asks DrawFrame for every control point.
    DrawFrame(dc, geometry, ~0u);
}

void CRectShape::DrawFrame(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry, uint32_t mask)
{
    platform::gdi::Rect r = geometry.ImageToWindow(m_bounds);
    // Edges far outside the window are pulled in to just outside it: the visible part is the
    // same, and the rasteriser never walks millions of pixels.
    ImageRect const area = DrawingArea(geometry);
    // Clamps one window coordinate into the drawing area, so a left edge at -5,000,000 becomes
    // area.left.
    auto const pull = [](int32_t v, double lo, double hi) { return int32_t(std::clamp(double(v), lo, hi)); };
    r = { pull(r.left, area.left, area.right), pull(r.top, area.top, area.bottom),
        pull(r.right, area.left, area.right), pull(r.bottom, area.top, area.bottom) };
    // A null brush leaves the inside unfilled; the old pen and brush are put back afterwards, in
    // reverse order.
    auto old_brush = dc.select(platform::gdi::Brush::null_brush());
    auto old_pen = dc.select(platform::gdi::Pen::create(
        platform::gdi::PS_INSIDEFRAME, std::min(m_frame_width, kMaxDrawnFrameWidth), m_frame_color));
    platform::gdi::rectangle(dc, r.left, r.top, past(r.right), past(r.bottom));
    dc.select(old_pen);
    dc.select(old_brush);
    // The qualified call bypasses any override, so all eight positions are worked out even for a
    // derived shape that answers fewer; the mask decides which are drawn.
    if (m_flags & kControlPoints) {
        std::array<Point, kControlPointCount> points;
        for (int i = 0; i < kControlPointCount; ++i) {
            ImagePoint p;
            CRectShape::GetControlPoint(i, p);
            points[size_t(i)] = geometry.ImageToWindow(p);
        }
        DrawControlPoints(dc, points, mask);
    }
}

bool CRectShape::HitTest(CViewGeometry const& geometry, ImagePoint p)
{
    if (!is_visible()) return false;
    double const tol = geometry.ImageLength(kEdgeTolerancePx);
    ImageRect const& b = m_bounds;
    // A quick reject: the point must lie inside the bounds grown by the tolerance on every side.
    if (p.x < b.left - tol || p.x > b.right + tol || p.y < b.top - tol || p.y > b.bottom + tol) return false;
    // With no control points, the whole grown rectangle counts as a hit.
    if (m_cp_type == kNoControlPoints) return true;
    ImagePoint const corners[]
        = { { b.left, b.top }, { b.right, b.top }, { b.right, b.bottom }, { b.left, b.bottom } };
    // Otherwise the point must be within tolerance of one of the four edges. Squared distances are
    // compared, so no square root is taken: with a tolerance of 8, the centre of a 100 by 100
    // rectangle is 50 from each edge and misses.
    for (int i = 0; i < 4; ++i)
        if (SquaredDistanceToSegment(p, corners[i], corners[(i + 1) % 4]) <= tol * tol) return true;
    return false;
}

void CRectShape::Move(double dx, double dy)
{
    MoveBounds(dx, dy);
}

int CRectShape::HitControlPoint(CViewGeometry const& geometry, ImagePoint p)
{
    if (m_cp_type == kNoControlPoints) return -1;
    double const tol = geometry.ImageLength(kControlPointTolerancePx);
    // The first index in order wins when the tolerance circles overlap on a small rectangle.
    for (int i = 0; i < kControlPointCount; ++i) {
        ImagePoint c;
        // The call is virtual, so indices that a derived shape refuses are skipped.
        if (!GetControlPoint(i, c)) continue;
        double const dx = c.x - p.x, dy = c.y - p.y;
        if (dx * dx + dy * dy <= tol * tol) return i;
    }
    return -1;
}

void CRectShape::SetControlPoint(int index, ImagePoint p)
{
    // Indices outside 0 to 7 are ignored.
    if (index < 0 || index >= kControlPointCount) return;
    ImageRect& b = m_bounds;
    // Each index moves only the edges it stands on, clamped at the opposite edge: with left 10 and
    // right 50, dragging index 3 to x = 5 sets right to max(5, 10) = 10, giving zero width instead
    // of a flip.
    if (index == 0 || index == 6 || index == 7) b.left = std::min(p.x, b.right);
    if (index == 2 || index == 3 || index == 4) b.right = std::max(p.x, b.left);
    if (index == 0 || index == 1 || index == 2) b.top = std::min(p.y, b.bottom);
    if (index == 4 || index == 5 || index == 6) b.bottom = std::max(p.y, b.top);
    Normalise();
}

void CRectShape::MoveControlPoint(int index, double dx, double dy)
{
    // The current position comes through the virtual GetControlPoint, so an index the shape
    // refuses is ignored.
    ImagePoint p;
    if (!GetControlPoint(index, p)) return;
    SetControlPoint(index, { p.x + dx, p.y + dy });
}

bool CRectShape::GetControlPoint(int index, ImagePoint& point)
{
    ImageRect const& b = m_bounds;
    // The midpoints serve the odd indices, the middles of the edges.
    double const mx = (b.left + b.right) * 0.5, my = (b.top + b.bottom) * 0.5;
    switch (index) {
    case 0:
        point = { b.left, b.top };
        return true;
    case 1:
        point = { mx, b.top };
        return true;
    case 2:
        point = { b.right, b.top };
        return true;
    case 3:
        point = { b.right, my };
        return true;
    case 4:
        point = { b.right, b.bottom };
        return true;
    case 5:
        point = { mx, b.bottom };
        return true;
    case 6:
        point = { b.left, b.bottom };
        return true;
    case 7:
        point = { b.left, my };
        return true;
    default:
        return false;
    }
}

void CRectShape::ParseOwnStyle(CnOptions const& options)
{
    element_style::ReadColor(options, "frame-color", m_frame_color);
    ReadInt(options, "frame-width", m_frame_width);
}

CnString CRectShape::WriteOwnStyle()
{
    // The two keys are written in a fixed order, colour first.
    return WriteColor("frame-color", m_frame_color) + WriteInt("frame-width", m_frame_width);
}

void CRectShape::ResolveOwnDefaults()
{
    // Replaces the default sentinels with the same values the members start with: 255 for the
    // colour and 2 for the width.
    if (m_frame_color == kDefaultColor) m_frame_color = 255;
    if (m_frame_width == kDefaultInt) m_frame_width = 2;
}
