/*
 * Tests sip::Image, a block of width × height pixels of a given byte depth with rows padded to
 * four bytes, and sip::PixelConverter, which converts rows of count pixels between 5-6-5, BGR and
 * BGRA layouts. create rejects zero sizes and row rejects indices outside the image, both by
 * throwing SipException codes read through code_of.
 */
#include "foundation/imaging/pixel_converter.h"
#include "foundation/imaging/sip_exception.h"
#include "foundation/imaging/sip_image.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

int32_t code_of(auto&& call)
{
    try {
        call();
    } catch (sip::SipException const& e) {
        return e.code();
    }
    return 0;
}

} // namespace

TEST(SipImage, StrideIsRoundedToFourBytes)
{
    struct Case {
        int w, h, bytes, stride;
    };
    // 3 × 3 = 9 bytes round to 12, 5 × 3 = 15 to 16, 1 × 4 = 4 stays, 3 × 1 = 3 rounds to 4.
    for (Case c : { Case { 3, 2, 3, 12 }, Case { 5, 1, 3, 16 }, Case { 1, 1, 4, 4 }, Case { 3, 1, 1, 4 } }) {
        sip::Image image;
        image.create(c.w, c.h, c.bytes);
        EXPECT_EQ(image.stride(), c.stride) << c.w << "x" << c.bytes;
        // Rows sit one stride apart within a single block.
        EXPECT_EQ(image.row(c.h - 1) - image.row(0), ptrdiff_t(c.stride) * (c.h - 1));
    }
}

TEST(SipImage, RowOutOfRangeAndZeroSizesThrow)
{
    sip::Image image;
    EXPECT_EQ(code_of([&] { image.create(0, 2, 3); }), sip::SipException::kInvalidSize);
    EXPECT_EQ(code_of([&] { image.create(2, 0, 3); }), sip::SipException::kInvalidSize);
    image.create(3, 2, 3);
    // Valid rows run from 0 to height − 1.
    EXPECT_EQ(code_of([&] { image.row(2); }), sip::SipException::kRowOutOfRange);
    EXPECT_EQ(code_of([&] { image.row(-1); }), sip::SipException::kRowOutOfRange);
    EXPECT_EQ(code_of([&] { image.row(1); }), 0);
}

TEST(SipImage, KeepsTheBlockOnlyWhileItFits)
{
    sip::Image image;
    image.create(8, 4, 3);
    uint8_t* const block = image.pixels();
    // A second create of the same size reuses the same block.
    image.create(8, 4, 3);
    EXPECT_EQ(image.pixels(), block);
    // The same width and height at a greater depth needs more bytes per row.
    image.create(8, 4, 4);
    // 8 pixels × 4 bytes = 32 bytes per row, up from 24.
    EXPECT_EQ(image.stride(), 32);
    std::memset(image.row(3), 0xAB, size_t(image.stride())); // the whole last row is ours
    EXPECT_EQ(image.row(3)[31], 0xAB);
}

TEST(PixelConverter, RowConversions)
{
    sip::PixelConverter c;
    // Each conversion handles count pixels per call.
    c.init(4);
    EXPECT_EQ(c.count(), 4);
    // 5-6-5 words, little-endian: white, grey middle, red, green.
    uint8_t const w565[] = { 0xFF, 0xFF, 0x10, 0x84, 0x00, 0xF8, 0xE0, 0x07 };
    uint8_t bgr[12] = {};
    // Each word splits into 5-bit red, 6-bit green and 5-bit blue, expanded to 8 bits and written
    // blue first: 0x8410 holds 16, 32, 16, which expand to 131, 129, 131.
    c.rgb565_to_bgr(w565, bgr);
    EXPECT_EQ(std::vector<int>(bgr, bgr + 12),
        (std::vector<int> { 255, 255, 255, 131, 129, 131, 0, 0, 255, 0, 255, 0 }));
    uint8_t bgra[16];
    std::memset(bgra, 0x77, sizeof bgra);
    // The fourth byte of each pixel is set to 0, replacing the 0x77 fill.
    c.rgb565_to_bgra(w565, bgra);
    EXPECT_EQ(std::vector<int>(bgra, bgra + 8), (std::vector<int> { 255, 255, 255, 0, 131, 129, 131, 0 }));
    EXPECT_EQ(bgra[15], 0);

    uint8_t const four[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    uint8_t three[12] = {};
    // Every fourth byte is dropped.
    c.bgra_to_bgr(four, three);
    EXPECT_EQ(
        std::vector<int>(three, three + 12), (std::vector<int> { 1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15 }));
    uint8_t back[16];
    std::memset(back, 0x77, sizeof back);
    c.bgr_to_bgra(three, back);
    // A zero fourth byte follows each BGR triple.
    EXPECT_EQ(std::vector<int>(back, back + 8), (std::vector<int> { 1, 2, 3, 0, 5, 6, 7, 0 }));
    uint8_t copy[16] = {};
    c.copy32(four, copy);
    EXPECT_EQ(std::memcmp(copy, four, 16), 0);
    std::memset(copy, 0, sizeof copy);
    // copy24 copies count × 3 = 12 bytes, leaving byte 12 untouched.
    c.copy24(four, copy);
    EXPECT_EQ(std::memcmp(copy, four, 12), 0);
    EXPECT_EQ(copy[12], 0);
}

TEST(PixelConverter, FiveAndSixBitExpansionTable)
{
    sip::PixelConverter c;
    c.init(1);
    for (unsigned v = 0; v < 32; ++v) {
        // Red and blue hold v and green 2v, so every red and blue level and each even green level
        // is checked against the truncated v × 255 / 31 and 2v × 255 / 63.
        uint16_t const word = uint16_t((v << 11) | (v << 1 << 5) | v);
        uint8_t const in[2] = { uint8_t(word), uint8_t(word >> 8) };
        uint8_t out[3];
        c.rgb565_to_bgr(in, out);
        EXPECT_EQ(out[0], v * 255 / 31);
        EXPECT_EQ(out[2], v * 255 / 31);
        EXPECT_EQ(out[1], (2 * v) * 255 / 63);
    }
}
