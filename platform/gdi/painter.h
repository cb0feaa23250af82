#pragma once

#include "platform/gdi/device_context.h"
#include "platform/gdi/pixel_layout.h"

#include <optional>
#include <vector>

// Internal to the drawing layer: writes pixels into a context's target, clipped to the area the
// context may draw in. Coordinates are the context's.
namespace platform::gdi::detail {

// The ternary raster operation on pixel values: `index` is bits 16-23 of the operation code;
// bit i of it is the result for pattern bit (i >> 2), source bit (i >> 1) and destination bit i & 1.
inline uint32_t apply_rop(unsigned index, uint32_t p, uint32_t s, uint32_t d)
{
    switch (index) {
    case 0xCC:
        return s;
    case 0xF0:
        return p;
    case 0x88:
        return s & d;
    case 0xEE:
        return s | d;
    case 0x66:
        return s ^ d;
    case 0x00:
        return 0;
    case 0xFF:
        return 0xFFFFFFFF;
    default:
        break;
    }
    uint32_t r = 0;
    for (unsigned i = 0; i < 8; ++i)
        if ((index >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r;
}

class Painter {
public:
    // Empty (nothing drawable) when the context has no target.
    explicit Painter(DeviceContext& dc);

    bool is_empty() const { return m_rects.empty(); }
    // The drawable rectangles in context coordinates, each inside the target.
    std::vector<Rect> const& rects() const { return m_rects; }
    PixelLayout const& layout() const { return *m_layout; }
    DeviceContext& dc() const { return m_dc; }

    // Row pointer for context row y (must be inside a drawable rectangle).
    uint8_t* row(int y) const { return m_layout->row(y + m_origin.y); }
    int to_target_x(int x) const { return x + m_origin.x; }

    // Pixel value the brush gives at (x, y), or nullopt where it leaves the pixel alone (null
    // brush, hatch gap with a transparent background).
    std::optional<uint32_t> brush_value(Brush const& brush, int x, int y) const;
    // Fills the part of [x0, x1) on row y that lies inside `clip` with the brush.
    void fill_span(Rect const& clip, int y, int x0, int x1, Brush const& brush) const;
    // Fills `rect` (clipped) with the brush.
    void fill_rect(Rect const& rect, Brush const& brush) const;
    // Sets one pixel to a colour when it is drawable.
    void put(int x, int y, COLORREF color) const;
    // Mixes `color` into a pixel by coverage 0..255, when it is drawable.
    void blend(int x, int y, COLORREF color, unsigned coverage) const;
    bool is_drawable(int x, int y) const;
    uint32_t value_of(COLORREF color) const;

private:
    DeviceContext& m_dc;
    std::optional<PixelLayout> m_layout;
    Point m_origin {};
    std::vector<Rect> m_rects;
};

} // namespace platform::gdi::detail
