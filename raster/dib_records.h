#pragma once

#include <cstdint>

// Byte layouts of the bitmap records that the raster library keeps in memory and writes to
// BMP files verbatim: little-endian, packed, sizes pinned. The drawing layer owns the same
// records for device work; these stay private to the raster library until it switches over.
namespace kx_dib {

#pragma pack(push, 1)

struct BITMAPFILEHEADER {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

// The OS/2 core header of old BMP files.
struct BITMAPCOREHEADER {
    uint32_t bcSize;
    uint16_t bcWidth;
    uint16_t bcHeight;
    uint16_t bcPlanes;
    uint16_t bcBitCount;
};

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct RGBTRIPLE {
    uint8_t rgbtBlue;
    uint8_t rgbtGreen;
    uint8_t rgbtRed;
};

#pragma pack(pop)

static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(BITMAPCOREHEADER) == 12);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(RGBTRIPLE) == 3);

// A packed colour value: 0x00BBGGRR.
using COLORREF = uint32_t;

constexpr COLORREF make_colorref(uint8_t r, uint8_t g, uint8_t b)
{
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}
constexpr uint8_t colorref_red(COLORREF c)
{
    return uint8_t(c & 0xFF);
}
constexpr uint8_t colorref_green(COLORREF c)
{
    return uint8_t((c >> 8) & 0xFF);
}
constexpr uint8_t colorref_blue(COLORREF c)
{
    return uint8_t((c >> 16) & 0xFF);
}

constexpr uint32_t kBI_RGB = 0;
constexpr uint32_t kBI_RLE8 = 1;
constexpr uint32_t kBI_RLE4 = 2;
constexpr uint32_t kBI_BITFIELDS = 3;

// "BM" read as a little-endian 16-bit value.
constexpr uint16_t kBitmapMagic = 0x4D42;

} // namespace kx_dib
