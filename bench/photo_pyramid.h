#pragma once

#include "bench/photo.h"
#include "foundation/strings/cn_string.h"
#include "viewer/image/image_level.h"
#include "viewer/image/pyramid_image.h"

#include <cstdint>
#include <vector>

namespace bench {

// Sets `image` up, on `memory` and `pool`, as a pyramid of the photograph in `tile`-pixel
// meshes, levels halving down to one mesh (5640 x 3172, 2820 x 1586, ... ); its tiles are left
// to the caller. Answers the levels, coarsest first.
inline std::vector<PyramidLevelRecord> open_photo_pyramid(
    CPyramidImage& image, CTileMemory& memory, CTileRequestPool& pool, std::uint32_t tile)
{
    Photo const& p = photo();
    image.Open(&memory, &pool, 0, CnString("file:///bench/elephants/elephants.IMI"));
    std::vector<PyramidLevelRecord> levels;
    std::uint32_t w = std::uint32_t(p.width), h = std::uint32_t(p.height);
    while (true) {
        levels.insert(levels.begin(), { w, h, (w + tile - 1) / tile, (h + tile - 1) / tile });
        if (w <= tile && h <= tile) break;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    PyramidHeaderRecord const header { std::uint32_t(levels.size()), tile, tile };
    image.SetUpFromHeader(&header, levels, nullptr, nullptr);
    return levels;
}

} // namespace bench
