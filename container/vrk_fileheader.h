#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The fixed header at the start of a container file (bytes 0-35 of a 128-byte header area),
// little-endian on disk:
//   0  magic "VRK 1.0" padded with NUL bytes to 16
//   16 creation value B, 17 creation value A (stored, never read back)
//   18 maximum name length N: the width of every entry's name field
//   20 entry count, 24 table offset, 28 end of the table area, 32 commit counter
struct VRK_FILEHEADER {
    char magic[16] {};
    std::uint8_t value_b { 0 };
    std::uint8_t value_a { 0 };
    std::uint16_t max_name { 0 };
    std::uint32_t entry_count { 0 };
    std::uint32_t table_offset { 0 };
    std::uint32_t table_end { 0 };
    std::uint32_t commit_counter { 0 };

    static constexpr std::size_t kSize = 36;
    // The header area before the table of a new container; bytes 36-127 are zeros.
    static constexpr std::uint32_t kAreaSize = 128;
    static constexpr char kMagic[16] = "VRK 1.0";
    // The commit mark: bytes 36-43 of the header area hold kCommitMark while a commit may have
    // the file half written (set and synced before its first write over stored bytes, cleared
    // with the header it writes last), zeros otherwise, as every reader that ignores them
    // expects. Only where the table starts at kCommitMarkEnd or later.
    static constexpr std::uint32_t kCommitMarkOffset = 36;
    static constexpr std::uint32_t kCommitMarkEnd = 44;
    static constexpr char kCommitMark[8] = "VRKbusy"; // with its NUL
    // Whether the file's table leaves room for the commit mark.
    bool has_mark_room() const { return table_offset >= kCommitMarkEnd; }

    // A fresh header with the magic set.
    static VRK_FILEHEADER make(std::uint16_t max_name, std::uint8_t value_a, std::uint8_t value_b);

    bool has_magic() const;
    std::array<std::byte, kSize> encode() const;
    static VRK_FILEHEADER decode(std::span<std::byte const, kSize> bytes);
};
static_assert(sizeof(VRK_FILEHEADER) == VRK_FILEHEADER::kSize);
