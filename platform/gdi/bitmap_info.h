#pragma once

#include "platform/gdi/records.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::gdi {

enum class Orientation { BottomUp, TopDown };

// A bitmap-information record: the 40-byte header, the three colour masks of a bit-field
// layout and the colour table. Describes DIB sections, packed DIBs and foreign pixel blocks.
struct BitmapInfo {
    BITMAPINFOHEADER header {};
    std::array<uint32_t, 3> masks {}; // red, green, blue; used when the compression is BI_BITFIELDS
    std::vector<RGBQUAD> colors;

    // A plain description: BI_RGB (BI_BITFIELDS with 5-6-5 masks for 16 bits), 2^bpp zeroed
    // colours for depths up to 8.
    static BitmapInfo make(int width, int height, int bits_per_pixel, Orientation orientation);

    // Reads a bitmap-information block: a 40-byte or longer header (or a 12-byte core header,
    // whose colour triples become RGBQUADs), then the masks and the colour table. `consumed` gets
    // the block's length, where packed pixels start. nullopt when the block is short, the
    // header sizes or counts are out of range, or the depth and compression do not fit together.
    static std::optional<BitmapInfo> parse(std::span<std::byte const> block, size_t* consumed = nullptr);
    // The block that parse() reads: header, masks when bit fields are used, colours.
    std::vector<std::byte> to_bytes() const;
    // Length of to_bytes().
    size_t block_size() const;

    int32_t width() const { return header.biWidth; }
    // The magnitude of the header's height; INT32_MIN (no positive twin) reads as INT32_MAX.
    int32_t height() const
    {
        int64_t const h = header.biHeight;
        return static_cast<int32_t>(std::min<int64_t>(h < 0 ? -h : h, INT32_MAX));
    }
    Orientation orientation() const
    {
        return header.biHeight < 0 ? Orientation::TopDown : Orientation::BottomUp;
    }
    int bits_per_pixel() const { return header.biBitCount; }
    // Bytes per row, rounded up to a multiple of 4.
    size_t stride() const { return stride_for(header.biWidth, header.biBitCount); }
    // stride() x height(), the bytes of uncompressed pixels.
    uint64_t pixel_bytes() const { return uint64_t(stride()) * uint64_t(height()); }
    // The red, green and blue masks in effect for 16 and 32 bits (the defaults without bit fields).
    std::array<uint32_t, 3> effective_masks() const;
    // True for an uncompressed layout that a DIB section can hold: 1, 4, 8, 16, 24 or 32 bits,
    // BI_RGB or (16 and 32 bits) BI_BITFIELDS, positive width, non-zero height, sizes in range.
    bool is_section_format() const;

    static size_t stride_for(int32_t width, int bits_per_pixel)
    {
        return size_t((uint64_t(width) * uint64_t(bits_per_pixel) + 31) / 32 * 4);
    }
};

// The largest width or height accepted for a bitmap, and the largest pixel block.
constexpr int32_t kMaxBitmapSide = 1 << 16;
constexpr uint64_t kMaxBitmapBytes = uint64_t(1) << 30;

} // namespace platform::gdi
