/*
 * Converts between pixel values and COLORREFs for one block of rows. Depths up to 8 go through the
 * colour table. Deeper ones go through three channels (red, green, blue) that set_masks derives
 * once from the masks and that to_color and from_color then read.
 */
#include "platform/gdi/pixel_layout.h"

#include <bit>

namespace platform::gdi::detail {

namespace {

RGBQUAD const kMonoColors[2] = { { 0, 0, 0, 0 }, { 255, 255, 255, 0 } };

} // namespace

PixelLayout::PixelLayout(BitmapInfo const& info, std::byte* bits)
    : m_bits(bits)
    , m_width(info.width())
    , m_height(info.height())
    , m_bpp(info.bits_per_pixel())
    , m_stride(info.stride())
    , m_top_down(info.orientation() == Orientation::TopDown)
    , m_colors(info.colors)
{
    if (m_bpp > 8)
        set_masks(m_bpp == 24 ? std::array<uint32_t, 3> { 0xFF0000, 0xFF00, 0xFF } : info.effective_masks());
}

PixelLayout PixelLayout::mask(int width, int height, std::byte* bits)
{
    PixelLayout layout;
    layout.m_bits = bits;
    layout.m_width = width;
    layout.m_height = height;
    layout.m_bpp = 1;
    layout.m_stride = BitmapInfo::stride_for(width, 1);
    layout.m_top_down = true;
    layout.m_mask = true;
    layout.m_colors = kMonoColors;
    return layout;
}

void PixelLayout::set_masks(std::array<uint32_t, 3> const& masks)
{
    for (int i = 0; i < 3; ++i) {
        Channel& c = m_channels[i];
        c.mask = masks[size_t(i)];
        c.shift = c.mask ? std::countr_zero(c.mask) : 0;
        c.max = c.mask >> c.shift;
        // Mask 0xF800 gives shift 11, max 31 and, since 31 & 32 is 0, bits 5. A split mask such as
        // 0x5 gives bits 0.
        c.bits = (c.max & (c.max + 1)) == 0 ? std::popcount(c.max) : 0;
    }
}

COLORREF PixelLayout::to_color(uint32_t v) const
{
    if (m_bpp <= 8) {
        // An index past the table gives 0 instead of reading out of range.
        if (v >= m_colors.size()) return 0;
        return to_colorref(m_colors[v]);
    }
    uint8_t ch[3];
    for (int i = 0; i < 3; ++i) {
        Channel const& c = m_channels[i];
        ch[i] = expand_channel((v & c.mask) >> c.shift, c.max);
    }
    return rgb(ch[0], ch[1], ch[2]);
}

uint32_t PixelLayout::from_color(COLORREF color) const
{
    uint8_t const in[3] = { red_of(color), green_of(color), blue_of(color) };
    if (m_bpp <= 8) {
        uint32_t best = 0;
        int best_distance = 1 << 30;
        for (size_t i = 0; i < m_colors.size(); ++i) {
            int const dr = int(m_colors[i].rgbRed) - in[0];
            int const dg = int(m_colors[i].rgbGreen) - in[1];
            int const db = int(m_colors[i].rgbBlue) - in[2];
            int const d = dr * dr + dg * dg + db * db;
            // The strict < keeps the first of equal distances, and an exact match ends the search.
            if (d < best_distance) {
                best_distance = d;
                best = uint32_t(i);
                if (d == 0) break;
            }
        }
        return best;
    }
    uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
        Channel const& c = m_channels[i];
        uint32_t field;
        // Contiguous fields of up to 8 bits keep the top bits: 200 in 5 bits is 25, which
        // expand_channel maps back to 205. Other fields scale with rounding.
        if (c.bits > 0 && c.bits <= 8)
            field = uint32_t(in[i]) >> (8 - c.bits);
        else
            field = uint32_t((uint64_t(in[i]) * c.max + 127) / 255);
        v |= (field << c.shift) & c.mask;
    }
    return v;
}

} // namespace platform::gdi::detail
