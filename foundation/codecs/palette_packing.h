#pragma once

#include <cstddef>
#include <cstdint>

// Packed palette index rows of the "Pal1" codec: 1, 2, 4 or 8 bits per pixel chosen by the
// palette size, the first pixel in the most significant bits of the first byte, unused low bits
// of a row's last byte 0. Pure functions, any thread.
namespace codecs {

// Bits per index for a palette of `entries` colours: 1 up to 2 entries, 2 up to 4, 4 up to 16,
// else 8.
std::uint32_t pal1_index_bits(std::uint32_t entries);

// Bytes of one packed row of `width` indexes at `bits` per index.
std::size_t pal1_row_bytes(std::uint32_t width, std::uint32_t bits);

// Packs `width` indexes (each below 2^bits) into pal1_row_bytes(width, bits) bytes of `packed`.
void pack_index_row(
    std::uint8_t const* indexes, std::uint32_t width, std::uint32_t bits, std::uint8_t* packed);

// Unpacks `width` indexes from a packed row.
void unpack_index_row(
    std::uint8_t const* packed, std::uint32_t width, std::uint32_t bits, std::uint8_t* indexes);

} // namespace codecs
