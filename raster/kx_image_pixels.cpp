/*
 * Handles the palette and pixels of a KxImage held as one DIB block: a BITMAPINFOHEADER, then
 * biClrUsed RGBQUAD entries, then rows stored bottom first. Indexed pixels are read and written
 * through GetPixelIndex and SetPixelIndex at 1, 4 or 8 bits, while the colour-level calls go
 * through the palette and GetNearestIndex. GetNearestIndex keeps a one-colour cache in m_info, and
 * the palette writes here call InvalidateNearestCache. Further down, line drawing clips pixel by
 * pixel, Bitfield2RGB expands masked 16- or 32-bit data into 24-bit rows, and a separate
 * one-byte-per-pixel selection plane is created, read, bounded and freed.
 */
#include "raster/kx_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using RGBQUAD = KxImage::RGBQUAD;

namespace {

// Builds an RGBQUAD, whose fields run blue, green, red, reserved; alpha goes into the reserved
// byte.
RGBQUAD quad(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0)
{
    return RGBQUAD { b, g, r, a };
}

// The 16 colours every standard palette starts with.
constexpr uint8_t kStd16[16][3] = {
    { 0, 0, 0 },
    { 128, 0, 0 },
    { 0, 128, 0 },
    { 128, 128, 0 },
    { 0, 0, 128 },
    { 128, 0, 128 },
    { 0, 128, 128 },
    { 192, 192, 192 },
    { 128, 128, 128 },
    { 255, 0, 0 },
    { 0, 255, 0 },
    { 255, 255, 0 },
    { 0, 0, 255 },
    { 255, 0, 255 },
    { 0, 255, 255 },
    { 255, 255, 255 },
};

} // namespace

// The palette starts right after the header inside m_dib. A truecolour image (biClrUsed 0) has
// none, and the palette calls below then do nothing or return a default.
RGBQUAD* KxImage::GetPalette() const
{
    if (!m_dib || m_header.biClrUsed == 0) return nullptr;
    return reinterpret_cast<RGBQUAD*>(m_dib + sizeof(BITMAPINFOHEADER));
}

RGBQUAD KxImage::GetPaletteColor(uint8_t index) const
{
    RGBQUAD* palette = GetPalette();
    // An index past the palette, or a missing palette, yields an all-zero entry.
    if (!palette || index >= m_header.biClrUsed) return RGBQUAD {};
    return palette[index];
}

bool KxImage::GetPaletteColor(uint8_t index, uint8_t* r, uint8_t* g, uint8_t* b) const
{
    RGBQUAD* palette = GetPalette();
    if (!palette || index >= m_header.biClrUsed || !r || !g || !b) return false;
    *r = palette[index].rgbRed;
    *g = palette[index].rgbGreen;
    *b = palette[index].rgbBlue;
    return true;
}

void KxImage::SetPaletteColor(uint8_t index, uint8_t r, uint8_t g, uint8_t b, uint8_t alpha)
{
    SetPaletteColor(index, quad(r, g, b, alpha));
}

// Indices past biClrUsed are ignored, for example index 20 on a 16-colour palette.
void KxImage::SetPaletteColor(uint8_t index, RGBQUAD color)
{
    RGBQUAD* palette = GetPalette();
    if (!palette || index >= m_header.biClrUsed) return;
    palette[index] = color;
    InvalidateNearestCache();
}

void KxImage::SetPaletteColor(uint8_t index, COLORREF color)
{
    SetPaletteColor(
        index, kx_dib::colorref_red(color), kx_dib::colorref_green(color), kx_dib::colorref_blue(color), 0);
}

// Copies at most biClrUsed entries; each caller array must hold count entries.
void KxImage::SetPalette(uint32_t count, uint8_t const* red, uint8_t const* green, uint8_t const* blue)
{
    RGBQUAD* palette = GetPalette();
    if (!palette || !red || !green || !blue) return;
    count = std::min(count, m_header.biClrUsed);
    for (uint32_t i = 0; i < count; ++i)
        palette[i] = quad(red[i], green[i], blue[i]);
    InvalidateNearestCache();
}

void KxImage::SetPalette(rgb_color const* colors, uint32_t count)
{
    RGBQUAD* palette = GetPalette();
    if (!palette || !colors) return;
    count = std::min(count, m_header.biClrUsed);
    for (uint32_t i = 0; i < count; ++i)
        palette[i] = quad(colors[i].r, colors[i].g, colors[i].b);
    InvalidateNearestCache();
}

void KxImage::SetPalette(RGBQUAD const* source, uint32_t count)
{
    RGBQUAD* palette = GetPalette();
    if (!palette || !source) return;
    count = std::min(count, m_header.biClrUsed);
    std::memcpy(palette, source, size_t(count) * sizeof(RGBQUAD));
    InvalidateNearestCache();
}

// Spreads the palette over 0 to 255 in whole steps: 256 entries step by 1, 16 entries by 17
// (ending at 255), and 2 entries by 255. A palette of fewer than two entries is left alone.
void KxImage::SetGrayPalette()
{
    RGBQUAD* palette = GetPalette();
    uint32_t const colors = m_header.biClrUsed;
    if (!palette || colors < 2) return;
    uint32_t const step = 255 / (colors - 1);
    for (uint32_t i = 0; i < colors; ++i) {
        uint8_t const v = uint8_t(i * step);
        palette[i] = quad(v, v, v);
    }
    InvalidateNearestCache();
}

// Fills only 16- or 256-entry palettes. For 256, the 16 base colours are followed by 216 cube
// colours stepping by 51 (0 to 255) and 24 grays from 8 to 238, making 16 + 216 + 24 = 256
// entries.
void KxImage::SetStdPalette()
{
    RGBQUAD* palette = GetPalette();
    uint32_t const colors = m_header.biClrUsed;
    if (!palette || (colors != 16 && colors != 256)) return;
    for (uint32_t i = 0; i < 16; ++i)
        palette[i] = quad(kStd16[i][0], kStd16[i][1], kStd16[i][2]);
    if (colors == 256) {
        // A 6 x 6 x 6 colour cube, then a ramp of 24 grays.
        uint32_t i = 16;
        for (uint32_t r = 0; r < 6; ++r)
            for (uint32_t g = 0; g < 6; ++g)
                for (uint32_t b = 0; b < 6; ++b)
                    palette[i++] = quad(uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51));
        for (uint32_t k = 0; k < 24; ++k) {
            uint8_t const v = uint8_t(8 + k * 10);
            palette[i++] = quad(v, v, v);
        }
    }
    InvalidateNearestCache();
}

// Mixes each entry toward color by percent, clamped to 0..100, rounding down: red 200 at 25
// percent over an entry of 100 gives (5000 + 7500) / 100 = 125.
void KxImage::BlendPalette(COLORREF color, int32_t percent)
{
    RGBQUAD* palette = GetPalette();
    if (!palette) return;
    percent = std::clamp(percent, 0, 100);
    int const r = kx_dib::colorref_red(color);
    int const g = kx_dib::colorref_green(color);
    int const b = kx_dib::colorref_blue(color);
    for (uint32_t i = 0; i < m_header.biClrUsed; ++i) {
        RGBQUAD& e = palette[i];
        e.rgbRed = uint8_t((r * percent + e.rgbRed * (100 - percent)) / 100);
        e.rgbGreen = uint8_t((g * percent + e.rgbGreen * (100 - percent)) / 100);
        e.rgbBlue = uint8_t((b * percent + e.rgbBlue * (100 - percent)) / 100);
    }
    InvalidateNearestCache();
}

// True only for a 2- or 256-entry palette whose entry i is exactly (i, i, i); a 256-entry palette
// from SetGrayPalette passes.
bool KxImage::IsGrayScale() const
{
    RGBQUAD* palette = GetPalette();
    uint32_t const colors = m_header.biClrUsed;
    if (!palette || (colors != 256 && colors != 2)) return false;
    for (uint32_t i = 0; i < colors; ++i) {
        if (palette[i].rgbRed != i || palette[i].rgbGreen != i || palette[i].rgbBlue != i) return false;
    }
    return true;
}

// Swaps two palette entries, then every pixel holding either index, so the picture looks the same
// while the two indices trade places. Equal or out-of-range indices do nothing.
void KxImage::SwapIndex(uint8_t a, uint8_t b)
{
    RGBQUAD* palette = GetPalette();
    if (!palette || a >= m_header.biClrUsed || b >= m_header.biClrUsed || a == b) return;
    std::swap(palette[a], palette[b]);
    int32_t const w = m_header.biWidth;
    int32_t const h = m_header.biHeight;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t const i = GetPixelIndex(x, y);
            if (i == a)
                SetPixelIndex(x, y, b);
            else if (i == b)
                SetPixelIndex(x, y, a);
        }
    }
    InvalidateNearestCache();
}

// Returns the palette entry closest by squared RGB distance, the earlier entry on ties. The start
// value 200000 lies above the largest possible distance 3 * 255 * 255 = 195075, so a non-empty
// palette always yields a real entry, and an exact match stops the search. The result is cached
// for a repeat of the same colour, with alpha ignored.
uint8_t KxImage::GetNearestIndex(RGBQUAD color)
{
    RGBQUAD* palette = GetPalette();
    if (!palette) return 0;
    if (m_info.last_color_valid && m_info.last_color.rgbRed == color.rgbRed
        && m_info.last_color.rgbGreen == color.rgbGreen && m_info.last_color.rgbBlue == color.rgbBlue)
        return m_info.last_color_index;
    long best_distance = 200000;
    uint8_t best = 0;
    for (uint32_t i = 0; i < m_header.biClrUsed; ++i) {
        long const dr = long(palette[i].rgbRed) - color.rgbRed;
        long const dg = long(palette[i].rgbGreen) - color.rgbGreen;
        long const db = long(palette[i].rgbBlue) - color.rgbBlue;
        long const distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best_distance = distance;
            best = uint8_t(i);
            if (distance == 0) break;
        }
    }
    m_info.last_color = color;
    m_info.last_color_index = best;
    m_info.last_color_valid = true;
    return best;
}

uint8_t KxImage::GetPixelIndex(int32_t x, int32_t y) const
{
    if (!m_dib || m_header.biClrUsed == 0) return 0;
    if (!IsInside(x, y)) {
        // Outside the image, the transparent index is returned when one is set; otherwise the byte
        // that m_info.image points to.
        if (m_info.trans_index >= 0) return uint8_t(m_info.trans_index);
        return *m_info.image;
    }
    uint8_t const* row = PixelRow(uint32_t(y));
    switch (m_header.biBitCount) {
    case 8:
        return row[x];
    // Two pixels per byte, the left one in the high nibble: x = 5 reads the low nibble of byte 2.
    case 4: {
        uint8_t const byte = row[x >> 1];
        return (x & 1) ? (byte & 0x0F) : (byte >> 4);
    }
    // Eight pixels per byte, the leftmost in bit 7: x = 10 reads bit 5 of byte 1.
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    default:
        return 0;
    }
}

RGBQUAD KxImage::GetPixelColor(int32_t x, int32_t y, Alpha alpha) const
{
    RGBQUAD color {};
    if (!m_dib) return color;
    // Outside the image, the transparent colour is returned when a transparent index is set;
    // otherwise pixel (0, 0) stands in.
    if (!IsInside(x, y)) {
        if (m_info.trans_index >= 0) return GetTransColor();
        x = 0;
        y = 0;
    }
    if (m_header.biClrUsed) {
        color = GetPaletteColor(GetPixelIndex(x, y));
    } else {
        // 24-bit pixels are stored blue, green, red.
        uint8_t const* p = PixelRow(uint32_t(y)) + size_t(x) * 3;
        color.rgbBlue = p[0];
        color.rgbGreen = p[1];
        color.rgbRed = p[2];
        color.rgbReserved = 0;
    }
    // Alpha comes from the alpha plane only when it is asked for and the plane exists; otherwise
    // the reserved byte stays 0.
    if (alpha == Alpha::With && m_alpha) color.rgbReserved = AlphaGet(x, y);
    return color;
}

uint8_t KxImage::GetPixelGray(int32_t x, int32_t y) const
{
    RGBQUAD const c = GetPixelColor(x, y, Alpha::Without);
    // The weights 306, 601 and 117 add up to 1024, so the shift divides by their sum: white gives
    // 255, and pure green gives (601 * 255) >> 10 = 149.
    return uint8_t((306 * c.rgbRed + 601 * c.rgbGreen + 117 * c.rgbBlue) >> 10);
}

void KxImage::SetPixelIndex(int32_t x, int32_t y, uint8_t index)
{
    // Ignored on truecolour images and outside the image; bits of index beyond the pixel's width
    // are dropped.
    if (!m_dib || m_header.biClrUsed == 0 || !IsInside(x, y)) return;
    uint8_t* row = PixelRow(uint32_t(y));
    switch (m_header.biBitCount) {
    case 8:
        row[x] = index;
        break;
    case 4: {
        uint8_t& byte = row[x >> 1];
        if (x & 1)
            byte = uint8_t((byte & 0xF0) | (index & 0x0F));
        else
            byte = uint8_t((byte & 0x0F) | ((index & 0x0F) << 4));
        break;
    }
    case 1: {
        uint8_t& byte = row[x >> 3];
        uint8_t const mask = uint8_t(0x80 >> (x & 7));
        byte = (index & 1) ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
        break;
    }
    default:
        break;
    }
}

// On an indexed image the colour is mapped to its nearest palette entry; Alpha::With also stores
// the reserved byte as the pixel's alpha.
void KxImage::SetPixelColor(int32_t x, int32_t y, RGBQUAD color, Alpha alpha)
{
    if (!m_dib || !IsInside(x, y)) return;
    if (m_header.biClrUsed) {
        SetPixelIndex(x, y, GetNearestIndex(color));
    } else {
        uint8_t* p = PixelRow(uint32_t(y)) + size_t(x) * 3;
        p[0] = color.rgbBlue;
        p[1] = color.rgbGreen;
        p[2] = color.rgbRed;
    }
    if (alpha == Alpha::With) AlphaSet(x, y, color.rgbReserved);
}

void KxImage::SetPixelColor(int32_t x, int32_t y, COLORREF color)
{
    SetPixelColor(x, y, RGBtoRGBQUAD(color), Alpha::Without);
}

// Bresenham's line from start to end, both ends included, in 64-bit arithmetic so that differences
// of extreme 32-bit coordinates cannot overflow. Points outside the image are skipped one by one
// rather than clipped, so a line running far off the image still walks every step.
void KxImage::DrawLine(
    int32_t start_x, int32_t start_y, int32_t end_x, int32_t end_y, RGBQUAD color, Alpha alpha)
{
    if (!m_dib) return;
    int64_t x = start_x;
    int64_t y = start_y;
    int64_t const dx = std::abs(int64_t(end_x) - start_x);
    int64_t const dy = -std::abs(int64_t(end_y) - start_y);
    int const sx = start_x < end_x ? 1 : -1;
    int const sy = start_y < end_y ? 1 : -1;
    // The error term mixes dx with the negative dy; each step moves x when e2 >= dy and y when e2
    // <= dx, and both on a diagonal.
    int64_t error = dx + dy;
    for (;;) {
        if (x >= 0 && y >= 0 && x < m_header.biWidth && y < m_header.biHeight)
            SetPixelColor(int32_t(x), int32_t(y), color, alpha);
        if (x == end_x && y == end_y) break;
        int64_t const e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y += sy;
        }
    }
}

void KxImage::DrawLine(int32_t start_x, int32_t start_y, int32_t end_x, int32_t end_y, COLORREF color)
{
    DrawLine(start_x, start_y, end_x, end_y, RGBtoRGBQUAD(color), Alpha::Without);
}

bool KxImage::IsTransparent(int32_t x, int32_t y) const
{
    if (!m_dib) return false;
    // With a transparent index set, an indexed image compares its index and a truecolour one
    // compares RGB against trans_color; otherwise an alpha of 0 inside the image counts as
    // transparent.
    if (m_info.trans_index >= 0) {
        if (m_header.biClrUsed) {
            return GetPixelIndex(x, y) == m_info.trans_index;
        }
        RGBQUAD const c = GetPixelColor(x, y, Alpha::Without);
        RGBQUAD const t = m_info.trans_color;
        return c.rgbRed == t.rgbRed && c.rgbGreen == t.rgbGreen && c.rgbBlue == t.rgbBlue;
    }
    if (m_alpha && IsInside(x, y)) return AlphaGet(x, y) == 0;
    return false;
}

RGBQUAD KxImage::RGBtoRGBQUAD(COLORREF color)
{
    return quad(kx_dib::colorref_red(color), kx_dib::colorref_green(color), kx_dib::colorref_blue(color));
}

KxImage::COLORREF KxImage::RGBQUADtoRGB(RGBQUAD color)
{
    return kx_dib::make_colorref(color.rgbRed, color.rgbGreen, color.rgbBlue);
}

void KxImage::RGBtoBGR(uint8_t* buffer, size_t length)
{
    if (!buffer) return;
    // Swaps the first and third byte of each whole triple; a trailing one or two bytes are left as
    // they are.
    for (size_t i = 0; i + 2 < length; i += 3)
        std::swap(buffer[i], buffer[i + 2]);
}

// qsort-style comparator that orders RGBQUADs by the same luminance as GetPixelGray; the result
// stays within -255..255.
int KxImage::CompareColors(void const* a, void const* b)
{
    auto const* p = static_cast<RGBQUAD const*>(a);
    auto const* q = static_cast<RGBQUAD const*>(b);
    int const ga = (117 * p->rgbBlue + 601 * p->rgbGreen + 306 * p->rgbRed) >> 10;
    int const gb = (117 * q->rgbBlue + 601 * q->rgbGreen + 306 * q->rgbRed) >> 10;
    return ga - gb;
}

namespace {

// Position and width of the lowest run of set bits of `mask`.
struct MaskField {
    unsigned shift { 0 };
    unsigned width { 0 };
};

// Example: 0xF800 gives shift 11 and width 5, while a mask of 0 gives width 0.
MaskField mask_field(uint32_t mask)
{
    MaskField field;
    if (!mask) return field;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++field.shift;
    }
    while (mask & 1u) {
        mask >>= 1;
        ++field.width;
    }
    return field;
}

// Extracts the field and scales it to 8 bits by shifting: a 5-bit 31 becomes 248, and a 10-bit
// 1023 becomes 255. The all-ones mask for width 32 avoids shifting 1u by 32.
uint8_t mask_channel(uint32_t pixel, uint32_t mask, MaskField field)
{
    if (!field.width) return 0;
    uint32_t const value
        = (pixel & mask) >> field.shift & ((field.width >= 32) ? ~0u : ((1u << field.width) - 1));
    if (field.width >= 8) return uint8_t(value >> (field.width - 8));
    return uint8_t(value << (8 - field.width));
}

} // namespace

void KxImage::Bitfield2RGB(
    uint8_t const* source, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask, uint8_t bpp)
{
    // Source rows are padded to 4 bytes, so width 3 at 16 bpp has 6 bytes of pixels and 8 bytes
    // per row. Pixels are read little-endian, the image is recreated as 24-bit when it is not
    // already, and a mask with no set bit gives a zero channel.
    if (!source || !m_dib || (bpp != 16 && bpp != 32)) return;
    uint32_t const w = GetWidth();
    uint32_t const h = GetHeight();
    size_t const source_row = ((size_t(w) * bpp) + 31) / 32 * 4;
    if (GetBpp() != 24 && !Create(w, h, 24, GetType())) return;
    MaskField const r = mask_field(red_mask);
    MaskField const g = mask_field(green_mask);
    MaskField const b = mask_field(blue_mask);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t const* in = source + size_t(y) * source_row;
        uint8_t* out = PixelRow(y);
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t pixel;
            if (bpp == 16)
                pixel = uint32_t(in[0]) | (uint32_t(in[1]) << 8);
            else
                pixel = uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16)
                    | (uint32_t(in[3]) << 24);
            in += bpp / 8;
            out[0] = mask_channel(pixel, blue_mask, b);
            out[1] = mask_channel(pixel, green_mask, g);
            out[2] = mask_channel(pixel, red_mask, r);
            out += 3;
        }
    }
}

// ---- Selection

bool KxImage::SelectionCreate()
{
    // The plane holds one byte per pixel and is zeroed when first created; a later call keeps the
    // existing plane.
    if (!m_dib) return false;
    if (!m_selection) {
        m_selection = NewPlane();
        if (!m_selection) return false;
        std::memset(m_selection, 0, AlphaPixels());
    }
    return true;
}

bool KxImage::SelectionDelete()
{
    std::free(m_selection);
    m_selection = nullptr;
    return true;
}

void KxImage::SelectionSet(int32_t x, int32_t y, uint8_t level)
{
    // Selection rows are GetWidth bytes apart, with no padding.
    if (m_selection && IsInside(x, y)) m_selection[size_t(y) * GetWidth() + size_t(x)] = level;
}

uint8_t KxImage::SelectionGet(int32_t x, int32_t y) const
{
    if (m_selection && IsInside(x, y)) return m_selection[size_t(y) * GetWidth() + size_t(x)];
    return 0;
}

bool KxImage::SelectionGetBox(int32_t* left, int32_t* bottom, int32_t* right, int32_t* top) const
{
    // Scans for nonzero bytes: bottom is the lowest row and top the highest, in buffer row
    // numbers. Null out-pointers are skipped.
    if (!m_selection) return false;
    int32_t const w = m_header.biWidth;
    int32_t const h = m_header.biHeight;
    int32_t l = w, b = h, r = -1, t = -1;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t const* row = m_selection + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            if (row[x]) {
                l = std::min(l, x);
                r = std::max(r, x);
                b = std::min(b, y);
                t = std::max(t, y);
            }
        }
    }
    // r stays -1 only when no byte is set, so an empty selection returns false.
    if (r < 0) return false;
    if (left) *left = l;
    if (bottom) *bottom = b;
    if (right) *right = r;
    if (top) *top = t;
    return true;
}
