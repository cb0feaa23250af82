/*
 * These tests feed block_quantiser.h small inputs whose outputs can be worked out by hand. They
 * cover quantise_gray_block at 0, 1 and 2 bits, quantise_color_block on one, sixteen and 256
 * distinct colours, and gray record sizes and validity. They also check packing indexes from the
 * low bit first and unpacking them again. Each test hands the functions arrays it owns: 2^bits
 * levels, a 48-byte palette of 16 RGB entries, and one index per sample. It then checks the levels
 * or palette and the indexes.
 */
#include "foundation/codecs/block_quantiser.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(GrayBlockQuantiser, FewValuesAreKeptExactlySortedWithZeroSlots)
{
    // The 16 samples cycle through only three values (200, 5, 100), so two bits give one level to
    // spare.
    std::vector<std::uint8_t> samples(16);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::array<std::uint8_t, 3> { 200, 5, 100 }[i % 3];
    std::uint8_t levels[4];
    std::uint8_t indexes[16];
    codecs::quantise_gray_block(samples.data(), 16, 2, levels, indexes);
    // The three values come out in ascending order, and the unused fourth level is expected to be
    // 0.
    EXPECT_EQ(std::vector<int>(levels, levels + 4), (std::vector<int> { 5, 100, 200, 0 }));
    // The levels are exact, so every sample's index must point back to its own value.
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(levels[indexes[i]], samples[i]);
}

TEST(GrayBlockQuantiser, MeanCutByHand)
{
    // One split: [0, 255] narrows to [10, 50] with mean 30 -> [10, 30] and [31, 50]; their means
    // 20 and 45 are the levels; 30 is nearer 20 (10) than 45 (15).
    std::uint8_t const samples[] = { 10, 20, 30, 40, 50, 10, 20, 30, 40, 50, 10, 20, 30, 40, 50, 30 };
    std::uint8_t levels[2];
    std::uint8_t indexes[16];
    codecs::quantise_gray_block(samples, 16, 1, levels, indexes);
    // The first round's mean: (150 x 3 + 30) / 16 = 30. Then [10, 30] holds 10 x3, 20 x3, 30 x4:
    // 210 / 10 = 21; [31, 50] holds 40 x3, 50 x3: 270 / 6 = 45.
    EXPECT_EQ(levels[0], 21);
    EXPECT_EQ(levels[1], 45);
    // The cut at 30 puts 30 itself in the lower half, and it is nearer 21 (9) than 45 (15).
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(indexes[i], samples[i] <= 30 ? 0 : 1) << i;
}

TEST(GrayBlockQuantiser, ZeroBitsIsTheMean)
{
    std::uint8_t const samples[16] = { 0, 100, 0, 100, 0, 100, 0, 100, 0, 100, 0, 100, 0, 100, 0, 100 };
    std::uint8_t level = 0;
    std::uint8_t indexes[16];
    // With 0 bits there is one level and `level` is written through a single-entry pointer.
    codecs::quantise_gray_block(samples, 16, 0, &level, indexes);
    // Eight 0s and eight 100s average to 800 / 16 = 50.
    EXPECT_EQ(level, 50);
}

TEST(GrayBlockQuantiser, TieGoesToTheLowerLevel)
{
    // 0 x14, 10 and 30: the mean 40 / 16 = 2 cuts [0, 2] and [3, 30]; levels 0 and 20, and 10
    // lies exactly between them.
    std::uint8_t samples[16] = {};
    samples[14] = 10;
    samples[15] = 30;
    std::uint8_t levels[2];
    std::uint8_t indexes[16];
    codecs::quantise_gray_block(samples, 16, 1, levels, indexes);
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(levels[1], 20);
    // Sample 14 is the tie and goes to index 0; sample 15, the 30, takes the upper level.
    EXPECT_EQ(indexes[14], 0);
    EXPECT_EQ(indexes[15], 1);
}

TEST(ColorBlockQuantiser, OneColourBlock)
{
    std::vector<std::uint8_t> colours(3 * 256);
    for (std::size_t i = 0; i < 256; ++i) {
        colours[3 * i] = 10;
        colours[3 * i + 1] = 20;
        colours[3 * i + 2] = 30;
    }
    std::uint8_t palette[48];
    std::uint8_t indexes[256];
    // The call takes no sample count; every colour test here passes 256 RGB triples.
    codecs::quantise_color_block(colours.data(), palette, indexes);
    EXPECT_EQ(palette[0], 10);
    EXPECT_EQ(palette[1], 20);
    EXPECT_EQ(palette[2], 30);
    // The 15 unused entries, bytes 3 to 47, are expected to be zero.
    EXPECT_TRUE(std::all_of(palette + 3, palette + 48, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(indexes, indexes + 256, [](std::uint8_t i) { return i == 0; }));
}

TEST(ColorBlockQuantiser, SixteenColoursAreExactAndSorted)
{
    std::vector<std::uint8_t> colours(3 * 256);
    for (std::size_t i = 0; i < 256; ++i) {
        // Because 5 and 16 share no factor, k = (i * 5) % 16 takes all 16 values, each 16 times.
        // The first byte 200 - 10k is then different for every k, so there are exactly 16 colours.
        int const k = static_cast<int>((i * 5) % 16);
        colours[3 * i] = static_cast<std::uint8_t>(200 - 10 * k);
        colours[3 * i + 1] = static_cast<std::uint8_t>(k * 3);
        colours[3 * i + 2] = static_cast<std::uint8_t>(k % 4 * 60);
    }
    std::uint8_t palette[48];
    std::uint8_t indexes[256];
    codecs::quantise_color_block(colours.data(), palette, indexes);
    // Entries are read as one number with the first byte lowest and the third byte highest, so the
    // sort is led by the third byte.
    auto number = [&](int e) { return palette[3 * e] | palette[3 * e + 1] << 8 | palette[3 * e + 2] << 16; };
    for (int e = 1; e < 16; ++e)
        EXPECT_LT(number(e - 1), number(e));
    for (std::size_t i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(palette[3 * indexes[i] + c], colours[3 * i + c]);
}

TEST(ColorBlockQuantiser, ManyColoursMapToTheNearestSortedEntry)
{
    std::vector<std::uint8_t> colours(3 * 256);
    for (std::size_t i = 0; i < 256; ++i) {
        // The first byte alone is i, so all 256 colours differ and the palette must approximate.
        colours[3 * i] = static_cast<std::uint8_t>(i);
        colours[3 * i + 1] = static_cast<std::uint8_t>((i * 37) & 255);
        colours[3 * i + 2] = static_cast<std::uint8_t>(255 - i / 2);
    }
    std::uint8_t palette[48];
    std::uint8_t indexes[256];
    codecs::quantise_color_block(colours.data(), palette, indexes);
    auto number = [&](int e) { return palette[3 * e] | palette[3 * e + 1] << 8 | palette[3 * e + 2] << 16; };
    // Only non-decreasing here, so neighbouring entries may be equal.
    for (int e = 1; e < 16; ++e)
        EXPECT_LE(number(e - 1), number(e));
    for (std::size_t i = 0; i < 256; ++i) {
        auto distance = [&](int e) {
            int sum = 0;
            for (int c = 0; c < 3; ++c) {
                int const d = colours[3 * i + c] - palette[3 * e + c];
                // Squared RGB distance, summed over the three bytes.
                sum += d * d;
            }
            return sum;
        };
        int best = 0;
        for (int e = 1; e < 16; ++e)
            if (distance(e) < distance(best)) best = e;
        EXPECT_EQ(indexes[i], best) << i;
    }
}

TEST(GrayRecords, SizesByBitsAndBlock)
{
    struct Case {
        std::uint32_t bits, block;
        std::size_t size;
    };
    // The expected sizes equal 2^bits level bytes plus bits × block² / 8 index bytes. For example,
    // 3 bits in blocks of 16 gives 8 + 96 = 104, and 0 bits gives 1.
    Case const cases[] = { { 0, 4, 1 }, { 0, 16, 1 }, { 1, 4, 4 }, { 2, 8, 20 }, { 3, 4, 14 }, { 3, 16, 104 },
        { 4, 16, 144 }, { 4, 4, 24 } };
    for (Case const& c : cases) {
        EXPECT_TRUE(codecs::is_valid_gray_record(c.bits, c.block));
        EXPECT_EQ(codecs::gray_record_size(c.bits, c.block), c.size) << c.bits << " " << c.block;
    }
    EXPECT_FALSE(codecs::is_valid_gray_record(5, 16));
    EXPECT_FALSE(codecs::is_valid_gray_record(4, 12));
    // 4, 8 and 16 are the block sizes accepted above; 12 and 32 are refused, as is 5 bits.
    EXPECT_FALSE(codecs::is_valid_gray_record(4, 32));
    EXPECT_FALSE(codecs::is_valid_gray_record(255, 255));
}

TEST(GrayRecords, IndexesPackFromTheLowBitAcrossBytes)
{
    std::uint8_t const indexes[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };
    std::uint8_t packed[3] = {};
    // Eight 3-bit indexes make 24 bits, exactly 3 bytes.
    codecs::pack_lsb_indexes(indexes, 8, 3, packed);
    // Index 1 sits at bits 3-5 and index 2 starts at bit 6, so byte 0 is 0x08 | 0x80 = 0x88. Index
    // 2's top bit, a 0, spills into bit 0 of byte 1.
    EXPECT_EQ(packed[0], 0x88);
    EXPECT_EQ(packed[1], 0xC6);
    EXPECT_EQ(packed[2], 0xFA);
    std::uint8_t back[8] = {};
    codecs::unpack_lsb_indexes(packed, 8, 3, back);
    EXPECT_TRUE(std::equal(indexes, indexes + 8, back));
}

} // namespace
