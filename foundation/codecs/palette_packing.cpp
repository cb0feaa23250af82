/*
 * Packs and unpacks Pal1 index rows most significant bits first, at a bit width chosen from the
 * palette size.
 */
#include "foundation/codecs/palette_packing.h"

#include <cstring>

namespace codecs {

std::uint32_t pal1_index_bits(std::uint32_t entries)
{
    // Widths stay at divisors of 8 so that no index straddles a byte: 3 entries use 2 bits, 5 use
    // 4 and 17 use 8.
    if (entries <= 2) return 1;
    if (entries <= 4) return 2;
    if (entries <= 16) return 4;
    return 8;
}

std::size_t pal1_row_bytes(std::uint32_t width, std::uint32_t bits)
{
    std::size_t const per_byte = 8 / bits;
    // Rounds up; for example, width 10 takes 5 bytes at 4 bits and 3 bytes at 2 bits.
    return (static_cast<std::size_t>(width) + per_byte - 1) / per_byte;
}

void pack_index_row(
    std::uint8_t const* indexes, std::uint32_t width, std::uint32_t bits, std::uint8_t* packed)
{
    if (bits == 8) {
        std::memcpy(packed, indexes, width);
        return;
    }
    std::uint32_t const per_byte = 8 / bits;
    std::uint32_t const mask = (1u << bits) - 1;
    std::size_t out = 0;
    std::uint32_t x = 0;
    while (x < width) {
        std::uint32_t byte = 0;
        // x runs past width inside the last byte, and those slots shift in zeros. For width 3 at 2
        // bits, i0, i1 and i2 fill the top six bits and the lowest two bits stay 0.
        for (std::uint32_t i = 0; i < per_byte; ++i, ++x) {
            byte <<= bits;
            if (x < width) byte |= indexes[x] & mask;
        }
        packed[out++] = static_cast<std::uint8_t>(byte);
    }
}

void unpack_index_row(
    std::uint8_t const* packed, std::uint32_t width, std::uint32_t bits, std::uint8_t* indexes)
{
    switch (bits) {
    case 8:
        std::memcpy(indexes, packed, width);
        return;
    case 1: {
        // Eight pixels per byte, then the remaining one to seven.
        std::uint32_t const whole = width / 8;
        for (std::uint32_t i = 0; i < whole; ++i) {
            std::uint8_t const byte = packed[i];
            std::uint8_t* out = indexes + i * 8;
            out[0] = byte >> 7;
            out[1] = (byte >> 6) & 1;
            out[2] = (byte >> 5) & 1;
            out[3] = (byte >> 4) & 1;
            out[4] = (byte >> 3) & 1;
            out[5] = (byte >> 2) & 1;
            out[6] = (byte >> 1) & 1;
            out[7] = byte & 1;
        }
        for (std::uint32_t x = whole * 8; x < width; ++x)
            indexes[x] = (packed[x / 8] >> (7 - x % 8)) & 1;
        return;
    }
    case 2:
        for (std::uint32_t x = 0; x < width; ++x)
            indexes[x] = (packed[x / 4] >> (6 - 2 * (x % 4))) & 3;
        return;
    // Any width other than 1, 2 or 8 is read as 4 bits: two indexes per byte, high nibble first.
    default:
        for (std::uint32_t x = 0; x < width; ++x)
            indexes[x] = (packed[x / 2] >> (4 - 4 * (x % 2))) & 15;
        return;
    }
}

} // namespace codecs
