#pragma once

#include <array>
#include <cstdint>

// Fixed tables of the "TJS0" codec: the baseline JPEG quantisation tables (natural order), the
// zig-zag order, and the standard Huffman tables as canonical codes for the encoder and lookup
// tables for the decoder. Built once, read-only afterwards; any thread.
namespace JComp {

using QuantTable = std::array<std::uint16_t, 64>;

// zigzag_to_natural[k] is the natural (row-major, row = vertical frequency) index of the k-th
// coefficient in zig-zag order.
inline constexpr std::array<std::uint8_t, 64> kZigzagToNatural { 0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18,
    11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63 };

// The luminance and chrominance quantisation tables for `quality`: the base tables scaled by
// 5000 / q below 50, by 200 - 2q from 50 to 100, with q < 1 as 1 and q > 100 as 100; entries
// (base x scale + 50) / 100 clamped to 1..255.
void make_quant_tables(int quality, QuantTable& luma, QuantTable& chroma);

// One Huffman table of the standard set: code and length per symbol for the encoder, and a
// lookup for the decoder.
struct HuffmanTable {
    // Encoder side, indexed by symbol byte; length 0 for symbols outside the table.
    std::array<std::uint16_t, 256> code {};
    std::array<std::uint8_t, 256> length {};

    // Decoder side: the first kLookupBits bits of a code select an entry of `fast`
    // (length << 8 | symbol, or 0 when the code is longer); longer codes are found through
    // max_code/value_offset by length, as canonical codes allow.
    static constexpr int kLookupBits = 9;
    std::array<std::uint16_t, 1 << kLookupBits> fast {};
    std::array<std::int32_t, 18> max_code {}; // largest code of each length, -1 if none
    std::array<std::int32_t, 17> value_offset {};
    std::array<std::uint8_t, 256> values {};

    // Decoder side, code and value at once: the first kValueLookupBits bits select an entry that
    // holds, when the code and the value bits that follow it fit those bits, the bits used
    // (bits 0-7), the step (bits 8-15: the run of zeros before a value; kStepZeroRun for 16 zeros
    // without a value, kStepEndOfBlock) and the value itself (bits 16-31, signed). 0 when they do
    // not fit. DC tables code a value (run 0) for every category.
    static constexpr int kValueLookupBits = 10;
    static constexpr int kStepZeroRun = 16;
    static constexpr int kStepEndOfBlock = 17;
    std::array<std::int32_t, 1 << kValueLookupBits> fast_value {};
};

enum class TableClass { DcLuma, DcChroma, AcLuma, AcChroma };

HuffmanTable const& standard_table(TableClass);

// The value of `size` bits read after a code (size 1 to 16): the low half of the range stands
// for the negative values.
inline int extend(std::uint32_t bits, int size)
{
    int const value = static_cast<int>(bits);
    return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

// Bits needed for |value| (0 for 0): the JPEG size category.
inline int magnitude_bits(int value)
{
    unsigned v = static_cast<unsigned>(value < 0 ? -value : value);
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

} // namespace JComp
