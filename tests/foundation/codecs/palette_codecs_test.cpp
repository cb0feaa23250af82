/*
 * Exercises two palette tile codecs by round-tripping generated images and by decoding hand-built
 * payloads. A payload, as these tests build it, is gzip over a little-endian 16-bit header whose
 * low bits count the palette entries, then three bytes per entry (one for a gray palette), then
 * the pixel indexes. Pal0 stores one index byte per pixel and uses a count of 0 to mean LOCO-coded
 * gray residuals, while Pal1 packs rows at the depth palette_packing gives. The tests also check
 * that impossible counts and mismatched descriptions are refused, and that an index past the count
 * decodes as black even after an earlier tile.
 */
#include "foundation/codecs/pal0_compressor.h"
#include "foundation/codecs/pal1_compressor.h"
#include "foundation/codecs/predictive_coding.h"
#include "tests/foundation/codecs/codec_test_support.h"

#include <gtest/gtest.h>

namespace {

using codectest::Bytes;
using codectest::Image;

// Low byte first: le16(0xC002) yields {0x02, 0xC0}; any bits above 16 are dropped by the casts.
Bytes le16(std::uint32_t value)
{
    return { static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8) };
}

// Joins the parts in order into one buffer, so a payload can be laid out as header, palette and
// index rows.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (Bytes const& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(Pal0Codec, RoundTripPaletteImage)
{
    CPal0Compressor codec;
    Image const image = codectest::posterised(37, 19, 64, 2);
    CodecImageInfo const info = CodecImageInfo::describe(37, 19, image.stride, image.pixels.data());
    // Precondition rather than the subject: Pal0 holds at most 256 entries, so the generated image
    // must fit before the round trip means anything.
    ASSERT_LE(info.palette.size(), 256u);
    Bytes const payload = codectest::encode_payload(codec, image);
    ASSERT_FALSE(payload.empty());
    Image out(37, 19, 2, 0);
    ASSERT_TRUE(codectest::decode_with(codec, payload, out));
    EXPECT_EQ(codectest::max_difference(out, image), 0);
}

TEST(Pal0Codec, GrayImageIsLocoCoded)
{
    CPal0Compressor codec;
    Image const image = codectest::gray_gradient_noise(23, 11);
    Bytes const payload = codectest::encode_payload(codec, image);
    ASSERT_FALSE(payload.empty());
    Image out(23, 11);
    ASSERT_TRUE(codectest::decode_with(codec, payload, out));
    EXPECT_EQ(codectest::max_difference(out, image), 0);

    // Hand-built: N = 0, then the loco residuals.
    Bytes residuals(23 * 11);
    codecs::make_gray_residuals(
        codecs::Predictor::Loco, image.pixels.data(), 23, 11, image.stride, residuals.data());
    Image hand(23, 11);
    // No palette bytes follow a count of 0, and there is no predictor byte either: the residuals
    // come straight after the header, so the decoder must apply LOCO on its own.
    ASSERT_TRUE(codectest::decode_with(codec, codectest::gzip(concat({ le16(0), residuals })), hand));
    EXPECT_EQ(codectest::max_difference(hand, image), 0);
}

TEST(Pal0Codec, RefusesWhatDoesNotFit)
{
    CPal0Compressor codec;
    Image const image = codectest::gradient_noise(20, 20);
    CodecImageInfo info = CodecImageInfo::describe(20, 20, image.stride, image.pixels.data());
    // A depth above 8 is more than one index byte can address, so encode_payload returns an empty
    // payload instead of a lossy one.
    EXPECT_GT(info.palette_depth, 8u);
    EXPECT_TRUE(codectest::encode_payload(codec, image).empty());

    Image out(2, 1);
    // A count of 257 fails even with full palette and index bytes supplied, so the refusal comes
    // from the count itself and not from a short payload.
    Bytes const too_many = codectest::gzip(concat({ le16(257), Bytes(3 * 257), Bytes(2) }));
    EXPECT_FALSE(codectest::decode_with(codec, too_many, out));
}

// Indexes beyond N must not show the palette of an earlier tile.
TEST(Pal0Codec, IndexBeyondThePaletteIsBlackNotStale)
{
    CPal0Compressor codec;
    Image out(2, 1);
    // First tile: entries (1,2,3) and (4,5,6), with pixel 0 using index 1, which leaves (4,5,6) in
    // the decoder's palette.
    Bytes const full = codectest::gzip(concat({ le16(2), Bytes { 1, 2, 3, 4, 5, 6 }, Bytes { 1, 0 } }));
    ASSERT_TRUE(codectest::decode_with(codec, full, out));
    // Second tile declares one entry, but pixel 1 uses index 1, the slot that held (4,5,6);
    // channels 0 and 2 must both read 0.
    Bytes const beyond = codectest::gzip(concat({ le16(1), Bytes { 9, 9, 9 }, Bytes { 0, 1 } }));
    ASSERT_TRUE(codectest::decode_with(codec, beyond, out));
    EXPECT_EQ(out.at(0, 0)[0], 9);
    EXPECT_EQ(out.at(1, 0)[0], 0);
    EXPECT_EQ(out.at(1, 0)[2], 0);
}

TEST(Pal1Codec, RoundTripEveryDepthAndRowCoding)
{
    // Each step gives a different posterised image. Each image is encoded under all three row
    // codings, using a fresh codec and the precomputed description.
    for (int step : { 128, 64, 32 }) {
        Image const image = codectest::posterised(29, 13, step, 1);
        CodecImageInfo const info = CodecImageInfo::describe(29, 13, image.stride, image.pixels.data());
        for (auto mode : { CPal1Compressor::RowCoding::Smallest, CPal1Compressor::RowCoding::Plain,
                 CPal1Compressor::RowCoding::Xor }) {
            CPal1Compressor codec;
            CPal1Compressor::Params const params { mode, 0 };
            Bytes const payload = codectest::encode_payload(codec, image, &params, &info);
            ASSERT_FALSE(payload.empty()) << step;
            Image out(29, 13, 1, 0);
            ASSERT_TRUE(codectest::decode_with(codec, payload, out));
            EXPECT_EQ(codectest::max_difference(out, image), 0) << "step " << step;
        }
    }
}

TEST(Pal1Codec, SmallestKeepsThePlainFormOnATieAndTheSmallerOtherwise)
{
    Image const image = codectest::posterised(64, 32, 64);
    CodecImageInfo const info = CodecImageInfo::describe(64, 32, image.stride, image.pixels.data());
    CPal1Compressor codec;
    CPal1Compressor::Params const plain { CPal1Compressor::RowCoding::Plain, 0 };
    CPal1Compressor::Params const xored { CPal1Compressor::RowCoding::Xor, 0 };
    Bytes const p = codectest::encode_payload(codec, image, &plain, &info);
    Bytes const x = codectest::encode_payload(codec, image, &xored, &info);
    // Null params leave the row coding to the codec. The expected value takes Xor only when it is
    // strictly smaller, so a size tie must produce exactly the Plain payload.
    Bytes const best = codectest::encode_payload(codec, image, nullptr, &info);
    ASSERT_FALSE(p.empty());
    ASSERT_FALSE(x.empty());
    EXPECT_EQ(best, x.size() < p.size() ? x : p);
}

// The palette is written in ascending colour order; a description whose indexes are not those
// positions would make every index name another colour, so it is refused.
TEST(PaletteCodecs, IndexesOtherThanAscendingPositionsAreRefused)
{
    Image const image = codectest::posterised(8, 8, 128);
    CodecImageInfo info = CodecImageInfo::describe(8, 8, image.stride, image.pixels.data());
    ASSERT_GE(info.palette.size(), 2u);
    // Swaps the indexes of the first two entries in iteration order. Both codecs must then return
    // an empty payload.
    std::swap(info.palette.begin()->second, std::next(info.palette.begin())->second);
    CPal0Compressor pal0;
    CPal1Compressor pal1;
    EXPECT_TRUE(codectest::encode_payload(pal0, image, nullptr, &info).empty());
    EXPECT_TRUE(codectest::encode_payload(pal1, image, nullptr, &info).empty());
}

TEST(Pal1Codec, SingleEntryCarriesNoRows)
{
    CPal1Compressor codec;
    Image out(5, 3);
    // A count of 1 with no row bytes at all: every pixel takes entry 0, checked through channel 2,
    // which holds 9.
    ASSERT_TRUE(codectest::decode_with(codec, codectest::gzip(concat({ le16(1), Bytes { 7, 8, 9 } })), out));
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(out.at(x, y)[2], 9);
    Image one(5, 3, 0, 0);
    one.pixels.assign(one.pixels.size(), 0);
    // Fills the buffer with the repeating triple 7, 8, 9 so the encoder sees a single colour. Only
    // the round trip is checked, not the size of the payload.
    for (std::size_t i = 0; i < one.pixels.size(); i += 3) {
        one.pixels[i] = 7;
        one.pixels[i + 1] = 8;
        one.pixels[i + 2] = 9;
    }
    Bytes const encoded = codectest::encode_payload(codec, one);
    Image back(5, 3);
    ASSERT_TRUE(codectest::decode_with(codec, encoded, back));
    EXPECT_EQ(back.pixels, one.pixels);
}

TEST(Pal1Codec, WidthNineWithTwoEntries)
{
    CPal1Compressor codec;
    // Row 0: pixels 0 and 8 take entry 1; row 1: all entry 0.
    Bytes const payload
        = codectest::gzip(concat({ le16(2), Bytes { 0, 0, 0, 200, 100, 50 }, Bytes { 0x80, 0x80, 0, 0 } }));
    // Two entries give 1 bit per pixel, and width 9 needs 2 bytes per row. So 0x80 0x80 sets bit 7
    // of each byte, which is pixel 0 and pixel 8.
    Image out(9, 2);
    ASSERT_TRUE(codectest::decode_with(codec, payload, out));
    for (std::uint32_t x = 0; x < 9; ++x)
        EXPECT_EQ(out.at(x, 0)[0], x == 0 || x == 8 ? 200 : 0) << x;
    EXPECT_EQ(out.at(8, 1)[0], 0);
}

TEST(Pal1Codec, GrayPaletteWithXorRows)
{
    CPal1Compressor codec;
    // 0xC002: gray palette of 2 entries, XOR-coded 1-bit rows. Plain rows 0xF0, 0xF0, 0x0F are
    // stored as 0xF0, 0x00, 0xFF.
    Bytes const payload
        = codectest::gzip(concat({ le16(0xC002), Bytes { 10, 250 }, Bytes { 0xF0, 0x00, 0xFF } }));
    // Decoding undoes the XOR row by row: 0x00 ^ 0xF0 = 0xF0 and 0xFF ^ 0xF0 = 0x0F. A set bit
    // picks entry 1 (250), and the gray value appears in every channel checked.
    Image out(8, 3);
    ASSERT_TRUE(codectest::decode_with(codec, payload, out));
    for (std::uint32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(out.at(x, 0)[1], x < 4 ? 250 : 10);
        EXPECT_EQ(out.at(x, 1)[1], x < 4 ? 250 : 10);
        EXPECT_EQ(out.at(x, 2)[0], x < 4 ? 10 : 250);
        EXPECT_EQ(out.at(x, 2)[2], x < 4 ? 10 : 250);
    }
}

// A palette of 0 entries used to decode over whatever the palette scratch held; now it is refused.
TEST(Pal1Codec, HeaderCountsOutsideOneTo256AreRefused)
{
    CPal1Compressor codec;
    Image out(8, 1);
    // 0x0000, 0x4000 and 0xC000 carry a count of 0 with different high flag bits set; 0x0101 is
    // 257 and 0x3FFF is 16383. Ample palette and row bytes follow, so only the count can cause the
    // refusal.
    for (std::uint32_t header : { 0x0000u, 0x4000u, 0xC000u, 0x0101u, 0x3FFFu }) {
        Bytes const payload = codectest::gzip(concat({ le16(header), Bytes(3 * 300, 1), Bytes(8, 0xFF) }));
        EXPECT_FALSE(codectest::decode_with(codec, payload, out)) << std::hex << header;
    }
}

TEST(Pal1Codec, IndexBeyondThePaletteIsBlackNotStale)
{
    CPal1Compressor codec;
    Image out(2, 1);
    // First tile: 4 entries; second: 3 entries (2 bits) whose rows use index 3.
    Bytes const first
        = codectest::gzip(concat({ le16(4), Bytes { 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4 }, Bytes { 0xF0 } }));
    // Four entries give 2 bits per pixel, and 0xF0 is 11 11, so both pixels take entry 3, which is
    // (4,4,4).
    ASSERT_TRUE(codectest::decode_with(codec, first, out));
    EXPECT_EQ(out.at(0, 0)[0], 4);
    Bytes const second
        = codectest::gzip(concat({ le16(3), Bytes { 5, 5, 5, 6, 6, 6, 7, 7, 7 }, Bytes { 0xC0 } }));
    // Three entries still need 2 bits, and 0xC0 is 11 00. Pixel 0 takes index 3, which is beyond
    // the count, and pixel 1 takes entry 0, which is (5,5,5).
    ASSERT_TRUE(codectest::decode_with(codec, second, out));
    EXPECT_EQ(out.at(0, 0)[0], 0);
    EXPECT_EQ(out.at(1, 0)[0], 5);
}

TEST(Pal1Codec, ShortRowsFail)
{
    CPal1Compressor codec;
    Image out(9, 2);
    Bytes const payload
        = codectest::gzip(concat({ le16(2), Bytes { 0, 0, 0, 1, 1, 1 }, Bytes { 0x80, 0x80, 0 } }));
    // Width 9 at 1 bit needs 2 bytes per row, 4 in all, but only 3 follow the palette.
    EXPECT_FALSE(codectest::decode_with(codec, payload, out));
}

} // namespace
