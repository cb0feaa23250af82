#pragma once

#include "foundation/strings/cn_options.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader_pool.h"
#include "viewer/image/tile_memory.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace imagetest {

// A pyramid built from a picture, opened and set up as the header loader would, its tiles
// stored by hand as the tile loaders store them. Renderer tests derive their fixtures from it.
struct BuiltImage {
    BuiltImage(krbtest::Picture const& picture, std::uint32_t tile)
    {
        krbtest::PyramidOptions options;
        options.tile_size = tile;
        built = krbtest::build_pyramid(picture, dir.path(), options);
        memory.SetBudget(512);
        open();
    }

    // Opens the image and sets it up from the built pyramid's levels.
    void open()
    {
        EXPECT_TRUE(image.Open(&memory, &pool, 0, CnString(built.info_address().c_str())));
        std::vector<PyramidLevelRecord> levels;
        for (auto const& l : built.levels)
            levels.push_back({ l.width, l.height, l.columns, l.rows });
        PyramidHeaderRecord const header { built.level_count(), built.tile_size, built.tile_size };
        image.SetUpFromHeader(&header, levels, nullptr, nullptr);
    }

    void load(std::uint32_t level, std::uint16_t x, std::uint16_t y)
    {
        std::lock_guard lock(image.tile_lock());
        TileSlot* slot = image.GetTileForLoad(level, x, y);
        ASSERT_NE(slot, nullptr);
        auto const rows = krbtest::to_strided(built.decoded_tile(level, x, y), built.tile_row_bytes());
        slot->load_state = TileSlot::kLoaded;
        image.StoreTile(slot, rows.data(), true, level);
    }
    void load_level(std::uint32_t level)
    {
        for (std::uint16_t y = 0; y < built.levels[level].rows; ++y)
            for (std::uint16_t x = 0; x < built.levels[level].columns; ++x)
                load(level, x, y);
    }
    void load_all()
    {
        for (std::uint32_t level = 0; level < built.level_count(); ++level)
            load_level(level);
    }

    krbtest::TempDir dir;
    krbtest::BuiltPyramid built;
    CTileMemory memory { 32 };
    CTileRequestPool pool;
    CPyramidImage image;
};

} // namespace imagetest
