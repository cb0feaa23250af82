#pragma once

#include "platform/gdi/records.h"

#include <cstdint>

// The bitmap records that the raster library keeps in memory and writes to BMP files verbatim,
// taken from the drawing layer, under the names the raster code uses.
namespace kx_dib {

using platform::gdi::BITMAPCOREHEADER;
using platform::gdi::BITMAPFILEHEADER;
using platform::gdi::BITMAPINFOHEADER;
using platform::gdi::COLORREF;
using platform::gdi::RGBQUAD;
using platform::gdi::RGBTRIPLE;

constexpr COLORREF make_colorref(uint8_t r, uint8_t g, uint8_t b)
{
    return platform::gdi::rgb(r, g, b);
}
constexpr uint8_t colorref_red(COLORREF c)
{
    return platform::gdi::red_of(c);
}
constexpr uint8_t colorref_green(COLORREF c)
{
    return platform::gdi::green_of(c);
}
constexpr uint8_t colorref_blue(COLORREF c)
{
    return platform::gdi::blue_of(c);
}

constexpr uint32_t kBI_RGB = platform::gdi::BI_RGB;
constexpr uint32_t kBI_RLE8 = platform::gdi::BI_RLE8;
constexpr uint32_t kBI_RLE4 = platform::gdi::BI_RLE4;
constexpr uint32_t kBI_BITFIELDS = platform::gdi::BI_BITFIELDS;

// "BM" read as a little-endian 16-bit value.
constexpr uint16_t kBitmapMagic = platform::gdi::kBitmapFileType;

} // namespace kx_dib
