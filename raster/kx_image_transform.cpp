/*
 * Transforms a KxImage in place: converts it to 8-bit gray, flips it top to bottom, mirrors it
 * left to right, turns it a quarter turn either way, or inverts its colours. GrayScale and the
 * rotations build a new image and Transfer it into place; the other operations edit pixel rows
 * directly. Flip and Mirror also move the alpha plane and the selection mask so they stay aligned
 * with the pixels.
 */
#include "raster/kx_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

bool KxImage::GrayScale()
{
    if (!m_dib) return false;
    // An 8-bit gray image is already in the target form.
    if (GetBpp() == 8 && IsGrayScale()) return true;
    // Every image becomes an 8-bit image whose index is its gray value.
    KxImage result;
    result.CopyInfo(*this);
    if (!result.Create(GetWidth(), GetHeight(), 8, GetType())) {
        SetLastError(result.GetLastError());
        return false;
    }
    result.SetGrayPalette();
    result.m_header.biXPelsPerMeter = m_header.biXPelsPerMeter;
    result.m_header.biYPelsPerMeter = m_header.biYPelsPerMeter;
    result.WriteHeaderToBlock();
    int32_t const w = m_header.biWidth;
    for (int32_t y = 0; y < m_header.biHeight; ++y) {
        uint8_t* row = result.PixelRow(uint32_t(y));
        for (int32_t x = 0; x < w; ++x)
            row[x] = GetPixelGray(x, y);
    }
    if (m_info.trans_index >= 0) {
        RGBQUAD const t = GetTransColor();
        // The transparent colour maps to its gray index with weights that sum to 1024: pure red
        // 255 gives 306*255 >> 10 = 76.
        result.m_info.trans_index = (306 * t.rgbRed + 601 * t.rgbGreen + 117 * t.rgbBlue) >> 10;
    }
    // The gray palette carries no alpha values.
    result.m_info.alpha_palette_enabled = false;
    if (m_info.ghost) return false;
    // Alpha and selection have the same dimensions, so their pointers move to the result
    // unchanged; clearing them here keeps this image from holding them too.
    result.m_alpha = m_alpha;
    result.m_selection = m_selection;
    m_alpha = nullptr;
    m_selection = nullptr;
    return Transfer(result);
}

bool KxImage::Flip()
{
    if (!m_dib) return false;
    uint32_t const h = GetHeight();
    uint32_t const row_bytes = GetEffWidth();
    // Row y swaps with row h-1-y; with an odd height the middle row stays put. GetEffWidth is the
    // padded row length.
    for (uint32_t y = 0; y < h / 2; ++y)
        std::swap_ranges(PixelRow(y), PixelRow(y) + row_bytes, PixelRow(h - 1 - y));
    AlphaFlip();
    if (m_selection) {
        uint32_t const w = GetWidth();
        for (uint32_t y = 0; y < h / 2; ++y)
            std::swap_ranges(m_selection + size_t(y) * w, m_selection + size_t(y) * w + w,
                m_selection + size_t(h - 1 - y) * w);
    }
    return true;
}

// Each row is reversed in place: 24-bit rows swap 3-byte pixels, 8-bit rows reverse bytes, and
// packed depths swap pixel by pixel through the index accessors.
bool KxImage::Mirror()
{
    if (!m_dib) return false;
    int32_t const w = m_header.biWidth;
    int32_t const h = m_header.biHeight;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = PixelRow(uint32_t(y));
        switch (GetBpp()) {
        case 24:
            for (int32_t x = 0; x < w / 2; ++x)
                std::swap_ranges(row + size_t(x) * 3, row + size_t(x) * 3 + 3, row + size_t(w - 1 - x) * 3);
            break;
        case 8:
            std::reverse(row, row + w);
            break;
        default:
            for (int32_t x = 0; x < w / 2; ++x) {
                uint8_t const a = GetPixelIndex(x, y);
                SetPixelIndex(x, y, GetPixelIndex(w - 1 - x, y));
                SetPixelIndex(w - 1 - x, y, a);
            }
            break;
        }
    }
    AlphaMirror();
    if (m_selection) {
        for (int32_t y = 0; y < h; ++y)
            std::reverse(m_selection + size_t(y) * w, m_selection + size_t(y) * w + w);
    }
    return true;
}

namespace {

enum class Turn { Left, Right };

}

// Builds an h-by-w image with the palette copied, the dpi axes swapped and an alpha plane when the
// source has one. Each source pixel is written to its turned position, and the result then
// replaces `out` or, when out is null, the image itself.
static bool rotate(KxImage& self, KxImage* out, Turn turn)
{
    if (!self.IsValid()) return false;
    uint32_t const w = self.GetWidth();
    uint32_t const h = self.GetHeight();
    KxImage result;
    result.CopyInfo(self);
    if (!result.Create(h, w, self.GetBpp(), self.GetType())) return false;
    if (self.GetNumColors()) result.SetPalette(self.GetPalette(), self.GetNumColors());
    result.SetXDPI(self.GetYDPI());
    result.SetYDPI(self.GetXDPI());
    if (self.AlphaIsValid()) result.AlphaCreate();
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Counter-clockwise for Left, clockwise for Right, with y counted upwards.
            int32_t nx = turn == Turn::Left ? int32_t(h - 1 - y) : int32_t(y);
            int32_t ny = turn == Turn::Left ? int32_t(x) : int32_t(w - 1 - x);
            if (self.GetNumColors())
                result.SetPixelIndex(nx, ny, self.GetPixelIndex(int32_t(x), int32_t(y)));
            else
                result.SetPixelColor(
                    nx, ny, self.GetPixelColor(int32_t(x), int32_t(y), KxImage::Alpha::Without));
            if (self.AlphaIsValid()) result.AlphaSet(nx, ny, self.AlphaGet(int32_t(x), int32_t(y)));
        }
    }
    if (out) return out->Transfer(result);
    return self.Transfer(result);
}

bool KxImage::RotateLeft(KxImage* out)
{
    return rotate(*this, out, Turn::Left);
}

bool KxImage::RotateRight(KxImage* out)
{
    return rotate(*this, out, Turn::Right);
}

bool KxImage::Negative()
{
    if (!m_dib) return false;
    int32_t left = 0, bottom = 0, right = m_header.biWidth - 1, top = m_header.biHeight - 1;
    // With a selection, only its bounding box changes; an empty selection changes nothing and
    // still succeeds.
    if (m_selection && !SelectionGetBox(&left, &bottom, &right, &top)) return true;
    // Deeper images invert every byte in the box, and the transparent colour as well, so it still
    // matches the same pixels.
    if (GetBpp() > 8) {
        for (int32_t y = bottom; y <= top; ++y) {
            uint8_t* p = PixelRow(uint32_t(y)) + size_t(left) * 3;
            uint8_t* end = PixelRow(uint32_t(y)) + size_t(right + 1) * 3;
            for (; p < end; ++p)
                *p = uint8_t(~*p);
        }
        RGBQUAD& t = m_info.trans_color;
        t.rgbRed = uint8_t(~t.rgbRed);
        t.rgbGreen = uint8_t(~t.rgbGreen);
        t.rgbBlue = uint8_t(~t.rgbBlue);
        return true;
    }
    // A colour palette image inverts its palette entries, which affects the whole image whatever
    // the selection.
    if (!IsGrayScale()) {
        RGBQUAD* palette = GetPalette();
        for (uint32_t i = 0; i < GetNumColors(); ++i) {
            palette[i].rgbRed = uint8_t(~palette[i].rgbRed);
            palette[i].rgbGreen = uint8_t(~palette[i].rgbGreen);
            palette[i].rgbBlue = uint8_t(~palette[i].rgbBlue);
        }
        InvalidateNearestCache();
        return true;
    }
    // A gray palette image reverses the index instead: with 256 colours index 10 becomes 245.
    uint8_t const last = uint8_t(GetNumColors() - 1);
    for (int32_t y = bottom; y <= top; ++y)
        for (int32_t x = left; x <= right; ++x)
            SetPixelIndex(x, y, uint8_t(last - GetPixelIndex(x, y)));
    return true;
}
