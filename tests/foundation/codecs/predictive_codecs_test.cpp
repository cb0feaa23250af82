/*
 * Tests the gray and colour predictive tile codecs, whose inflated payload is one predictor-index
 * byte followed by residuals: one byte per pixel for gray, three for colour. Encoded images must
 * round-trip exactly and store an index within the range the encoder picks from. Hand-built
 * payloads made with make_gray_residuals and make_color_residuals probe every index the decoder
 * accepts. Edge cases cover one-pixel-wide and tiny tiles, the two colour residual layouts, and
 * short or empty payloads.
 */
#include "foundation/codecs/color_predictive_compressor.h"
#include "foundation/codecs/gray_predictive_compressor.h"
#include "foundation/codecs/predictive_coding.h"
#include "foundation/streams/gzip_input_stream.h"
#include "tests/foundation/codecs/codec_test_support.h"

#include <gtest/gtest.h>

namespace {

using codectest::Bytes;
using codectest::Image;

// The first inflated byte of a payload: the predictor index.
int stored_index(Bytes const& payload)
{
    // Opens a gzip stream over the payload bytes and reads a single byte. It returns -1 on a
    // failed open or a short read, and the range checks at the call sites then reject that value.
    MemoryInputStream raw(payload.data(), payload.data() + payload.size());
    GzipInputStream gz;
    if (!gz.open(raw)) return -1;
    std::uint8_t index = 0;
    std::uint32_t got = 0;
    if (!gz.read(1, &index, &got) || got != 1) return -1;
    return index;
}

TEST(GrayPredictiveCodec, RoundTripNaturalImage)
{
    CGrayPredictiveCompressor codec;
    Image const image = codectest::gray_gradient_noise(45, 31, 3);
    Bytes const payload = codectest::encode_payload(codec, image);
    ASSERT_FALSE(payload.empty());
    // The encoder is expected to pick only from indexes 0 to 5, even though the decoder accepts up
    // to 8.
    int const index = stored_index(payload);
    EXPECT_GE(index, 0);
    EXPECT_LE(index, 5);
    // Pre-filled with 0xEE so any byte the decoder leaves unwritten shows up as a difference.
    Image out(45, 31, 3, 0xEE);
    ASSERT_TRUE(codectest::decode_with(codec, payload, out));
    EXPECT_EQ(codectest::max_difference(out, image), 0);
    EXPECT_TRUE(codectest::encode_payload(codec, codectest::gradient_noise(8, 8)).empty()); // not gray
}

TEST(GrayPredictiveCodec, AllZeroImageChoosesIndexZero)
{
    CGrayPredictiveCompressor codec;
    Image const flat(64, 64, 0, 0);
    EXPECT_EQ(stored_index(codectest::encode_payload(codec, flat)), 0);
}

// Every index the decoder accepts, from hand-built payloads; 9 and above fail.
TEST(GrayPredictiveCodec, DecoderAcceptsIndexesZeroToEight)
{
    CGrayPredictiveCompressor codec;
    Image const image = codectest::gray_gradient_noise(13, 7);
    // Indexes from kGrayPredictorCount upward keep all-zero residuals. The loop runs to 11, so
    // indexes 9 to 11 are tried and must be refused.
    for (int index = 0; index < 12; ++index) {
        Bytes raw(1 + 13 * 7);
        raw[0] = static_cast<std::uint8_t>(index);
        if (index < codecs::kGrayPredictorCount)
            codecs::make_gray_residuals(codecs::gray_predictor(static_cast<std::uint8_t>(index)),
                image.pixels.data(), 13, 7, image.stride, raw.data() + 1);
        Image out(13, 7);
        // A decode counts only if every pixel matches, so each accepted index must undo exactly
        // what make_gray_residuals produced for it.
        bool const ok = codectest::decode_with(codec, codectest::gzip(raw, kGzipFilteredStrategy), out);
        EXPECT_EQ(ok, index < 9) << index;
        if (ok) {
            EXPECT_EQ(codectest::max_difference(out, image), 0) << index;
        }
    }
}

TEST(ColorPredictiveCodec, RoundTripAndChoiceRange)
{
    CColorPredictiveCompressor codec;
    for (std::uint32_t width : { 1u, 2u, 40u }) {
        Image const image = codectest::gradient_noise(width, 21, 2);
        Bytes const payload = codectest::encode_payload(codec, image);
        ASSERT_FALSE(payload.empty()) << width;
        int const index = stored_index(payload);
        // Only indexes 2 to 5 are expected from the encoder here. Widths 1 and 2 also exercise
        // narrow tiles.
        EXPECT_GE(index, 2);
        EXPECT_LE(index, 5);
        Image out(width, 21, 2, 0xEE);
        ASSERT_TRUE(codectest::decode_with(codec, payload, out));
        EXPECT_EQ(codectest::max_difference(out, image), 0) << width;
    }
}

TEST(ColorPredictiveCodec, DecoderAcceptsIndexesZeroToSeventeenInBothLayouts)
{
    CColorPredictiveCompressor codec;
    Image const image = codectest::gradient_noise(11, 6);
    for (int index = 0; index < 20; ++index) {
        // One index byte plus three residual bytes per pixel.
        Bytes raw(1 + 3 * 11 * 6);
        raw[0] = static_cast<std::uint8_t>(index);
        if (index < codecs::kColorPredictorCount)
            codecs::make_color_residuals(codecs::color_predictor(static_cast<std::uint8_t>(index)),
                image.pixels.data(), 11, 6, image.stride, raw.data() + 1);
        Image out(11, 6);
        bool const ok = codectest::decode_with(codec, codectest::gzip(raw, kGzipFilteredStrategy), out);
        // Indexes 18 and 19 must fail, and every lower index must round-trip exactly.
        EXPECT_EQ(ok, index < 18) << index;
        if (ok) {
            EXPECT_EQ(codectest::max_difference(out, image), 0) << index;
        }
    }
}

TEST(ColorPredictiveCodec, PlanarLayoutIsChannelRowsOneAfterAnother)
{
    // Predictor "pre" planar (index 7) on one row: residuals of channel 0, then 1, then 2.
    Image image(3, 1);
    std::uint8_t const values[9] = { 10, 20, 30, 11, 22, 33, 15, 25, 35 };
    std::copy(values, values + 9, image.pixels.begin());
    Bytes raw(10);
    codecs::make_color_residuals(
        codecs::color_predictor(7), image.pixels.data(), 3, 1, image.stride, raw.data() + 1);
    EXPECT_EQ(Bytes(raw.begin() + 1, raw.end()), (Bytes { 10, 1, 4, 20, 2, 3, 30, 3, 2 }));
    codecs::make_color_residuals(
        codecs::color_predictor(6), image.pixels.data(), 3, 1, image.stride, raw.data() + 1);
    EXPECT_EQ(Bytes(raw.begin() + 1, raw.end()), (Bytes { 10, 20, 30, 1, 2, 3, 4, 3, 2 }));
}

// A one-pixel-wide tile is one column with a = c = d = 0; the interior loops used to read the
// up-right neighbour and write beyond the row.
TEST(PredictiveCodecs, WidthOneTiles)
{
    Image const gray = codectest::gray_gradient_noise(1, 9);
    CGrayPredictiveCompressor gray_codec;
    // Each gray predictor is hand-coded for a 1x9 tile and must decode back exactly.
    for (int index = 0; index < codecs::kGrayPredictorCount; ++index) {
        Bytes raw(1 + 9);
        raw[0] = static_cast<std::uint8_t>(index);
        codecs::make_gray_residuals(codecs::gray_predictor(static_cast<std::uint8_t>(index)),
            gray.pixels.data(), 1, 9, gray.stride, raw.data() + 1);
        Image out(1, 9);
        ASSERT_TRUE(codectest::decode_with(gray_codec, codectest::gzip(raw), out));
        EXPECT_EQ(out.pixels, gray.pixels) << index;
    }
    Image const colour = codectest::gradient_noise(1, 9);
    CColorPredictiveCompressor colour_codec;
    // Colour is covered through the encoder's own choice of predictor, not through every index.
    Bytes const payload = codectest::encode_payload(colour_codec, colour);
    Image out(1, 9);
    ASSERT_TRUE(codectest::decode_with(colour_codec, payload, out));
    EXPECT_EQ(out.pixels, colour.pixels);
}

// The trial buffers were twice the input: too small for zlib on tiny tiles, so they could not be
// encoded at all.
TEST(PredictiveCodecs, TinyTilesEncode)
{
    CGrayPredictiveCompressor gray_codec;
    CColorPredictiveCompressor colour_codec;
    // Sides 1 and 2 give tiles of 1 and 4 pixels; both encoders must still produce a payload for
    // them.
    for (std::uint32_t side : { 1u, 2u }) {
        Image const gray = codectest::gray_gradient_noise(side, side);
        Bytes const payload = codectest::encode_payload(gray_codec, gray);
        ASSERT_FALSE(payload.empty()) << side;
        Image out(side, side);
        ASSERT_TRUE(codectest::decode_with(gray_codec, payload, out));
        EXPECT_EQ(out.pixels, gray.pixels);

        Image const colour = codectest::gradient_noise(side, side);
        Bytes const colour_payload = codectest::encode_payload(colour_codec, colour);
        ASSERT_FALSE(colour_payload.empty()) << side;
        Image colour_out(side, side);
        ASSERT_TRUE(codectest::decode_with(colour_codec, colour_payload, colour_out));
        EXPECT_EQ(colour_out.pixels, colour.pixels);
    }
}

TEST(PredictiveCodecs, TruncatedResidualsFail)
{
    CGrayPredictiveCompressor codec;
    Image out(10, 10);
    // A 10x10 gray tile needs 1 + 100 bytes, so a payload one residual short must fail.
    Bytes raw(1 + 99, 0);
    EXPECT_FALSE(codectest::decode_with(codec, codectest::gzip(raw), out));
    // An empty inflated stream lacks even the index byte.
    EXPECT_FALSE(codectest::decode_with(codec, codectest::gzip(Bytes {}), out));
}

} // namespace
