#pragma once

#include <cstdint>
#include <string>

// The path of a tile's file below the image's base address:
// "%d/%X%X/%X%X/%X%X/%X%X.%s" with the level, then for column x and row y the hexadecimal
// digit pairs (x >> 12, y >> 12), (x >> 8 & 15, y >> 8 & 15), (x >> 4 & 15, y >> 4 & 15),
// (x & 15, y & 15), and the extension "jpg" in storage mode 4, else "IM".
// Level 3, x = 0x12, y = 0x345: "3/00/03/14/25.IM".
std::string TilePath(std::uint32_t level, std::uint16_t x, std::uint16_t y, std::uint32_t storage_mode);
