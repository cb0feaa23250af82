/*
 * Checks the index-packing helpers behind Pal1: the bit depth chosen for a palette size, the bytes
 * each packed row needs, and how packing puts the first pixel in the high bits, zero-pads the last
 * byte and unpacks back exactly.
 */
#include "foundation/codecs/palette_packing.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(PalettePacking, WidthsByPaletteSize)
{
    struct Case {
        std::uint32_t entries;
        std::uint32_t bits;
        std::uint32_t width;
        std::size_t row_bytes;
    };
    Case const cases[] = {
        { 1, 1, 9, 2 },
        { 2, 1, 9, 2 },
        { 2, 1, 8, 1 },
        { 3, 2, 9, 3 },
        { 4, 2, 4, 1 },
        { 5, 4, 9, 5 },
        { 16, 4, 2, 1 },
        { 17, 8, 9, 9 },
        { 256, 8, 1, 1 },
    };
    // Depths are only 1, 2, 4 or 8. Row bytes round width times bits up to whole bytes; for
    // example, 9 pixels at 2 bits is 18 bits, which needs 3 bytes.
    for (Case const& c : cases) {
        EXPECT_EQ(codecs::pal1_index_bits(c.entries), c.bits) << c.entries;
        EXPECT_EQ(codecs::pal1_row_bytes(c.width, c.bits), c.row_bytes) << c.entries << " " << c.width;
    }
}

TEST(PalettePacking, FirstPixelInTheHighBitsAndZeroPadding)
{
    // Width 9 at 1 bit: pixel 8 is bit 7 of the second byte; the other bits of that byte are 0.
    std::vector<std::uint8_t> indexes { 1, 0, 0, 0, 0, 0, 0, 1, 1 };
    // Pre-filled with 0xEE so the expected values prove pack_index_row overwrites both bytes,
    // padding bits included.
    std::uint8_t packed[2] = { 0xEE, 0xEE };
    codecs::pack_index_row(indexes.data(), 9, 1, packed);
    EXPECT_EQ(packed[0], 0x81);
    EXPECT_EQ(packed[1], 0x80);

    std::vector<std::uint8_t> two { 3, 1, 2 };
    std::uint8_t packed2 = 0;
    codecs::pack_index_row(two.data(), 3, 2, &packed2);
    EXPECT_EQ(packed2, 0xD8); // 11 01 10 00

    std::vector<std::uint8_t> four { 0xA, 0x5, 0xF };
    std::uint8_t packed4[2] = {};
    codecs::pack_index_row(four.data(), 3, 4, packed4);
    // At 4 bits two indexes share a byte: 0xA then 0x5 give 0xA5, and the third index lands in the
    // high nibble of the next byte.
    EXPECT_EQ(packed4[0], 0xA5);
    EXPECT_EQ(packed4[1], 0xF0);
}

TEST(PalettePacking, RoundTripEveryWidthAndDepth)
{
    for (std::uint32_t bits : { 1u, 2u, 4u, 8u }) {
        for (std::uint32_t width = 1; width <= 19; ++width) {
            std::vector<std::uint8_t> indexes(width);
            for (std::uint32_t x = 0; x < width; ++x)
                indexes[x] = static_cast<std::uint8_t>((x * 7 + 3) & ((1u << bits) - 1));
            std::vector<std::uint8_t> packed(codecs::pal1_row_bytes(width, bits));
            codecs::pack_index_row(indexes.data(), width, bits, packed.data());
            // Filled with 0xEE so any position unpack_index_row fails to write would break the
            // equality.
            std::vector<std::uint8_t> back(width, 0xEE);
            codecs::unpack_index_row(packed.data(), width, bits, back.data());
            EXPECT_EQ(back, indexes) << bits << " bits, width " << width;
        }
    }
}

} // namespace
