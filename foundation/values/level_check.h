#pragma once

#include <cstdint>
#include <span>
#include <string>

// Why one level of a tiled image, as its header or info file gives it, cannot be drawn: a
// width or height of 0 ("level 2 of 0 x 0 pixels, empty"), or a tile grid too small to cover
// it ("level 3 of 1000 x 700 pixels in 2 x 2 tiles of 128 pixels, which do not cover it").
// Empty for a level that can be drawn. Readers of headers (the viewer's header loader, the
// loader library's image reader) refuse a header with such a level, under the same words.
std::string level_refusal(std::uint32_t level, std::uint32_t width, std::uint32_t height,
    std::uint32_t columns, std::uint32_t rows, std::uint32_t tile_width, std::uint32_t tile_height);

// The most the viewer draws: tiles of up to 4096 pixels a side, up to 64 levels, grids of up
// to 65535 tiles a side.
inline constexpr std::uint32_t kMaxDrawnTileSide = 4096;
inline constexpr std::uint32_t kMaxDrawnLevels = 64;
inline constexpr std::uint32_t kMaxDrawnGridSide = 0xFFFF;

// One level as a header gives it.
struct LevelGeometry {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t columns;
    std::uint32_t rows;
};

// Why a tiled image of `level_count` levels (`levels` holds the ones read, coarsest first) in
// tiles of `tile_width` x `tile_height` cannot be drawn: "tile size 0", "tile size 4097 above
// 4096", "65 levels above 64", "3 levels with 2 level records", a grid above 65535 tiles, or the
// first level that level_refusal refuses. Empty for an image that can be drawn. Every reader
// that hands a header on (the viewer, the copy jobs) refuses under these words.
std::string pyramid_refusal(std::uint32_t tile_width, std::uint32_t tile_height, std::uint32_t level_count,
    std::span<LevelGeometry const> levels);
