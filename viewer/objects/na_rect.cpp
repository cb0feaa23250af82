/*
 * Holds two classes. CNaRectShape is a rectangle that shows and answers only its corners, and
 * resizes by scaling about its centre. CNaRect is the navigator overlay: Advise adds that shape to
 * the site's layer list 1 and binds a sink to the other viewer's view-change event. Each such
 * event calls Synchronise, which copies the other viewer's view rectangle into the shape and
 * rezooms or pans the navigator's own view to keep it in sight. Drags on the shape move or resize
 * it and push the new centre or rectangle back to the other viewer. Unadvise undoes Advise and
 * also runs at FinalRelease.
 */
#include "viewer/objects/na_rect.h"

#include "platform/ui/cursor.h"

#include <algorithm>
#include <cmath>

using platform::com::FAILED;
using platform::com::HRESULT;
using platform::com::Ptr;
using platform::gdi::Point;

namespace {

constexpr double kHitMarginPx = 8.0;
// Half the width of the strips redrawn along each edge.
constexpr int kStripHalfWidth = 30;
// The view-change event of the other viewer, as an entry of the sink's table.
constexpr int kViewChangeEntry = 1;
// The rectangle should fill between a sixth and a half of the navigator's view.
constexpr double kTooLarge = 0.5;
constexpr double kTooSmall = 1.0 / 6.0;
// With a ratio of 0.6 the factor is 2.5, so a 100-wide rectangle gains 250 on each side, giving a
// 600-wide view in which it fills a sixth. With a ratio of 0.1 the factor is 0.5, giving 100 + 2 *
// 50 = 200, so it fills half.
constexpr double kGrowToSixth = 2.5;
constexpr double kGrowToHalf = 0.5;

int corner_cursor(int index)
{
    // Indices 0 and 4 are the top-left and bottom-right corners, which lie on the NW-SE diagonal;
    // 2 and 6 lie on the NE-SW one.
    return (index == 0 || index == 4) ? platform::ui::IDC_SIZENWSE : platform::ui::IDC_SIZENESW;
}

} // namespace

// ---- The navigator's shape ----

Ptr<CNaRectShape> CNaRectShape::create()
{
    return platform::com::make_object<CNaRectShape>();
}

CNaRectShape::CNaRectShape()
{
    // The qualified call avoids virtual dispatch inside the constructor.
    ControlPointDefaults const defaults = CNaRectShape::DefaultControlPoints();
    m_cp_frame_color = defaults.frame_color;
    m_cp_fill_color = defaults.fill_color; // none
    m_cp_size = defaults.size;
    m_cp_frame_width = defaults.frame_width;
    m_cp_type = kHollowBox;
}

void CNaRectShape::Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry)
{
    if (!is_visible() || !HasArea()) return;
    // Mask 0x55 sets bits 0, 2, 4 and 6, so only the corners are drawn.
    DrawFrame(dc, geometry, 0x55);
}

bool CNaRectShape::HitTest(CViewGeometry const& geometry, ImagePoint p)
{
    if (!is_visible() || !HasArea()) return false;
    double const m = geometry.ImageLength(kHitMarginPx);
    // A hit counts anywhere inside the rectangle grown by 8 window pixels, not only on its edges,
    // so a press inside it starts a move.
    return p.x >= m_bounds.left - m && p.x <= m_bounds.right + m && p.y >= m_bounds.top - m
        && p.y <= m_bounds.bottom + m;
}

bool CNaRectShape::GetControlPoint(int index, ImagePoint& point)
{
    // Odd indices (the middles of the edges, and negative odd ones, since -1 % 2 is -1) are
    // refused, so hit testing and moving skip them.
    if (index % 2 != 0) return false;
    return CRectShape::GetControlPoint(index, point);
}

void CNaRectShape::SetControlPoint(int index, ImagePoint p)
{
    ImagePoint corner;
    if (index < 0 || index > 7 || !GetControlPoint(index, corner)) return;
    double const cx = (m_bounds.left + m_bounds.right) * 0.5, cy = (m_bounds.top + m_bounds.bottom) * 0.5;
    // The scale factor is the new point's distance from the centre over the corner's distance. For
    // a 100 by 50 rectangle, doubling that distance gives 200 by 100 with the same centre and
    // aspect ratio.
    double const divisor = std::hypot(corner.x - cx, corner.y - cy);
    // A rectangle with no size would mean dividing by zero, so it is left as it is.
    if (divisor == 0.0) return;
    double const factor = std::hypot(p.x - cx, p.y - cy) / divisor;
    // The width is right - left: counting both edge pixels here would grow the rectangle by
    // one pixel at every move of an unmoved corner.
    double const half_w = (m_bounds.right - m_bounds.left) * factor * 0.5;
    double const half_h = (m_bounds.bottom - m_bounds.top) * factor * 0.5;
    m_bounds = { cx - half_w, cy - half_h, cx + half_w, cy + half_h };
    Normalise();
}

// ---- The navigator ----

Ptr<CNaRect> CNaRect::create()
{
    return platform::com::make_object<CNaRect>();
}

void CNaRect::FinalRelease()
{
    Unadvise();
}

bool CNaRect::Advise(IViewerSite* site, platform::com::IUnknown* viewer)
{
    // Any earlier binding is dropped first, so a failed Advise leaves the overlay unadvised.
    Unadvise();
    if (!site || !viewer) return false;
    auto viewer_c = platform::com::query<pexo::IKaViewerC>(viewer);
    Ptr<ILayerList> list;
    if (!viewer_c || !site->HitTest(1, list.put()) || !list) return false;
    auto shape = CNaRectShape::create();
    auto sink = CViewerEventSink::create(*this);
    if (!shape || !sink) return false;
    shape->SetFlags(CMarkupShape::kControlPoints, CMarkupShape::kVisible);
    AssignNewId(*shape);
    if (!list->Add(shape.get())) return false;
    // If binding fails, the shape is taken back out of the list and nothing is kept.
    if (FAILED(sink->Bind(kSyncHandler, viewer, kViewChangeEntry))) {
        list->Remove(shape->GetId());
        return false;
    }
    m_site = site;
    m_geometry = site->GetGeometry();
    m_list = std::move(list);
    m_shape = std::move(shape);
    m_sink = std::move(sink);
    m_viewer = viewer;
    m_viewer_c = std::move(viewer_c);
    // -1 makes the first Synchronise see a changed scale, so it may rezoom straight away.
    m_last_scale = -1.0;
    m_drag = NoDrag;
    Synchronise();
    return true;
}

void CNaRect::Unadvise()
{
    // m_viewer_c marks the advised state; without it there is nothing to undo.
    if (!m_viewer_c) return;
    // Held until the end: the last references may go on the way.
    Ptr<CNaRect> self(this);
    EndDrag();
    if (m_list && m_shape) m_list->Remove(m_shape->GetId());
    // The shape is still held here, so its last frame area is redrawn away.
    RepaintFrame(false);
    SetCursor(0);
    if (m_sink) {
        // The sink is unbound from the viewer before it is detached from this object.
        m_sink->Unbind(m_viewer.get(), kViewChangeEntry);
        m_sink->Detach();
    }
    m_sink.reset();
    m_viewer_c.reset();
    m_viewer.reset();
    m_shape.reset();
    m_list.reset();
    m_geometry = nullptr;
    m_site.reset();
}

void CNaRect::SetStyle(std::string const& style)
{
    if (m_shape) m_shape->ParseStyle(style.c_str());
}

std::string CNaRect::GetStyle()
{
    return m_shape ? std::string(m_shape->WriteStyle().c_str()) : std::string();
}

HRESULT CNaRect::DispatchViewerEvent(int handler_id, std::span<platform::com::VARIANT const>)
{
    // Other handler ids are not this overlay's, so it answers S_FALSE.
    if (handler_id != kSyncHandler) return platform::com::S_FALSE;
    Ptr<CNaRect> self(this);
    Synchronise();
    return platform::com::S_OK;
}

void CNaRect::Synchronise()
{
    if (!m_viewer_c || !m_shape) return;
    KaViewInfo info;
    if (FAILED(m_viewer_c->GetViewInfo(&info))) return;
    // The old frame strips are redrawn before the rectangle changes and the new ones after, so no
    // stale frame stays on screen.
    RepaintFrame(false);
    m_shape->SetFlags(CMarkupShape::kVisible, 0);
    m_shape->SetRect({ info.rect.left, info.rect.top, info.rect.right, info.rect.bottom });
    RepaintFrame(true);
    // Without a geometry that is set up, only the scale is remembered.
    if (!m_geometry || !m_geometry->IsSetUp() || !m_site) {
        m_last_scale = info.scale;
        return;
    }

    ImageRect const r = m_shape->GetBounds();
    ImageRect const own = m_geometry->WindowToImage(m_geometry->GetWindow());
    bool rezoomed = false;
    // The rezoom happens only when the scale has changed and no drag is under way, so the
    // navigator's view does not jump during a drag.
    if (m_drag == NoDrag && info.scale != m_last_scale) {
        // The +1 counts both edge pixels; the ratio is the larger of the width and height
        // fractions.
        double const own_w = own.right - own.left + 1, own_h = own.bottom - own.top + 1;
        double const ratio = std::max((r.right - r.left + 1) / own_w, (r.bottom - r.top + 1) / own_h);
        double f = 0.0;
        if (ratio > kTooLarge) f = kGrowToSixth;
        if (ratio < kTooSmall) f = kGrowToHalf;
        if (f > 0.0) {
            double const dx = f * (r.right - r.left), dy = f * (r.bottom - r.top);
            m_site->SetViewRect({ r.left - dx, r.top - dy, r.right + dx, r.bottom + dy });
            rezoomed = true;
        }
    }
    m_last_scale = info.scale;
    bool const inside
        = r.left >= own.left && r.right <= own.right && r.top >= own.top && r.bottom <= own.bottom;
    // Pans to the rectangle's centre only when it has left the view and no rezoom has already
    // moved the view.
    if (!rezoomed && !inside && m_site)
        m_site->MoveViewTo({ (r.left + r.right) * 0.5, (r.top + r.bottom) * 0.5 });
}

void CNaRect::ButtonDown(int button, Point point, std::uint32_t, bool& taken)
{
    taken = false;
    // Only the left button starts anything, and never while a drag is already under way.
    if (!m_viewer_c || !m_geometry || button != 0 || m_drag != NoDrag) return;
    Ptr<CNaRect> self(this);
    ImagePoint const p = m_geometry->WindowToImage(point);
    taken = true;
    // A press off the shape recentres the other viewer on that point; the press is taken but no
    // drag starts.
    if (!m_shape->HitTest(*m_geometry, p)) {
        KaPoint centre { p.x, p.y };
        m_viewer_c->SetViewCenter(&centre);
        return;
    }
    int const corner = m_shape->HitControlPoint(*m_geometry, p);
    if (corner >= 0) {
        ImagePoint c;
        m_shape->GetControlPoint(corner, c);
        SetCursor(corner_cursor(corner));
        // The offset from the pointer to the corner is added back in MouseMove, so the corner does
        // not jump to the pointer.
        m_grab = { c.x - p.x, c.y - p.y };
        m_corner = corner;
        m_drag = Sizing;
    } else {
        ImageRect const b = m_shape->GetBounds();
        SetCursor(platform::ui::IDC_SIZEALL);
        // A move keeps the offset from the pointer to the top-left corner instead.
        m_grab = { b.left - p.x, b.top - p.y };
        m_drag = Moving;
    }
    // Capture keeps the moves coming while the drag is under way.
    m_capture.Take(m_site.get());
}

void CNaRect::MouseMove(Point point, std::uint32_t)
{
    if (!m_viewer_c || !m_geometry) return;
    Ptr<CNaRect> self(this);
    ImagePoint const p = m_geometry->WindowToImage(point);
    ImagePoint const target { p.x + m_grab.x, p.y + m_grab.y };
    switch (m_drag) {
    case NoDrag:
        // Without a drag, only the cursor follows the pointer.
        SetCursor(CursorAt(p));
        return;
    case Moving: {
        RepaintFrame(false);
        m_shape->MoveTo(target);
        RepaintFrame(true);
        ImageRect const b = m_shape->GetBounds();
        KaPoint centre { (b.left + b.right) * 0.5, (b.top + b.bottom) * 0.5 };
        // A move pushes only the new centre; a resize pushes the whole rectangle.
        m_viewer_c->SetViewCenter(&centre);
        return;
    }
    case Sizing: {
        RepaintFrame(false);
        m_shape->SetControlPoint(m_corner, target);
        RepaintFrame(true);
        ImageRect const b = m_shape->GetBounds();
        KaRect rect { b.left, b.top, b.right, b.bottom };
        m_viewer_c->SetViewRect(&rect);
        return;
    }
    default:
        return;
    }
}

void CNaRect::ButtonUp(int button, Point, std::uint32_t)
{
    // Releases of other buttons leave a drag running.
    if (button != 0) return;
    EndDrag();
}

void CNaRect::DoubleClick(int, Point, std::uint32_t, bool& taken)
{
    // Double clicks are never taken.
    taken = false;
}

int CNaRect::CursorAt(ImagePoint p)
{
    // Cursor 0 off the shape; inside it, a corner cursor or the move cursor.
    if (!m_shape->HitTest(*m_geometry, p)) return 0;
    int const corner = m_shape->HitControlPoint(*m_geometry, p);
    return corner >= 0 ? corner_cursor(corner) : platform::ui::IDC_SIZEALL;
}

void CNaRect::RepaintFrame(bool update)
{
    if (!m_site || !m_geometry || !m_shape || !m_shape->is_visible()) return;
    // The strips reach 30 pixels to either side of each edge.
    RedrawFrameStrips(*m_site, *m_geometry, m_shape->GetBounds(), kStripHalfWidth, update);
}

void CNaRect::EndDrag()
{
    m_drag = NoDrag;
    // Capture is released even when no drag was running, since Unadvise calls this
    // unconditionally.
    m_capture.Release(m_site.get());
}

void CNaRect::SetCursor(int id)
{
    if (m_site) m_site->SetCursorById(id);
}
