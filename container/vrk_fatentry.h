#pragma once

#include "platform/base/file_time.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// One entry of a container's table (the FAT). On disk, N + 28 bytes, little-endian:
//   0  last-write time as a FILETIME (low, high): local time of the last change, not UTC
//   8  attributes (128 = normal for files made inside the container)
//   12 data offset, 16 allocated length, 20 file length (bytes in use, <= allocated)
//   24 added flag (1 in entries that a commit added since the container was opened)
//   28 name: N bytes, NUL-terminated, zeros after the NUL
// A block no inner file uses any more keeps an entry named kFreedBlockName.
struct VRK_FATENTRY {
    platform::base::FILETIME time;
    std::uint32_t attributes { 0 };
    std::uint32_t offset { 0 };
    std::uint32_t allocated_length { 0 };
    std::uint32_t file_length { 0 };
    std::uint32_t added { 0 };
    std::string name; // without its NUL; shorter than N

    static constexpr std::size_t kFixedSize = 28;
    static constexpr char kFreedBlockName[] = "********.***";
    // The narrowest name field: it must hold the freed-block name and its NUL.
    static constexpr std::uint16_t kMinNameWidth = sizeof kFreedBlockName;

    bool is_freed_block() const { return name == kFreedBlockName; }

    // Writes the entry's N + 28 bytes into `out`. Requires: out.size() == N + 28, name.size() < N.
    void encode(std::span<std::byte> out) const;
    // The entry in `bytes` (N + 28 bytes); nullopt when its name field holds no NUL. The
    // added flag is cleared, as it is meaningless on disk.
    static std::optional<VRK_FATENTRY> decode(std::span<std::byte const> bytes);
};
