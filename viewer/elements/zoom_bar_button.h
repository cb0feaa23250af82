#pragma once

#include "foundation/imaging/cn_img.h"
#include "foundation/strings/cn_string.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/geometry.h"
#include "platform/gdi/records.h"

#include <cstdint>

// One named button at the top of the zoom bar: a square picture (a gray bitmap resource tinted
// with the button's colours, normal and hover) with a tooltip. Hidden until the bar's style
// shows it. Owned by its bar; UI thread only.
class CZoomBarButton {
public:
    using COLORREF = platform::gdi::COLORREF;

    // Loads the tooltip text, string `tooltip_id` of the viewer module.
    CZoomBarButton(std::int32_t index, char const* name, std::int32_t bitmap_id, std::uint32_t tooltip_id);
    CZoomBarButton(CZoomBarButton const&) = delete;
    CZoomBarButton& operator=(CZoomBarButton const&) = delete;

    // Draws the normal or hover half at the rectangle's top-left corner, building the picture
    // first when it is missing or its width is not the rectangle's. Nothing when the bitmap
    // cannot be loaded or the picture made.
    void Draw(platform::gdi::DeviceContext& dc);
    void DestroyImage() { m_image.destroy(); }
    CnImg const& image() const { return m_image; }

    // Inclusive of right and bottom.
    bool Contains(platform::gdi::Point p) const
    {
        return p.x >= rect.left && p.x <= rect.right && p.y >= rect.top && p.y <= rect.bottom;
    }

    bool visible { false };
    bool hover { false };
    platform::gdi::Rect rect {}; // inclusive of right and bottom
    std::int32_t index { 0 };
    std::int32_t bitmap_id { 0 };
    CnString tooltip;
    CnString name;
    // In effect (completed by the bar) and as configured (kDefaultColor: derived).
    COLORREF back { 0 };
    COLORREF fore { 0 };
    COLORREF hover_color { 0 };
    COLORREF style_back { 0xFFFFFFFFu };
    COLORREF style_fore { 0xFFFFFFFFu };

private:
    bool BuildImage(std::int32_t width);

    CnImg m_image; // width x 2 width: normal on top, hover below
};
