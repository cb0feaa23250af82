// The view bitmap: while the view rests the control paints into an off-screen copy of its view
// and copies that out; a repaint that changed nothing is only the copy.
#include "viewer/control/ka_viewer_core.h"

namespace gdi = platform::gdi;

bool CKaViewerCore::PrepareViewBitmap(gdi::Rect const& area)
{
    if (!m_view_bitmap.Prepare(area.width(), area.height(), m_renderer.GetBackgroundColour())) return false;
    auto const& g = m_renderer.GetGeometry();
    BitmapView const view { m_renderer.HasImage(), g.GetCentre().x, g.GetCentre().y, g.GetMagnification(),
        g.GetWindow(), m_renderer.GetBackgroundColour(), m_full_redraw };
    // Whatever moved the view (or asked for the repaint at rest) without marking the bitmap, a
    // picture of another view is never copied out.
    if (view != m_bitmap_view) {
        m_view_bitmap.SetState(CViewBitmap::kFullRedraw);
        m_bitmap_view = view;
    }
    return true;
}

bool CKaViewerCore::DrawIntoViewBitmap(gdi::Rect const& area)
{
    gdi::DeviceContext& bdc = *m_view_bitmap.GetImage().dc();
    switch (m_view_bitmap.GetState()) {
    case CViewBitmap::kCurrent:
        return false;
    case CViewBitmap::kChanged: {
        // Only what the window asked for is drawn again.
        int const saved = bdc.save();
        gdi::Region const clip = gdi::Region::from_rects(m_last_clip);
        bdc.select_clip_region(&clip);
        bool const interrupted = DrawView(bdc, area, m_last_clip);
        bdc.restore(saved);
        return interrupted;
    }
    default:
        return DrawView(bdc, area, std::vector<gdi::Rect> { area });
    }
}
