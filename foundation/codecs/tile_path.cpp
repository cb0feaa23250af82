/*
 * Builds a tile's file path from its level, column, row and storage mode, and splits each 16-bit
 * coordinate into four hex digits interleaved column first.
 */
#include "foundation/codecs/tile_path.h"

#include "foundation/codecs/tile_decoder.h"

#include <cstdio>

std::string TilePath(std::uint32_t level, std::uint16_t x, std::uint16_t y, std::uint32_t storage_mode)
{
    char text[40];
    int const n = std::snprintf(text, sizeof text, "%u/%X%X/%X%X/%X%X/%X%X.%s", level, x >> 12, y >> 12,
        (x >> 8) & 15, (y >> 8) & 15, (x >> 4) & 15, (y >> 4) & 15, x & 15, y & 15,
        storage_mode == TileDecoder::kJpegFileMode ? "jpg" : "IM");
    // The longest path, with a ten-digit level, is 26 characters, so `n` is the written length; a
    // negative `n` gives an empty string.
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}
