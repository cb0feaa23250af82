#pragma once

#include <cstdint>

// The bitmap records in their platform byte layouts. They are written to and read from files
// and memory blocks byte for byte (little-endian), so their sizes are pinned.
namespace platform::gdi {

using COLORREF = uint32_t; // 0x00BBGGRR

constexpr COLORREF rgb(uint8_t red, uint8_t green, uint8_t blue)
{
    return COLORREF(red) | (COLORREF(green) << 8) | (COLORREF(blue) << 16);
}
constexpr uint8_t red_of(COLORREF c)
{
    return uint8_t(c & 0xFF);
}
constexpr uint8_t green_of(COLORREF c)
{
    return uint8_t((c >> 8) & 0xFF);
}
constexpr uint8_t blue_of(COLORREF c)
{
    return uint8_t((c >> 16) & 0xFF);
}
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Compressions of a bitmap header.
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;

// "BM", the file type of a bitmap file.
constexpr uint16_t kBitmapFileType = 0x4D42;

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};
#pragma pack(pop)

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight; // negative: rows run top to bottom
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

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

    friend constexpr bool operator==(RGBQUAD const&, RGBQUAD const&) = default;
};

struct RGBTRIPLE {
    uint8_t rgbtBlue;
    uint8_t rgbtGreen;
    uint8_t rgbtRed;
};

static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(BITMAPCOREHEADER) == 12);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(RGBTRIPLE) == 3);

constexpr RGBQUAD rgbquad(uint8_t red, uint8_t green, uint8_t blue)
{
    return RGBQUAD { blue, green, red, 0 };
}
constexpr COLORREF to_colorref(RGBQUAD q)
{
    return rgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

} // namespace platform::gdi
