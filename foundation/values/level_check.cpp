/*
 * Turns the geometry of a tiled image's levels into a refusal text, or an empty string when the
 * image can be drawn. pyramid_refusal checks the tile sides, the level count, the number of level
 * records and each level's grid bound, in that order. It then hands each level to level_refusal,
 * which checks that the level has pixels and that its grid covers them. Only the first refusal
 * found is returned, so a caller sees one reason.
 */
#include "foundation/values/level_check.h"

std::string level_refusal(std::uint32_t level, std::uint32_t width, std::uint32_t height,
    std::uint32_t columns, std::uint32_t rows, std::uint32_t tile_width, std::uint32_t tile_height)
{
    using std::to_string;
    std::string const named
        = "level " + to_string(level) + " of " + to_string(width) + " x " + to_string(height) + " pixels";
    // A zero side is refused before the cover check, which a 0 x 0 level would always pass.
    if (width == 0 || height == 0) return named + ", empty";
    // In 64 bits: a grid of 65535 tiles of 4096 pixels passes 32 bits.
    if (std::uint64_t { columns } * tile_width < width || std::uint64_t { rows } * tile_height < height)
        return named + " in " + to_string(columns) + " x " + to_string(rows) + " tiles of "
            + (tile_width == tile_height ? to_string(tile_width)
                                         : to_string(tile_width) + " x " + to_string(tile_height))
            + " pixels, which do not cover it";
    return {};
}

std::string pyramid_refusal(std::uint32_t tile_width, std::uint32_t tile_height, std::uint32_t level_count,
    std::span<LevelGeometry const> levels)
{
    using std::to_string;
    // Both sides are checked, width first, so a tile size of 0 x 5000 reads "tile size 0".
    for (std::uint32_t const side : { tile_width, tile_height }) {
        if (side == 0) return "tile size 0";
        if (side > kMaxDrawnTileSide)
            return "tile size " + to_string(side) + " above " + to_string(kMaxDrawnTileSide);
    }
    if (level_count > kMaxDrawnLevels)
        return to_string(level_count) + " levels above " + to_string(kMaxDrawnLevels);
    if (levels.size() != level_count)
        return to_string(level_count) + " levels with " + to_string(levels.size()) + " level records";
    // Levels are named by their place in `levels`, so the first record is level 0.
    for (std::size_t n = 0; n < levels.size(); ++n) {
        LevelGeometry const& l = levels[n];
        if (l.columns > kMaxDrawnGridSide || l.rows > kMaxDrawnGridSide)
            return "level " + to_string(n) + " of " + to_string(l.width) + " x " + to_string(l.height)
                + " pixels in " + to_string(l.columns) + " x " + to_string(l.rows) + " tiles, above "
                + to_string(kMaxDrawnGridSide);
        if (auto refusal
            = level_refusal(std::uint32_t(n), l.width, l.height, l.columns, l.rows, tile_width, tile_height);
            !refusal.empty())
            return refusal;
    }
    return {};
}
