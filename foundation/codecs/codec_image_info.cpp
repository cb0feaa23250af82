/*
 * Scans every pixel once to clear the gray flag on any unequal bytes and to collect distinct
 * colour numbers in an ordered map. Once the map passes 256 entries, collection stops, the palette
 * is cleared and depth 24 is reported. Otherwise each colour gets its ascending rank as its index.
 */
#include "foundation/codecs/codec_image_info.h"

#include <cstddef>

CodecImageInfo CodecImageInfo::describe(
    std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t const* pixels)
{
    CodecImageInfo info;
    info.is_gray = true;
    bool palette_fits = true;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t const* row = pixels + std::size_t { y } * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t const* px = row + std::size_t { x } * 3;
            if (px[0] != px[1] || px[1] != px[2]) info.is_gray = false;
            if (palette_fits) {
                info.palette.emplace(colour_number(px), 0);
                if (info.palette.size() > 256) palette_fits = false;
            }
        }
    }
    if (!palette_fits) {
        info.palette.clear();
        info.palette_depth = 24;
        return info;
    }
    std::uint32_t index = 0;
    for (auto& entry : info.palette)
        entry.second = index++;
    std::size_t const count = info.palette.size();
    // For example, 5 colours give depth 4, 3 colours give depth 2 and 200 colours give depth 8.
    info.palette_depth = count <= 2 ? 1 : count <= 16 ? (count <= 4 ? 2 : 4) : 8;
    return info;
}
