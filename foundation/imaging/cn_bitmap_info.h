#pragma once

#include "platform/gdi/bitmap_info.h"
#include "platform/gdi/records.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The owner of one bitmap-information block: a 40-byte bitmap header, then three 32-bit colour
// masks when the compression is bit fields, then the colour table of biClrUsed entries. The
// stored height is positive (CnImg negates it only while it makes a top-down section). One
// thread at a time.
class CnBitmapInfo {
public:
    CnBitmapInfo() = default;
    ~CnBitmapInfo() = default;
    CnBitmapInfo(CnBitmapInfo const&) = delete;
    CnBitmapInfo& operator=(CnBitmapInfo const&) = delete;

    // Builds the block for width x height at `bits` per pixel: 1, 2, 4, 8, 16, 24 or 32, or 15
    // (stored as 16 with 5-5-5 masks). 16 bits default to 5-6-5 masks and 32 bits to
    // 0xFF0000/0xFF00/0xFF bit fields; another `compression` than -1 replaces the default.
    // `colors` of -1 means 2^bits for depths up to 8, else none. The colour table is zeroed.
    // False (the block cleared) for a width or height below 1 or another depth.
    bool setup(int32_t width, int32_t height, int32_t bits, int32_t compression = -1, int32_t colors = -1);
    void clear();

    bool is_empty() const { return !m_block; }
    platform::gdi::BITMAPINFOHEADER* header();
    platform::gdi::BITMAPINFOHEADER const* header() const;
    // The whole block (header_size() bytes); nullptr when empty.
    std::byte const* data() const { return m_block.get(); }
    // 40, plus 12 with bit fields, plus 4 per colour; 0 when empty.
    size_t header_size() const;
    // The colour table; nullptr when there are no colours.
    platform::gdi::RGBQUAD* colors();
    platform::gdi::RGBQUAD const* colors() const;
    int32_t color_count() const;
    // The three masks; nullptr without bit fields.
    uint32_t const* masks() const;
    // True for a depth of at most 8 whose every colour has equal red, green and blue (also with no
    // colour table); false for deeper images and an empty block.
    bool is_gray() const;
    // Bytes per row: ((width x bits + 7) / 8 + 3) / 4 x 4; 0 when empty.
    int32_t stride() const;
    // stride() x height; 0 when empty.
    uint32_t image_size() const;
    // True when the block describes exactly width x height at `bits` per pixel.
    bool check_size(int32_t width, int32_t height, int32_t bits) const;
    // The block as the drawing layer's record (with the height negated for `top_down`).
    platform::gdi::BitmapInfo to_platform(platform::gdi::Orientation orientation) const;

private:
    std::unique_ptr<std::byte[]> m_block;
    size_t m_size { 0 };
};
