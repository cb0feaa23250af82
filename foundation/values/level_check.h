#pragma once

#include <cstdint>
#include <string>

// Why one level of a tiled image, as its header or info file gives it, cannot be drawn: a
// width or height of 0 ("level 2 of 0 x 0 pixels, empty"), or a tile grid too small to cover
// it ("level 3 of 1000 x 700 pixels in 2 x 2 tiles of 128 pixels, which do not cover it").
// Empty for a level that can be drawn. Readers of headers (the viewer's header loader, the
// loader library's image reader) refuse a header with such a level, under the same words.
std::string level_refusal(std::uint32_t level, std::uint32_t width, std::uint32_t height,
    std::uint32_t columns, std::uint32_t rows, std::uint32_t tile_width, std::uint32_t tile_height);
