#pragma once

#include "platform/base/system_facts.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_memory.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace imagetest {

// A grid per level, finest last; levels of `tile` x `tile` pixel tiles.
inline std::vector<PyramidLevelRecord> grids(
    std::uint32_t tile, std::vector<std::pair<std::uint32_t, std::uint32_t>> const& sizes)
{
    std::vector<PyramidLevelRecord> levels;
    for (auto const& [columns, rows] : sizes)
        levels.push_back({ columns * tile, rows * tile, columns, rows });
    return levels;
}

// A standard pyramid: level n has 2^n x 2^n tiles.
inline std::vector<PyramidLevelRecord> square_levels(std::uint32_t tile, std::uint32_t count)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (std::uint32_t n = 0; n < count; ++n)
        sizes.push_back({ 1u << n, 1u << n });
    return grids(tile, sizes);
}

// The blue, green, red of pixel (i, j) of tile (level, x, y) in the test pattern: every pixel
// of every tile differs.
inline std::array<std::uint8_t, 3> pattern(
    std::uint32_t level, std::uint32_t x, std::uint32_t y, std::uint32_t i, std::uint32_t j)
{
    return { static_cast<std::uint8_t>(i + 16 * j), static_cast<std::uint8_t>(x * 16 + y),
        static_cast<std::uint8_t>(level + 1) };
}

// An opened image over its own memory, with a test screen of 64 x 64 pixels.
struct Pyramid {
    explicit Pyramid(int screen_bpp = 24, CTileRequestPool* pool = nullptr)
        : memory(screen_bpp)
    {
        platform::base::set_screen_size({ 64, 64 });
        memory.SetBudget(64);
        EXPECT_TRUE(image.Open(&memory, pool, 7, CnString("file:///images/photo/photo.IMI")));
    }
    ~Pyramid() { platform::base::reset_system_facts(); }

    void set_up(std::uint32_t tile, std::vector<PyramidLevelRecord> const& levels)
    {
        PyramidHeaderRecord const header { static_cast<std::uint32_t>(levels.size()), tile, tile };
        image.SetUpFromHeader(&header, levels, nullptr, nullptr);
    }

    // Loads tile (level, x, y) with the pattern, as a loader does on success.
    TileSlot* load(std::uint32_t level, std::uint16_t x, std::uint16_t y)
    {
        std::lock_guard tiles(image.tile_lock());
        TileSlot* slot = image.GetTileForLoad(level, x, y);
        EXPECT_NE(slot, nullptr);
        if (!slot) return nullptr;
        std::uint32_t const side = image.tile_width();
        std::uint32_t const row = image.tile_row_bytes();
        std::vector<std::uint8_t> pixels(image.tile_bytes());
        for (std::uint32_t j = 0; j < side; ++j)
            for (std::uint32_t i = 0; i < side; ++i) {
                auto const p = pattern(level, x, y, i, j);
                std::memcpy(&pixels[j * row + i * 3], p.data(), 3);
            }
        slot->load_state = TileSlot::kLoaded;
        image.StoreTile(slot, pixels.data(), true, level);
        return slot;
    }

    // Pixel (i, j) of a slot in the 24-bit form.
    std::array<std::uint8_t, 3> pixel(TileSlot const* slot, std::uint32_t i, std::uint32_t j)
    {
        std::uint8_t const* p = slot->pixels.get() + j * image.tile_row_bytes() + i * 3;
        return { p[0], p[1], p[2] };
    }

    CTileMemory memory;
    CPyramidImage image;
};

} // namespace imagetest
