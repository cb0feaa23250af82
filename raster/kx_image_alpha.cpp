/*
 * Manages the per-pixel alpha plane and the alpha kept in the reserved byte of palette entries.
 * The plane holds one byte per pixel, width bytes per row with no padding and rows bottom-up, so
 * pixel (x, y) sits at y * width + x. Planes come from NewPlane, which checks the memory limit,
 * and are freed with std::free. AlphaStrip folds both kinds of alpha into the colours over the
 * transparent colour and then drops them, while the split functions turn either kind into a
 * separate 8-bit gray image.
 */
#include "raster/kx_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

bool KxImage::AlphaCreate()
{
    if (!m_dib) return false;
    // Only a new plane is filled. An existing plane keeps its values, and the call still answers
    // true.
    if (!m_alpha) {
        m_alpha = NewPlane();
        if (!m_alpha) return false;
        // 255 is the level at which AlphaStrip keeps a pixel's own colour unchanged.
        std::memset(m_alpha, 255, AlphaPixels());
    }
    return true;
}

void KxImage::AlphaDelete()
{
    std::free(m_alpha);
    m_alpha = nullptr;
}

void KxImage::AlphaClear()
{
    if (m_alpha) std::memset(m_alpha, 0, AlphaPixels());
}

void KxImage::AlphaSet(uint8_t level)
{
    if (m_alpha) std::memset(m_alpha, level, AlphaPixels());
}

void KxImage::AlphaSet(int32_t x, int32_t y, uint8_t level)
{
    // A coordinate outside the image, or a missing plane, makes the call do nothing.
    if (m_alpha && IsInside(x, y)) m_alpha[size_t(y) * GetWidth() + size_t(x)] = level;
}

uint8_t KxImage::AlphaGet(int32_t x, int32_t y) const
{
    // Answers 0 both outside the image and when there is no plane.
    if (m_alpha && IsInside(x, y)) return m_alpha[size_t(y) * GetWidth() + size_t(x)];
    return 0;
}

void KxImage::AlphaInvert()
{
    if (!m_alpha) return;
    size_t const n = AlphaPixels();
    for (size_t i = 0; i < n; ++i)
        m_alpha[i] = uint8_t(~m_alpha[i]);
}

bool KxImage::AlphaCopy(KxImage const& from)
{
    // Both images must have the same width and height, so that a single AlphaPixels() copy matches
    // the plane byte for byte.
    if (!from.m_alpha || !m_dib || from.GetWidth() != GetWidth() || from.GetHeight() != GetHeight())
        return false;
    if (!m_alpha) {
        m_alpha = NewPlane();
        if (!m_alpha) return false;
    }
    std::memcpy(m_alpha, from.m_alpha, AlphaPixels());
    // alpha_max travels with the plane, so that AlphaStrip scales the copied levels as the source
    // did.
    m_info.alpha_max = from.m_info.alpha_max;
    return true;
}

bool KxImage::AlphaSet(KxImage const& from)
{
    if (!m_dib || !from.IsGrayScale() || from.GetBpp() != 8 || from.GetWidth() != GetWidth()
        || from.GetHeight() != GetHeight())
        return false;
    if (!m_alpha) {
        m_alpha = NewPlane();
        if (!m_alpha) return false;
    }
    uint32_t const w = GetWidth();
    for (uint32_t y = 0; y < GetHeight(); ++y)
        std::memcpy(m_alpha + size_t(y) * w, from.PixelRow(y), w);
    return true;
}

void KxImage::AlphaStrip()
{
    if (!m_dib) return;
    // GetPalette is null at 24 bits, so palette alpha counts only for indexed images.
    bool const palette_alpha = m_info.alpha_palette_enabled && GetPalette();
    if (!m_alpha && !palette_alpha) return;
    RGBQUAD const background = m_info.trans_color;
    auto blend = [&](RGBQUAD c, unsigned a) {
        // Example: red 200 over a background red of 0 with a = 128 gives (200*128 + 0*127) / 255 =
        // 100. With a = 255 the result stays 200, and with a = 0 it becomes the background.
        c.rgbRed = uint8_t((c.rgbRed * a + background.rgbRed * (255 - a)) / 255);
        c.rgbGreen = uint8_t((c.rgbGreen * a + background.rgbGreen * (255 - a)) / 255);
        c.rgbBlue = uint8_t((c.rgbBlue * a + background.rgbBlue * (255 - a)) / 255);
        c.rgbReserved = 0;
        return c;
    };
    unsigned const max = m_info.alpha_max;
    if (!m_alpha) {
        // Palette alpha only: blend the palette entries themselves.
        RGBQUAD* palette = GetPalette();
        for (uint32_t i = 0; i < GetNumColors(); ++i)
            palette[i] = blend(palette[i], palette[i].rgbReserved * max / 255);
        m_info.alpha_palette_enabled = false;
        InvalidateNearestCache();
        return;
    }
    int32_t const w = m_header.biWidth;
    int32_t const h = m_header.biHeight;
    if (GetBpp() == 24) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                // The plane level is scaled by alpha_max. For example, with alpha_max 128 a level
                // of 255 gives a = 128.
                unsigned const a = AlphaGet(x, y) * max / 255;
                SetPixelColor(x, y, blend(GetPixelColor(x, y, Alpha::Without), a), Alpha::Without);
            }
        }
    } else {
        // An indexed image cannot hold blended colours, so a 24-bit copy is built and then takes
        // this image's place.
        KxImage result;
        result.CopyInfo(*this);
        // If Create fails, this image is left unchanged, planes included.
        if (!result.Create(GetWidth(), GetHeight(), 24, GetType())) return;
        result.m_header.biXPelsPerMeter = m_header.biXPelsPerMeter;
        result.m_header.biYPelsPerMeter = m_header.biYPelsPerMeter;
        result.WriteHeaderToBlock();
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                RGBQUAD const c = GetPixelColor(x, y, Alpha::Without);
                unsigned a = AlphaGet(x, y) * max / 255;
                // For indexed images with palette alpha, both weights multiply. For example, a =
                // 128 and a reserved byte of 255 keep a = 128.
                if (palette_alpha) a = a * c.rgbReserved / 255;
                result.SetPixelColor(x, y, blend(c, a), Alpha::Without);
            }
        }
        // The selection is handed to the result so that Transfer brings it back together with the
        // new pixels.
        result.m_selection = m_selection;
        m_selection = nullptr;
        if (!Transfer(result)) return;
    }
    AlphaDelete();
    m_info.alpha_palette_enabled = false;
}

bool KxImage::AlphaFlip()
{
    if (!m_alpha) return false;
    uint32_t const w = GetWidth();
    uint32_t const h = GetHeight();
    // Taking h / 2 swaps leaves the middle row of an odd height in place.
    for (uint32_t y = 0; y < h / 2; ++y)
        std::swap_ranges(
            m_alpha + size_t(y) * w, m_alpha + size_t(y) * w + w, m_alpha + size_t(h - 1 - y) * w);
    return true;
}

bool KxImage::AlphaMirror()
{
    if (!m_alpha) return false;
    uint32_t const w = GetWidth();
    for (uint32_t y = 0; y < GetHeight(); ++y)
        std::reverse(m_alpha + size_t(y) * w, m_alpha + size_t(y) * w + w);
    return true;
}

bool KxImage::AlphaSplit(KxImage* out) const
{
    // out must be another image, because Create rebuilds out before this plane is copied into it.
    if (!m_alpha || !out || out == this) return false;
    if (!out->Create(GetWidth(), GetHeight(), 8, GetType())) return false;
    // The gray palette makes each copied alpha level display as that gray value.
    out->SetGrayPalette();
    uint32_t const w = GetWidth();
    for (uint32_t y = 0; y < GetHeight(); ++y)
        std::memcpy(out->PixelRow(y), m_alpha + size_t(y) * w, w);
    return true;
}

bool KxImage::AlphaPaletteSplit(KxImage* out) const
{
    if (!GetPalette() || !out || out == this) return false;
    if (!out->Create(GetWidth(), GetHeight(), 8, GetType())) return false;
    out->SetGrayPalette();
    int32_t const w = m_header.biWidth;
    for (int32_t y = 0; y < m_header.biHeight; ++y) {
        uint8_t* row = out->PixelRow(uint32_t(y));
        for (int32_t x = 0; x < w; ++x)
            row[x] = GetPaletteColor(GetPixelIndex(x, y)).rgbReserved;
    }
    return true;
}

void KxImage::AlphaPaletteClear()
{
    RGBQUAD* palette = GetPalette();
    if (!palette) return;
    for (uint32_t i = 0; i < GetNumColors(); ++i)
        palette[i].rgbReserved = 0;
}

bool KxImage::AlphaPaletteIsValid() const
{
    RGBQUAD* palette = GetPalette();
    if (!palette) return false;
    for (uint32_t i = 0; i < GetNumColors(); ++i) {
        // Any non-zero reserved byte counts as palette alpha.
        if (palette[i].rgbReserved != 0) return true;
    }
    return false;
}
