#pragma once

#include <cstdint>
#include <map>

// What an encoder is told about the image besides its pixels: the bits per pixel of the image's
// palette form (both palette codecs refuse more than 8), whether every pixel has equal blue,
// green and red, and the palette: colour number (blue + 256 x green + 65536 x red) to index,
// iterated in ascending colour order.
struct CodecImageInfo {
    std::uint32_t palette_depth { 24 };
    bool is_gray { false };
    std::map<std::uint32_t, std::uint32_t> palette;

    // Describes 24-bit rows: the gray flag, and when the image has at most 256 colours, its
    // palette with indexes in ascending colour order and the depth 1, 2, 4 or 8 that holds it
    // (24 and no palette otherwise).
    static CodecImageInfo describe(
        std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t const* pixels);

    // The palette encoders write the palette in ascending colour order, so a description is
    // usable by them only when its indexes are those positions (0, 1, 2, ...); other indexes
    // would name other colours.
    bool palette_indexes_are_positions() const
    {
        std::uint32_t position = 0;
        for (auto const& entry : palette)
            if (entry.second != position++) return false;
        return true;
    }
};

// Limits shared by the palette codecs: at most 256 entries, at most 8 bits per index.
inline constexpr std::uint32_t kMaxPaletteEntries = 256;
inline constexpr std::uint32_t kMaxPaletteDepth = 8;

// The colour number of the pixel at `px` (3 bytes: blue, green, red).
inline std::uint32_t colour_number(std::uint8_t const* px)
{
    return px[0] | std::uint32_t { px[1] } << 8 | std::uint32_t { px[2] } << 16;
}
