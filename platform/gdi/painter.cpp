/*
 * Writes pixels of a context's target through a PixelLayout. The constructor snapshots the layout,
 * the target origin and the drawable region's rectangles. Each write checks context coordinates
 * against those rectangles and then shifts them by the origin.
 */
#include "platform/gdi/painter.h"

#include <algorithm>
#include <cstring>

namespace platform::gdi::detail {

Painter::Painter(DeviceContext& dc)
    : m_dc(dc)
{
    Bitmap* target = dc.target();
    // Without a target, m_layout and m_rects both stay empty, so fill_rect, put and blend find
    // nothing drawable.
    if (!target) return;
    m_layout.emplace(target->layout());
    m_origin = dc.target_origin();
    m_rects = dc.drawable_region().rects();
}

uint32_t Painter::value_of(COLORREF color) const
{
    return m_layout->from_color(color);
}

std::optional<uint32_t> Painter::brush_value(Brush const& brush, int x, int y) const
{
    switch (brush.style()) {
    case BS_SOLID:
        return value_of(brush.color());
    case BS_HATCHED: {
        Point const o = m_dc.brush_origin();
        // Adding 8 before the second modulo keeps the cell position in 0..7 for pixels left of the
        // origin: x - o.x = -3 gives 5.
        int const u = ((x - o.x) % 8 + 8) % 8;
        int const v = ((y - o.y) % 8 + 8) % 8;
        if (Brush::hatch_bit(brush.hatch_style(), u, v)) return value_of(brush.color());
        // A hatch gap takes the background colour only in opaque mode; otherwise the pixel is left
        // unchanged.
        if (m_dc.bk_mode() == OPAQUE) return value_of(m_dc.bk_color());
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

void Painter::fill_span(Rect const& clip, int y, int x0, int x1, Brush const& brush) const
{
    if (y < clip.top || y >= clip.bottom || brush.is_null()) return;
    x0 = std::max(x0, clip.left);
    x1 = std::min(x1, clip.right);
    if (x0 >= x1) return;
    uint8_t* r = row(y);
    // A solid brush is converted to a value once per span rather than once per pixel.
    if (brush.style() == BS_SOLID) {
        uint32_t const v = value_of(brush.color());
        int const first = to_target_x(x0), end = to_target_x(x1);
        if (m_layout->bpp() == 32) {
            for (int x = first; x < end; ++x)
                std::memcpy(r + size_t(x) * 4, &v, 4); // little-endian, as put() stores it
        } else if (m_layout->bpp() == 24) {
            // 24-bit values are written as three bytes, low byte first, which matches
            // PixelLayout::put.
            uint8_t const b0 = uint8_t(v), b1 = uint8_t(v >> 8), b2 = uint8_t(v >> 16);
            for (uint8_t* p = r + size_t(first) * 3; p < r + size_t(end) * 3; p += 3) {
                p[0] = b0;
                p[1] = b1;
                p[2] = b2;
            }
        } else {
            for (int x = first; x < end; ++x)
                m_layout->put(r, x, v);
        }
        return;
    }
    // Patterned brushes are evaluated at context x, so the hatch lines up with the brush origin,
    // and the value is stored at target x.
    for (int x = x0; x < x1; ++x)
        if (auto const v = brush_value(brush, x, y)) m_layout->put(r, to_target_x(x), *v);
}

void Painter::fill_rect(Rect const& rect, Brush const& brush) const
{
    for (Rect const& clip : m_rects) {
        // A rectangle that misses the clip intersects to all zero, so its row loop does not run.
        Rect const r = rect.intersect(clip);
        for (int y = r.top; y < r.bottom; ++y)
            fill_span(r, y, r.left, r.right, brush);
    }
}

bool Painter::is_drawable(int x, int y) const
{
    Point const p { x, y };
    return std::any_of(m_rects.begin(), m_rects.end(), [&](Rect const& r) { return r.contains(p); });
}

void Painter::put(int x, int y, COLORREF color) const
{
    if (is_drawable(x, y)) m_layout->put(row(y), to_target_x(x), value_of(color));
}

void Painter::blend(int x, int y, COLORREF color, unsigned coverage) const
{
    if (coverage == 0 || !is_drawable(x, y)) return;
    uint8_t* r = row(y);
    int const tx = to_target_x(x);
    if (coverage >= 255) {
        m_layout->put(r, tx, value_of(color));
        return;
    }
    // Partial coverage reads the pixel back as a colour and mixes each channel with rounding:
    // coverage 128, under 0 and colour 255 give (32640 + 127) / 255 = 128.
    COLORREF const under = m_layout->to_color(m_layout->get(r, tx));
    auto mix
        = [&](uint8_t a, uint8_t b) { return uint8_t((a * (255 - coverage) + b * coverage + 127) / 255); };
    COLORREF const out = rgb(mix(red_of(under), red_of(color)), mix(green_of(under), green_of(color)),
        mix(blue_of(under), blue_of(color)));
    m_layout->put(r, tx, value_of(out));
}

} // namespace platform::gdi::detail
