/*
 * Builds the fixed quantisation and Huffman tables that the TJS0 coders share. make_quant_tables
 * scales the base tables by quality. standard_table builds the four canonical Huffman tables from
 * their code counts and symbol lists on first use. build() fills the encoder's code and length
 * arrays and the decoder's lookups. It calls add_value_lookup() last because that function reads
 * the finished code and length arrays.
 */
#include "foundation/codecs/jcomp_tables.h"

#include <algorithm>

namespace JComp {

namespace {

constexpr std::array<std::uint8_t, 64> kBaseLuma { 16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60,
    55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24,
    35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99 };

constexpr std::array<std::uint8_t, 64> kBaseChroma { 17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99,
    99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99 };

// Code counts per length 1..16 and symbols of the standard tables.
struct HuffmanSpec {
    // counts[i] is the number of codes of length i + 1, and `values` lists the symbols in code
    // order, shortest codes first.
    std::array<std::uint8_t, 16> counts;
    std::uint8_t const* values;
    int value_count;
};

constexpr std::uint8_t kDcValues[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };

constexpr std::uint8_t kAcLumaValues[] = { 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41,
    0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1,
    0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
    0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7,
    0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5,
    0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa };

constexpr std::uint8_t kAcChromaValues[] = { 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12,
    0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09,
    0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46,
    0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6,
    0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4,
    0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa };

// The order matches TableClass (DcLuma, DcChroma, AcLuma, AcChroma) because standard_table indexes
// this array by the enum value. Each DC row of counts adds up to 12 symbols and each AC row to
// 162.
constexpr HuffmanSpec kSpecs[] = {
    { { 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0 }, kDcValues, 12 },
    { { 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0 }, kDcValues, 12 },
    { { 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d }, kAcLumaValues, 162 },
    { { 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77 }, kAcChromaValues, 162 },
};

// What the symbols of a table stand for: DC categories, or AC runs and sizes.
enum class Coefficients { Dc, Ac };

// Fills `fast_value` from the codes: every bit pattern that starts with a code followed by all
// the value bits of its symbol.
void add_value_lookup(HuffmanTable& table, Coefficients kind)
{
    bool const is_ac = kind == Coefficients::Ac;
    constexpr int kBits = HuffmanTable::kValueLookupBits;
    for (int symbol = 0; symbol < 256; ++symbol) {
        int const length = table.length[static_cast<std::size_t>(symbol)];
        if (length == 0) continue;
        // For AC symbols the high nibble is the zero run and the low nibble the value size; a DC
        // symbol is its size category alone.
        int const run = is_ac ? symbol >> 4 : 0;
        int const size = is_ac ? symbol & 15 : symbol;
        int step = run;
        // Size 0 carries no value bits: 0xF0 is the 16-zero run and 0x00 is end of block. No other
        // size-0 symbol appears in these tables.
        if (is_ac && size == 0) step = run == 15 ? HuffmanTable::kStepZeroRun : HuffmanTable::kStepEndOfBlock;
        int const used = length + size;
        // A code plus value bits longer than 10 bits leaves its entries at 0.
        if (used > kBits) continue;
        int const first = table.code[static_cast<std::size_t>(symbol)] << (kBits - length);
        for (int rest = 0; rest < (1 << (kBits - length)); ++rest) {
            // For example, AC luma symbol 0x01 has code 00 (length 2) and size 1, so `used` is 3.
            // Entries 0 to 127 take value bit 0 and hold -1, entries 128 to 255 take bit 1 and
            // hold +1, and all of them have step 0.
            int const value_bits = rest >> (kBits - used);
            int const value = size ? extend(static_cast<std::uint32_t>(value_bits), size) : 0;
            table.fast_value[static_cast<std::size_t>(first | rest)]
                = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 16) | (step << 8) | used;
        }
    }
}

HuffmanTable build(HuffmanSpec const& spec, Coefficients kind)
{
    HuffmanTable table;
    std::int32_t code = 0;
    int k = 0;
    table.max_code.fill(-1);
    for (int length = 1; length <= 16; ++length) {
        int const count = spec.counts[static_cast<std::size_t>(length - 1)];
        // value_offset turns a code of this length into its index in `values`. For DC luma, length
        // 3 starts at code 010 with k = 1, giving an offset of -1, so code 011 (3) finds
        // values[2], symbol 2.
        table.value_offset[static_cast<std::size_t>(length)] = k - code;
        for (int i = 0; i < count; ++i, ++k, ++code) {
            std::uint8_t const symbol = spec.values[k];
            table.values[static_cast<std::size_t>(k)] = symbol;
            table.code[symbol] = static_cast<std::uint16_t>(code);
            table.length[symbol] = static_cast<std::uint8_t>(length);
            if (length <= HuffmanTable::kLookupBits) {
                int const shift = HuffmanTable::kLookupBits - length;
                // Each code of 9 bits or fewer fills every 9-bit pattern it prefixes, so a 2-bit
                // code fills 128 entries.
                for (int fill = 0; fill < (1 << shift); ++fill)
                    table.fast[static_cast<std::size_t>((code << shift) | fill)]
                        = static_cast<std::uint16_t>(length << 8 | symbol);
            }
        }
        if (count) table.max_code[static_cast<std::size_t>(length)] = code - 1;
        // Canonical codes: the next length starts at twice the code after the last one. DC luma
        // length 3 ends at 110, so length 4 begins at 1110.
        code <<= 1;
    }
    add_value_lookup(table, kind);
    return table;
}

} // namespace

void make_quant_tables(int quality, QuantTable& luma, QuantTable& chroma)
{
    int scale;
    // Quality 75 gives scale 50 and luma[0] = (16 x 50 + 50) / 100 = 8. Quality 100 gives scale 0,
    // and every entry clamps up to 1. Quality 1 gives 5000, and 99 x 5000 clamps down to 255.
    if (quality < 1)
        scale = 5000;
    else if (quality > 100)
        scale = 0;
    else if (quality < 50)
        scale = 5000 / quality;
    else
        scale = 200 - 2 * quality;
    for (std::size_t i = 0; i < 64; ++i) {
        luma[i] = static_cast<std::uint16_t>(std::clamp((kBaseLuma[i] * scale + 50) / 100, 1, 255));
        chroma[i] = static_cast<std::uint16_t>(std::clamp((kBaseChroma[i] * scale + 50) / 100, 1, 255));
    }
}

HuffmanTable const& standard_table(TableClass which)
{
    // Built on the first call: a function-local static is initialised once even with concurrent
    // callers, and after that the tables are only read.
    static HuffmanTable const tables[]
        = { build(kSpecs[0], Coefficients::Dc), build(kSpecs[1], Coefficients::Dc),
              build(kSpecs[2], Coefficients::Ac), build(kSpecs[3], Coefficients::Ac) };
    return tables[static_cast<int>(which)];
}

} // namespace JComp
