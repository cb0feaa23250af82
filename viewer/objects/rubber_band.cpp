/*
 * Runs the rubber band's lifecycle and mouse handling. Attach moves it from Detached to Attached,
 * Enable to Active and Disable to Inactive, while Reset takes it back to Attached. Mouse input
 * works only while Active and drives a drag state of Creating, Grown, Sizing or Moving. Each
 * geometry change follows the same order: the old frame is repainted, the shape is changed, the
 * host may adjust the rectangle through ReportChanging, and the new frame is repainted. Flag
 * changes reach the host only through ChangeFlags.
 */
#include "viewer/objects/rubber_band.h"

#include "foundation/strings/cn_options.h"
#include "viewer/resources/viewer_resources.h"

#include <algorithm>
#include <cstring>

using platform::com::Ptr;
using platform::gdi::Point;

namespace {

// Half the width of the strips redrawn along each edge of the frame.
constexpr int kStripHalfWidth = 4;

// The comparison ignores surrounding whitespace and case, so " None " matches "none".
bool same_text_ignoring_case(CnString value, char const* text)
{
    value.trim(" \t\n\r");
    value.to_lower();
    return value == text;
}

} // namespace

Ptr<CRubberBand> CRubberBand::create()
{
    return platform::com::make_object<CRubberBand>();
}

bool CRubberBand::Attach(IViewerSite* site)
{
    // Disable and Reset run while the old site, list and shape are still held. This lets the old
    // shape leave its list, have its frame repainted and release the capture before those
    // references are dropped.
    Disable();
    Reset();
    m_shape.reset();
    m_list.reset();
    m_geometry = nullptr;
    m_site.reset();
    m_mode = Detached;
    // A null site only detaches the rubber band, and this counts as success.
    if (!site) return true;

    Ptr<ILayerList> list;
    // Asks the site for layer list 1; without one the band stays Detached.
    if (!site->HitTest(1, list.put()) || !list) return false;
    auto shape = CRectShape::create();
    if (!shape) return false;
    // The shape shows control points but starts hidden; it becomes visible only when a press or
    // SetRect shows it.
    shape->SetFlags(CMarkupShape::kControlPoints, CMarkupShape::kVisible);
    AssignNewId(*shape);
    m_site = site;
    m_list = std::move(list);
    m_geometry = site->GetGeometry();
    m_shape = std::move(shape);
    m_mode = Attached;
    return true;
}

void CRubberBand::Enable()
{
    // Only a band coming from Attached adds its shape to the list, with an empty rectangle.
    // Disable leaves the shape in the list, so a band coming from Inactive keeps its rectangle.
    if (m_mode == Attached) {
        m_list->Add(m_shape.get());
        m_anchor = m_moving = {};
        m_shape->SetRect({});
        m_drag = NoDrag;
    }
    // A Detached band, or one that is already Active, goes no further.
    if (m_mode != Attached && m_mode != Inactive) return;
    m_mode = Active;
    SetCursor(viewer_res::IDC_RUBBER_BAND);
    ChangeFlags(kActive, 0);
}

void CRubberBand::Disable()
{
    if (m_mode != Active) return;
    m_mode = Inactive;
    EndDrag();
    SetCursor(0);
    ChangeFlags(0, kActive | kDragging);
}

void CRubberBand::Reset()
{
    if (m_shape) {
        if (m_list) m_list->Remove(m_shape->GetId());
        // RepaintFrame does nothing for an invisible shape, so the frame must be erased before the
        // visible flag is cleared.
        RepaintFrame(false);
        m_shape->SetFlags(0, CMarkupShape::kVisible);
    }
    EndDrag();
    SetCursor(0);
    // Clearing every bit reports each flag that was set, so the host sees the rectangle, activity
    // and dragging all end.
    ChangeFlags(0, ~0u);
    // Without a site there is nothing to be attached to.
    if (m_site) m_mode = Attached;
}

bool CRubberBand::GetCurrentShape(ILayerChild** shape)
{
    if (!shape) return false;
    *shape = nullptr;
    if (!(m_flags & kHasRect) || !m_shape) return false;
    *shape = Ptr<ILayerChild>(m_shape.get()).detach();
    return true;
}

void CRubberBand::SetStyle(std::string const& style)
{
    if (m_shape) {
        m_shape->ParseStyle(style.c_str());
        CnOptions const written(m_shape->WriteStyle().c_str());
        CnString type;
        // The recentre mode is read back from the shape's own written style after parsing. The
        // no-new mode is read from the given text, even when there is no shape.
        m_recentre = written.get(type, "cp-type") && same_text_ignoring_case(type, "none");
    }
    CnOptions const given(style.c_str());
    CnString mode;
    m_no_new = given.get(mode, "_spmode") && same_text_ignoring_case(mode, "nonew");
}

std::string CRubberBand::GetStyle()
{
    return m_shape ? std::string(m_shape->WriteStyle().c_str()) : std::string();
}

void CRubberBand::SetRect(double left, double top, double right, double bottom)
{
    // A host handler may drop or detach the rubber band while it reports.
    Ptr<CRubberBand> self(this);
    if (!m_shape) return;
    // The coordinates are normalised first, so (10, 20, 5, 8) becomes (5, 8, 10, 20).
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // The negated test also sends NaN coordinates, and zero width or height, to Clear. Clear acts
    // only while the band is Active.
    if (!(right > left && bottom > top)) {
        Clear();
        return;
    }
    RepaintFrame(false);
    m_shape->SetRect({ left, top, right, bottom });
    m_shape->SetFlags(CMarkupShape::kVisible, 0);
    RepaintFrame(true);
    // When the host sets the rectangle during a drag, the drag ends, and the single report both
    // sets kHasRect and clears kDragging.
    bool const dragging = m_drag != NoDrag;
    if (dragging) EndDrag();
    ChangeFlags(kHasRect, dragging ? kDragging : 0);
}

void CRubberBand::ButtonDown(int button, Point point, std::uint32_t, bool& taken)
{
    // A host handler may drop or detach the rubber band while it reports.
    Ptr<CRubberBand> self(this);
    taken = false;
    // Only a left-button press starts anything, and only when the band is Active with no drag in
    // progress.
    if (m_mode != Active || button != 0 || m_drag != NoDrag || !m_geometry) return;
    ImagePoint const p = ToImage(point);
    bool const hit = m_shape->HitTest(*m_geometry, p);
    if (!hit) {
        // When the press misses the shape and the no-new mode is set, the press is not taken and
        // the mouse is not captured.
        if (m_no_new) return;
        if (m_recentre && m_shape->is_visible()) {
            ImageRect const b = m_shape->GetBounds();
            RepaintFrame(false);
            // The box is recentred under the press. For example, a 100 by 40 box pressed at (300,
            // 200) gets its top-left corner at (250, 180). No drag state follows.
            m_shape->MoveTo({ p.x - (b.right - b.left) * 0.5, p.y - (b.bottom - b.top) * 0.5 });
            ReportChanging(kEdgeMove);
            RepaintFrame(true);
        } else {
            RepaintFrame(false);
            m_anchor = m_moving = p;
            // Any other miss starts a new zero-size rectangle at the press point.
            m_shape->SetRect({ p.x, p.y, p.x, p.y });
            m_shape->SetFlags(CMarkupShape::kVisible, 0);
            SetCursor(viewer_res::IDC_RUBBER_BAND);
            ChangeFlags(kDragging, 0);
            m_drag = Creating;
        }
    } else {
        int const index = m_shape->HitControlPoint(*m_geometry, p);
        SetCursor(CursorForControlPoint(index));
        // A hit away from every control point moves the box. The grab offset is kept from the
        // top-left corner, or from the control point when sizing, so the box does not jump under
        // the pointer.
        if (index < 0) {
            ImageRect const b = m_shape->GetBounds();
            m_grab = { p.x - b.left, p.y - b.top };
            m_drag = Moving;
        } else {
            ImagePoint c;
            m_shape->GetControlPoint(index, c);
            m_grab = { p.x - c.x, p.y - c.y };
            m_control_point = index;
            m_drag = Sizing;
        }
        ChangeFlags(kDragging, 0);
    }
    taken = true;
    // The capture is taken for every press this handler takes, including a recentre. ButtonUp's
    // EndDrag gives it back.
    m_capture.Take(m_site.get());
}

void CRubberBand::MouseMove(Point point, std::uint32_t)
{
    // A host handler may drop or detach the rubber band while it reports.
    Ptr<CRubberBand> self(this);
    if (m_mode != Active || !m_geometry) return;
    ImagePoint const p = ToImage(point);
    switch (m_drag) {
    case NoDrag:
        if (m_shape->HitTest(*m_geometry, p))
            SetCursor(CursorForControlPoint(m_shape->HitControlPoint(*m_geometry, p)));
        else
            SetCursor(viewer_res::IDC_RUBBER_BAND);
        return;
    case Creating:
    case Grown: {
        m_moving = p;
        // The edge bits say on which side of the anchor the pointer lies. For example, a pointer
        // up and to the left of the anchor gives 1 | 4 = 5.
        std::int32_t edge = 0;
        if (p.x < m_anchor.x) edge |= 1;
        if (p.x > m_anchor.x) edge |= 2;
        if (p.y < m_anchor.y) edge |= 4;
        if (p.y > m_anchor.y) edge |= 8;
        RepaintFrame(false);
        // Using min and max keeps the rectangle normalised whichever way the pointer goes.
        m_shape->SetRect({ std::min(m_anchor.x, p.x), std::min(m_anchor.y, p.y), std::max(m_anchor.x, p.x),
            std::max(m_anchor.y, p.y) });
        ReportChanging(edge);
        RepaintFrame(true);
        // The first move away from the anchor turns Creating into Grown. A return to the anchor
        // clears kHasRect but leaves the drag state as it is.
        if (m_moving == m_anchor) {
            ChangeFlags(0, kHasRect);
        } else {
            ChangeFlags(kHasRect, 0);
            m_drag = Grown;
        }
        return;
    }
    case Sizing:
        RepaintFrame(false);
        // Subtracting the grab offset keeps the control point where it was relative to the pointer
        // at the press.
        m_shape->SetControlPoint(m_control_point, { p.x - m_grab.x, p.y - m_grab.y });
        ReportChanging(std::int32_t(ControlPointEdges(m_control_point)));
        RepaintFrame(true);
        return;
    case Moving:
        RepaintFrame(false);
        m_shape->MoveTo({ p.x - m_grab.x, p.y - m_grab.y });
        ReportChanging(kEdgeMove);
        RepaintFrame(true);
        return;
    default:
        return;
    }
}

void CRubberBand::ButtonUp(int button, Point, std::uint32_t)
{
    // A host handler may drop or detach the rubber band while it reports.
    Ptr<CRubberBand> self(this);
    if (m_mode != Active || button != 0) return;
    switch (m_drag) {
    case Creating:
        ChangeFlags(0, kHasRect | kDragging);
        // A press that never left its anchor is a plain click. Its frame is erased, and only then
        // is the shape hidden, because an invisible shape is not repainted.
        RepaintFrame(false);
        Hide();
        break;
    case Grown:
        ChangeFlags(kHasRect, kDragging);
        break;
    case Sizing:
    case Moving:
        ChangeFlags(0, kDragging);
        break;
    default:
        break;
    }
    EndDrag();
}

void CRubberBand::DoubleClick(int, Point, std::uint32_t, bool& taken)
{
    // Double clicks are never taken.
    taken = false;
}

void CRubberBand::Clear()
{
    // A host handler may drop or detach the rubber band while it reports.
    Ptr<CRubberBand> self(this);
    if (m_mode != Active) return;
    RepaintFrame(false);
    if (m_drag != NoDrag) {
        ChangeFlags(0, kHasRect | kDragging);
        EndDrag();
    } else {
        ChangeFlags(0, kHasRect);
    }
    Hide();
}

void CRubberBand::ReportZoom()
{
    if (m_mode == Detached || !(m_flags & kHasRect) || !m_shape) return;
    ReportChanging(kEdgeZoom);
}

void CRubberBand::ChangeFlags(std::uint32_t set, std::uint32_t clear)
{
    std::uint32_t const old = m_flags;
    m_flags = (m_flags | set) & ~clear;
    // Only the low eight bits are reported, as the new flags and the bits that changed. For
    // example, flags 1 with set 4 and clear 1 become 4, and the changed mask is 5.
    if (m_flags != old && m_site) m_site->OnRubberState(std::uint8_t(m_flags), std::uint8_t(m_flags ^ old));
}

void CRubberBand::ReportChanging(std::int32_t edge)
{
    if (!m_site) return;
    ImageRect const b = m_shape->GetBounds();
    KaRect rect { b.left, b.top, b.right, b.bottom };
    // The host receives a copy of the bounds and may change it. The shape then takes the rectangle
    // as the host left it.
    m_site->OnRubberChanging(edge, rect);
    // The shape is tested again because a host handler may re-attach the band and so drop its
    // shape.
    if (m_shape) m_shape->SetRect({ rect.left, rect.top, rect.right, rect.bottom });
}

void CRubberBand::RepaintFrame(bool update)
{
    if (!m_site || !m_geometry || !m_shape || !m_shape->is_visible()) return;
    RedrawFrameStrips(*m_site, *m_geometry, m_shape->GetBounds(), kStripHalfWidth, update);
}

void CRubberBand::Hide()
{
    if (m_shape) m_shape->SetFlags(0, CMarkupShape::kVisible);
}

void CRubberBand::EndDrag()
{
    m_drag = NoDrag;
    m_capture.Release(m_site.get());
}

void CRubberBand::SetCursor(int id)
{
    if (m_site) m_site->SetCursorById(id);
}

ImagePoint CRubberBand::ToImage(Point point) const
{
    return m_geometry->WindowToImage(point);
}

int CRubberBand::CursorForControlPoint(int index)
{
    // Index i and index i + 4 share a cursor. Any other index, including -1 for the body of the
    // shape, gets the move cursor.
    switch (index) {
    case 0:
    case 4:
        return platform::ui::IDC_SIZENWSE;
    case 1:
    case 5:
        return platform::ui::IDC_SIZENS;
    case 2:
    case 6:
        return platform::ui::IDC_SIZENESW;
    case 3:
    case 7:
        return platform::ui::IDC_SIZEWE;
    default:
        return platform::ui::IDC_SIZEALL;
    }
}
