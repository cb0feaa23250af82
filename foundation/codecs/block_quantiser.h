#pragma once

#include <cstddef>
#include <cstdint>

// The quantisers of the block-palette codecs: reduce one block of gray samples to 2^bits levels,
// or one 16 x 16 block of colours to a 16-entry palette, by a mean cut. Pure functions, any
// thread; no allocation.
namespace codecs {

inline constexpr std::uint32_t kMaxGrayBits = 4;
inline constexpr std::uint32_t kMaxBlockSamples = 256;
inline constexpr std::uint32_t kColorBlockSide = 16;
inline constexpr std::uint32_t kColorPaletteEntries = 16;
inline constexpr std::size_t kColorRecordBytes = 3 * kColorPaletteEntries + kMaxBlockSamples / 2;

// Quantises `count` samples (at most 256) to 2^bits levels (bits at most 4). Writes 2^bits
// levels in ascending order (slots beyond the distinct values found are 0) and one index per
// sample: the nearest level, the first one on a tie. A block with at most 2^bits distinct values
// is kept exactly.
void quantise_gray_block(std::uint8_t const* samples, std::uint32_t count, std::uint32_t bits,
    std::uint8_t* levels, std::uint8_t* indexes);

// Quantises 256 colours (3 bytes each, pixel byte order) to 16 palette entries of 3 bytes,
// ascending by colour number (blue + 256 x green + 65536 x red), entries beyond the colours found
// 0, and one index per pixel: the entry at the smallest squared distance, the first one on a tie.
// A block with at most 16 distinct colours is kept exactly.
void quantise_color_block(std::uint8_t const* colours, std::uint8_t* palette, std::uint8_t* indexes);

// True for the gray record parameters a decoder accepts: bits 0 to 4, block 4, 8 or 16.
bool is_valid_gray_record(std::uint32_t bits, std::uint32_t block);

// Bytes of one gray block record: 2^bits levels and block x block indexes of `bits` bits.
// Requires: is_valid_gray_record(bits, block).
std::size_t gray_record_size(std::uint32_t bits, std::uint32_t block);

// Packs `count` indexes of `bits` bits into a bit stream that fills each byte from its least
// significant bit upwards and runs on across bytes.
void pack_lsb_indexes(
    std::uint8_t const* indexes, std::uint32_t count, std::uint32_t bits, std::uint8_t* out);
void unpack_lsb_indexes(
    std::uint8_t const* packed, std::uint32_t count, std::uint32_t bits, std::uint8_t* indexes);

} // namespace codecs
