#include "viewer/objects/overlay_frame.h"

void RedrawFrameStrips(
    IViewerSite& site, CViewGeometry const& geometry, ImageRect const& bounds, int half_width, bool update)
{
    platform::gdi::Rect const w = geometry.ImageToWindow(bounds);
    int const h = half_width;
    site.Redraw({ w.left - h, w.top - h, w.right + h, w.top + h }, false);
    site.Redraw({ w.left - h, w.bottom - h, w.right + h, w.bottom + h }, false);
    site.Redraw({ w.left - h, w.top - h, w.left + h, w.bottom + h }, false);
    site.Redraw({ w.right - h, w.top - h, w.right + h, w.bottom + h }, update);
}

void OverlayCapture::Take(IViewerSite* site)
{
    if (m_held || !site) return;
    m_held = true;
    site->CaptureMouse(true);
}

void OverlayCapture::Release(IViewerSite* site)
{
    if (!m_held) return;
    m_held = false;
    if (site) site->CaptureMouse(false);
}
