#pragma once

#include "platform/gdi/bitmap_info.h"
#include "platform/gdi/records.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Internal to the drawing layer: how pixel values are found in a block of rows and turned into
// colours and back. A value is what a pixel stores: a colour-table index for depths up to 8,
// the packed word (masks applied) above.
namespace platform::gdi::detail {

struct Channel {
    uint32_t mask { 0 };
    int shift { 0 };
    uint32_t max { 0 }; // mask >> shift
    int bits { 0 }; // width of the field when contiguous, else 0
};

class PixelLayout {
public:
    // Describes `bits` laid out as `info` says. Requires: info.is_section_format() and bits
    // holding at least info.pixel_bytes().
    PixelLayout(BitmapInfo const& info, std::byte* bits);
    // A monochrome device bitmap: 1 bit per pixel, 0 black, 1 white, rows top-down.
    static PixelLayout mask(int width, int height, std::byte* bits);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int bpp() const { return m_bpp; }
    size_t stride() const { return m_stride; }
    bool is_indexed() const { return m_bpp <= 8; }
    bool is_mask() const { return m_mask; }

    // Row y counted from the top.
    uint8_t* row(int y) const
    {
        size_t const stored = m_top_down ? size_t(y) : size_t(m_height - 1 - y);
        return reinterpret_cast<uint8_t*>(m_bits) + stored * m_stride;
    }

    uint32_t get(uint8_t const* row, int x) const
    {
        switch (m_bpp) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4:
            return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        case 8:
            return row[x];
        case 16:
            return uint32_t(row[2 * x]) | (uint32_t(row[2 * x + 1]) << 8);
        case 24:
            return uint32_t(row[3 * x]) | (uint32_t(row[3 * x + 1]) << 8) | (uint32_t(row[3 * x + 2]) << 16);
        default:
            return uint32_t(row[4 * x]) | (uint32_t(row[4 * x + 1]) << 8) | (uint32_t(row[4 * x + 2]) << 16)
                | (uint32_t(row[4 * x + 3]) << 24);
        }
    }

    void put(uint8_t* row, int x, uint32_t v) const
    {
        switch (m_bpp) {
        case 1: {
            uint8_t const bit = uint8_t(0x80 >> (x & 7));
            row[x >> 3] = (v & 1) ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
            break;
        }
        case 4:
            if (x & 1)
                row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F));
            else
                row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
            break;
        case 8:
            row[x] = uint8_t(v);
            break;
        case 16:
            row[2 * x] = uint8_t(v);
            row[2 * x + 1] = uint8_t(v >> 8);
            break;
        case 24:
            row[3 * x] = uint8_t(v);
            row[3 * x + 1] = uint8_t(v >> 8);
            row[3 * x + 2] = uint8_t(v >> 16);
            break;
        default:
            row[4 * x] = uint8_t(v);
            row[4 * x + 1] = uint8_t(v >> 8);
            row[4 * x + 2] = uint8_t(v >> 16);
            row[4 * x + 3] = uint8_t(v >> 24);
            break;
        }
    }

    COLORREF to_color(uint32_t v) const;
    // The value that shows `c`: the nearest colour-table entry (the first of equals) for indexed
    // layouts, the channels cut to their fields otherwise.
    uint32_t from_color(COLORREF c) const;
    // The bits a value occupies (all ones for the depth).
    uint32_t value_mask() const { return m_bpp >= 32 ? 0xFFFFFFFFu : ((1u << m_bpp) - 1); }

    std::span<RGBQUAD const> colors() const { return m_colors; }
    std::array<uint32_t, 3> masks() const
    {
        return { m_channels[0].mask, m_channels[1].mask, m_channels[2].mask };
    }
    // The same layout over only the first `rows` rows of the block.
    PixelLayout with_rows(int rows) const
    {
        PixelLayout copy = *this;
        copy.m_height = rows;
        return copy;
    }

private:
    PixelLayout() = default;
    void set_masks(std::array<uint32_t, 3> const& masks);

    std::byte* m_bits { nullptr };
    int m_width { 0 };
    int m_height { 0 };
    int m_bpp { 0 };
    size_t m_stride { 0 };
    bool m_top_down { false };
    bool m_mask { false };
    Channel m_channels[3] {};
    std::span<RGBQUAD const> m_colors;
};

// Expands an n-bit field value to 8 bits: floor(v x 255 / max).
inline uint8_t expand_channel(uint32_t v, uint32_t max)
{
    return max == 0 ? 0 : uint8_t(uint64_t(v) * 255 / max);
}

} // namespace platform::gdi::detail
