#include "foundation/values/level_check.h"

std::string level_refusal(std::uint32_t level, std::uint32_t width, std::uint32_t height,
    std::uint32_t columns, std::uint32_t rows, std::uint32_t tile_width, std::uint32_t tile_height)
{
    using std::to_string;
    std::string const named
        = "level " + to_string(level) + " of " + to_string(width) + " x " + to_string(height) + " pixels";
    if (width == 0 || height == 0) return named + ", empty";
    // In 64 bits: a grid of 65535 tiles of 4096 pixels passes 32 bits.
    if (std::uint64_t { columns } * tile_width < width || std::uint64_t { rows } * tile_height < height)
        return named + " in " + to_string(columns) + " x " + to_string(rows) + " tiles of "
            + (tile_width == tile_height ? to_string(tile_width)
                                         : to_string(tile_width) + " x " + to_string(tile_height))
            + " pixels, which do not cover it";
    return {};
}
