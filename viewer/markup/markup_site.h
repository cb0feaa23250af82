#pragma once

#include "viewer/render/view_geometry.h"

// What the markup layer needs of the viewer that owns it: repainting. The viewer implements it
// (beside its other host services) and outlives the layer it binds. UI thread only.
class IMarkupSite {
public:
    // Repaints the image area `rect` (image coordinates), once converted to the window; with
    // `update` the window is repainted at once.
    virtual void InvalidateArea(ImageRect const& rect, bool update) = 0;
    // Repaints the whole client area.
    virtual void InvalidateClient() = 0;

protected:
    ~IMarkupSite() = default;
};
