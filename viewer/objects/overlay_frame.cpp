/*
 * Repaints the window area under an overlay's rectangular frame and tracks whether the overlay
 * holds the mouse capture. RedrawFrameStrips converts the bounds to window pixels once and asks
 * for four edge strips. OverlayCapture sends a release only after a take it made itself.
 */
#include "viewer/objects/overlay_frame.h"

#include <algorithm>
#include <climits>
#include <cstdint>

void RedrawFrameStrips(
    IViewerSite& site, CViewGeometry const& geometry, ImageRect const& bounds, int half_width, bool update)
{
    platform::gdi::Rect const w = geometry.ImageToWindow(bounds);
    // A frame far outside the window has edges at the ends of the 32-bit range: the strips
    // saturate there.
    auto const at = [](std::int32_t edge, std::int64_t by) {
        // Adding in 64 bits keeps an edge such as INT32_MAX plus 4 from wrapping to a negative
        // value; the clamp then returns INT32_MAX.
        return std::int32_t(std::clamp<std::int64_t>(std::int64_t(edge) + by, INT32_MIN, INT32_MAX));
    };
    std::int64_t const h = half_width;
    site.Redraw({ at(w.left, -h), at(w.top, -h), at(w.right, h), at(w.top, h) }, false);
    site.Redraw({ at(w.left, -h), at(w.bottom, -h), at(w.right, h), at(w.bottom, h) }, false);
    site.Redraw({ at(w.left, -h), at(w.top, -h), at(w.left, h), at(w.bottom, h) }, false);
    site.Redraw({ at(w.right, -h), at(w.top, -h), at(w.right, h), at(w.bottom, h) }, update);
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
