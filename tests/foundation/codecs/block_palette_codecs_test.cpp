/*
 * Tests the block palette codecs against fixed byte layouts. The gray payload starts with two
 * header bytes, the index width in bits and the block side, followed by one fixed-size record per
 * block; each colour record is 176 bytes, a 16-entry RGB palette followed by 4-bit indices. The
 * tests encode images and check payload sizes against these layouts, decode hand-built records to
 * pin down index order and edge handling, and check that out-of-range headers are refused. The
 * gzip wrapper is checked to take its lossless flag from its inner codec and to report an inner
 * failure as size 0.
 */
#include "foundation/codecs/block_quantiser.h"
#include "foundation/codecs/color_block_palette_compressor.h"
#include "foundation/codecs/gray_block_palette_compressor.h"
#include "foundation/codecs/gzip_compressor.h"
#include "foundation/codecs/raw_compressor.h"
#include "tests/foundation/codecs/codec_test_support.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using codectest::Bytes;
using codectest::Image;

TEST(GrayBlockPaletteCodec, PayloadLayoutOfOneBlock)
{
    // 10 x 10 with block 16 is one block: a record of 256 positions, 100 written back.
    CGrayBlockPaletteCompressor codec;
    Image const image = codectest::gray_gradient_noise(10, 10, 2);
    Bytes const payload = codectest::encode_payload(codec, image);
    // Header 4, 16 means 4-bit indices in 16-pixel blocks: 16 levels plus 256 half-byte indices
    // gives 16 + 128 = 144 record bytes.
    ASSERT_EQ(payload.size(), 2u + 144);
    EXPECT_EQ(payload[0], 4);
    EXPECT_EQ(payload[1], 16);
    Image out(10, 10, 2, 0xEE);
    ASSERT_TRUE(codectest::decode_with(codec, payload, out));
    // Rows hold 30 pixel bytes and 2 padding bytes prefilled with 0xEE, so bytes 30 and 31 of
    // every row must come back untouched.
    for (std::uint32_t y = 0; y < 10; ++y) {
        EXPECT_EQ(out.pixels[y * out.stride + 30], 0xEE);
        EXPECT_EQ(out.pixels[y * out.stride + 31], 0xEE);
    }
    EXPECT_LE(codectest::max_difference(out, image), 12);
}

TEST(GrayBlockPaletteCodec, ParametersAndRecordSizes)
{
    Image const image = codectest::gray_gradient_noise(20, 9);
    struct Case {
        std::uint32_t bits, block;
        std::size_t blocks;
    };
    // Blocks are counted by rounding up on the 20 x 9 image: side 4 gives 5 x 3, side 8 gives 3 x
    // 2, side 16 gives 2 x 1.
    Case const cases[] = { { 0, 4, 5 * 3 }, { 1, 8, 3 * 2 }, { 2, 16, 2 }, { 3, 4, 5 * 3 }, { 4, 8, 3 * 2 } };
    for (Case const& c : cases) {
        CGrayBlockPaletteCompressor codec;
        CGrayBlockPaletteCompressor::Params const params { c.bits, c.block };
        Bytes const payload = codectest::encode_payload(codec, image, &params);
        ASSERT_EQ(payload.size(), 2 + c.blocks * codecs::gray_record_size(c.bits, c.block))
            << c.bits << " " << c.block;
        Image out(20, 9);
        ASSERT_TRUE(codectest::decode_with(codec, payload, out));
        // Only the 4-bit cases are held to an error bound; the others just have to decode.
        if (c.bits == 4) {
            EXPECT_LE(codectest::max_difference(out, image), 12);
        }
    }
    CGrayBlockPaletteCompressor codec;
    // The encoder refuses 5-bit indices and a block side of 12 by returning an empty payload.
    for (CGrayBlockPaletteCompressor::Params const bad :
        { CGrayBlockPaletteCompressor::Params { 5, 16 }, CGrayBlockPaletteCompressor::Params { 4, 12 } })
        EXPECT_TRUE(codectest::encode_payload(codec, image, &bad).empty());
    EXPECT_TRUE(codectest::encode_payload(codec, codectest::gradient_noise(8, 8)).empty()); // not gray
}

TEST(GrayBlockPaletteCodec, ZeroBitsStoresOneLevelPerBlock)
{
    CGrayBlockPaletteCompressor codec;
    Image out(8, 4);
    // With zero bits each record is one level byte: an 8 x 4 image in 4-pixel blocks is two
    // blocks, the left all 77 and the right all 99; at(4, 0)[2] shows the level reaches the third
    // channel too.
    Bytes const payload { 0, 4, 77, 99 };
    ASSERT_TRUE(codectest::decode_with(codec, payload, out));
    EXPECT_EQ(out.at(3, 3)[0], 77);
    EXPECT_EQ(out.at(4, 0)[2], 99);
}

// The record area is fixed (at most 16 levels and 128 index bytes): headers beyond the encoder's
// layouts used to overflow it.
TEST(GrayBlockPaletteCodec, HeadersBeyondTheRecordAreaAreRefused)
{
    CGrayBlockPaletteCompressor codec;
    Image out(32, 32);
    // Each header is padded with 4096 bytes, so a refusal comes from the header and not from a
    // short payload. For example, side 32 at 4 bits needs 1024 / 2 = 512 index bytes, and 8 bits
    // means more than 16 levels.
    for (auto const& header : { Bytes { 5, 16 }, Bytes { 4, 32 }, Bytes { 8, 255 }, Bytes { 4, 12 },
             Bytes { 4, 0 }, Bytes { 255, 16 } }) {
        Bytes payload = header;
        payload.resize(payload.size() + 4096, 0x5A);
        EXPECT_FALSE(codectest::decode_with(codec, payload, out)) << int(header[0]) << " " << int(header[1]);
    }
    // A valid header followed by only 3 of its 144 record bytes must fail as well.
    Bytes cut { 4, 16, 1, 2, 3 };
    EXPECT_FALSE(codectest::decode_with(codec, cut, out));
}

TEST(ColorBlockPaletteCodec, OneColourBlockRecord)
{
    CColorBlockPaletteCompressor codec;
    Image image(16, 16);
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = 1;
        image.pixels[i + 1] = 2;
        image.pixels[i + 2] = 3;
    }
    Bytes const payload = codectest::encode_payload(codec, image);
    // 176 is 16 palette entries of 3 bytes (48) plus 256 indices at 4 bits (128), with no header.
    // A single colour gives entry 0 = (1, 2, 3) and every other byte zero.
    ASSERT_EQ(payload.size(), 176u);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 3), (Bytes { 1, 2, 3 }));
    EXPECT_TRUE(std::all_of(payload.begin() + 3, payload.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(ColorBlockPaletteCodec, NibbleOrderAndEdgeBlocks)
{
    CColorBlockPaletteCompressor codec;
    // One block for a 3 x 2 image: entry 0 black, entry 1 white; pixel (1, 0) takes entry 1 from
    // the high nibble of the first index byte.
    Bytes record(176, 0);
    record[3] = record[4] = record[5] = 255;
    // Indices start at byte 48, two per byte, with the first pixel in the low nibble, so 0x10
    // gives (0, 0) entry 0 and (1, 0) entry 1. A 16-pixel row takes 8 index bytes, so byte 56
    // begins row 1.
    record[48] = 0x10;
    record[48 + 8] = 0x01; // pixel (0, 1)
    // Each output row is 9 pixel bytes plus one padding byte prefilled with 0xEE, which decoding
    // must leave alone.
    Image out(3, 2, 1, 0xEE);
    ASSERT_TRUE(codectest::decode_with(codec, record, out));
    EXPECT_EQ(out.at(0, 0)[0], 0);
    EXPECT_EQ(out.at(1, 0)[0], 255);
    EXPECT_EQ(out.at(0, 1)[2], 255);
    EXPECT_EQ(out.at(2, 1)[1], 0);
    EXPECT_EQ(out.pixels[9], 0xEE); // padding
}

TEST(ColorBlockPaletteCodec, FewColoursAreLossless)
{
    CColorBlockPaletteCompressor codec;
    Image const image = codectest::posterised(35, 20, 128);
    Bytes const payload = codectest::encode_payload(codec, image);
    // 35 x 20 in 16-pixel blocks is 3 x 2 records of 176 bytes each.
    ASSERT_EQ(payload.size(), 176u * 3 * 2);
    Image out(35, 20);
    ASSERT_TRUE(codectest::decode_with(codec, payload, out));
    EXPECT_EQ(codectest::max_difference(out, image), 0);
}

TEST(GzipCompressor, FollowsItsInnerCodec)
{
    // The id comes from the constructor and the lossless flag from the inner codec: lossy for the
    // block palette, lossless for raw.
    CGzipCompressor gray(CodecId::from_text("MgZL"), std::make_unique<CGrayBlockPaletteCompressor>());
    EXPECT_EQ(gray.id(), CodecId::from_text("MgZL"));
    EXPECT_FALSE(gray.is_lossless());
    CGzipCompressor raw(CodecId::from_text("XxZL"), std::make_unique<CRawCompressor>());
    EXPECT_TRUE(raw.is_lossless());

    Image const image = codectest::gray_gradient_noise(30, 30);
    CodecImageInfo const info = CodecImageInfo::describe(30, 30, image.stride, image.pixels.data());
    MemoryOutputStream out;
    std::uint32_t const size = gray.encode(&out, 30, 30, image.stride, image.pixels.data(), &info);
    EXPECT_GT(size, 20u);
    // The returned size must equal the number of bytes written to the stream.
    EXPECT_EQ(size, out.size());
    Image back(30, 30);
    ASSERT_TRUE(codectest::decode_with(gray, codectest::to_bytes(out), back));
    EXPECT_LE(codectest::max_difference(back, image), 12);

    // Params pass through the wrapper to the inner codec; 2-bit indices in 8-pixel blocks keep
    // fewer levels, hence the looser bound of 40.
    CGrayBlockPaletteCompressor::Params const params { 2, 8 };
    MemoryOutputStream with_params;
    EXPECT_GT(gray.encode(&with_params, 30, 30, image.stride, image.pixels.data(), &info, &params), 20u);
    ASSERT_TRUE(codectest::decode_with(gray, codectest::to_bytes(with_params), back));
    EXPECT_LE(codectest::max_difference(back, image), 40);
}

// The wrapper used to report the size of an empty gzip stream when its inner codec refused the
// image.
TEST(GzipCompressor, InnerFailureIsFailure)
{
    CGzipCompressor gray(CodecId::from_text("MgZL"), std::make_unique<CGrayBlockPaletteCompressor>());
    Image const colour = codectest::gradient_noise(16, 16);
    CodecImageInfo const info = CodecImageInfo::describe(16, 16, colour.stride, colour.pixels.data());
    MemoryOutputStream out;
    // The gray inner codec refuses the colour image, so the wrapper's result must be 0.
    EXPECT_EQ(gray.encode(&out, 16, 16, colour.stride, colour.pixels.data(), &info), 0u);
}

} // namespace
