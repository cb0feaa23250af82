#pragma once

#include <cstdint>

// One tile of a pyramid: its level (0 the coarsest) and its column and row in that level's
// tile grid. What passes between the renderer, the request pools and the loader threads.
struct TileKey {
    std::uint32_t level { 0 };
    std::uint16_t x { 0 };
    std::uint16_t y { 0 };

    friend bool operator==(TileKey const&, TileKey const&) = default;
};
