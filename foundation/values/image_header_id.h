#pragma once

#include <cstdint>

// The property ids of an image header. Other ids the loader writes (texts and numbers) are
// stored and read like any property and are not interpreted here.
struct ImageHeaderId {
    static constexpr uint32_t kImageSize = 0x80000009; // vt_size of the finest level
    static constexpr uint32_t kTileSize = 0x8000000B; // uint32 (any tag convertible); tiles are square
    static constexpr uint32_t kLevelCount = 0x8000000C; // uint32
    static constexpr uint32_t kGuid = 0x80000014; // vt_guid that tiles carrying a GUID must carry
    static constexpr uint32_t kLocation = 0x80000015; // text
    static constexpr uint32_t kTilesWithoutGuid = 0x80000017; // bool
    static constexpr uint32_t kStorageMode = 0x8000001C; // uint32, default 2
    static constexpr uint32_t kValue22 = 0x80000022; // uint32, 100 when absent
    static constexpr uint32_t kLevelSizeBase = 0x80000400; // + level: vt_size in pixels
    static constexpr uint32_t kLevelGridBase = 0x80000800; // + level: vt_size in tile columns and rows

    // Levels a header can describe: from 0x400 on, the ids of level sizes run into those of
    // level grids.
    static constexpr uint32_t kMaxLevels = 0x400;

    static constexpr uint32_t level_size(uint32_t level) { return kLevelSizeBase + level; }
    static constexpr uint32_t level_grid(uint32_t level) { return kLevelGridBase + level; }
};
