#pragma once

#include "viewer/render/view_geometry.h"
#include "viewer/site/viewer_site.h"

// What the rubber band and the navigator rectangle share: repainting the frame of their
// rectangle and holding the viewer's mouse capture during a drag. UI thread only.

// Redraws through `site` four strips along the edges of `bounds` (image coordinates), each
// reaching `half_width` window pixels to either side of its edge: top, bottom, left, right; the
// last one with `update`.
void RedrawFrameStrips(
    IViewerSite& site, CViewGeometry const& geometry, ImageRect const& bounds, int half_width, bool update);

// The site's mouse capture, taken at most once at a press and given back at the release.
class OverlayCapture {
public:
    void Take(IViewerSite* site);
    void Release(IViewerSite* site);
    bool is_held() const { return m_held; }

private:
    bool m_held { false };
};
