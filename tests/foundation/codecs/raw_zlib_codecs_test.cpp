/*
 * Checks the payloads of three codecs, byte for byte and through decoding. The raw codec's payload
 * is one mode byte followed by the samples, and the test reads that mode byte back. The zlib
 * codec's payload is a gzip stream of the in-memory rows, which is inflated here with
 * GzipInputStream. The gray zlib codec turns colour input down with an empty payload. Every decode
 * goes through codectest helpers into Image buffers, and truncated payloads must make it return
 * false.
 */
#include "foundation/codecs/gray_zlib_compressor.h"
#include "foundation/codecs/raw_compressor.h"
#include "foundation/codecs/zlib_compressor.h"
#include "foundation/streams/gzip_input_stream.h"
#include "tests/foundation/codecs/codec_test_support.h"

#include <gtest/gtest.h>

namespace {

using codectest::Bytes;
using codectest::Image;

TEST(RawCodec, ColourKeepsTheRowPadding)
{
    CRawCompressor codec;
    Image const image = codectest::gradient_noise(7, 5, 3);
    // In colour form the payload is mode 0 followed by every byte of pixels, row padding included,
    // so its size is 1 + pixels.size().
    Bytes const payload = codectest::encode_payload(codec, image);
    ASSERT_EQ(payload.size(), 1 + image.pixels.size());
    EXPECT_EQ(payload[0], 0);
    EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), payload.begin() + 1));
    Image out(7, 5, 3, 0);
    ASSERT_TRUE(codectest::decode_with(codec, payload, out));
    EXPECT_EQ(out.pixels, image.pixels); // padding included
}

TEST(RawCodec, GrayFormAndAnyNonZeroModeIsGray)
{
    CRawCompressor codec;
    Image const image = codectest::gray_gradient_noise(6, 4, 2);
    Bytes payload = codectest::encode_payload(codec, image);
    // The gray form stores one sample a pixel and no padding: 1 + 6 * 4 = 25 bytes for this 6 x 4
    // image.
    ASSERT_EQ(payload.size(), 1u + 6 * 4);
    EXPECT_EQ(payload[0], 1);
    // Only the mode byte is rewritten between rounds, so the decoder must treat 1, 2 and 0xFF
    // alike as the gray form.
    for (std::uint8_t mode : { 1, 2, 0xFF }) {
        payload[0] = mode;
        Image out(6, 4, 2, 0xEE);
        ASSERT_TRUE(codectest::decode_with(codec, payload, out)) << int(mode);
        EXPECT_EQ(codectest::max_difference(out, image), 0);
        // Byte 18 of a 6-pixel row comes right after the 18 bytes of colour, so it is padding and
        // keeps its 0xEE fill.
        EXPECT_EQ(out.pixels[3 * 6], 0xEE); // padding not written in the gray form
    }
}

TEST(RawCodec, ShortPayloadsFail)
{
    CRawCompressor codec;
    Image const image = codectest::gradient_noise(4, 4);
    Bytes payload = codectest::encode_payload(codec, image);
    Image out(4, 4);
    // The sizes are empty, the mode byte alone and one byte short of the full payload, and each
    // must fail.
    for (std::size_t size : { std::size_t { 0 }, std::size_t { 1 }, payload.size() - 1 }) {
        Bytes cut(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(codectest::decode_with(codec, cut, out)) << size;
    }
    // A gray mode byte with only two samples behind it is far short of the 16 that a 4 x 4 image
    // needs.
    Bytes gray { 1, 2, 3 };
    EXPECT_FALSE(codectest::decode_with(codec, gray, out));
}

TEST(ZlibCodec, RoundTripAndLayout)
{
    CZlibCompressor codec;
    Image const image = codectest::gradient_noise(33, 17, 1);
    Bytes const payload = codectest::encode_payload(codec, image);
    ASSERT_FALSE(payload.empty());
    // The payload is a gzip stream of the rows as held in memory.
    MemoryInputStream raw(payload.data(), payload.data() + payload.size());
    GzipInputStream gz;
    ASSERT_TRUE(gz.open(raw));
    // The buffer is 10 bytes larger than the image, so an inflated stream that ran long would show
    // up in the count.
    Bytes inflated(image.pixels.size() + 10);
    std::uint32_t got = 0;
    ASSERT_TRUE(gz.read(static_cast<std::uint32_t>(inflated.size()), inflated.data(), &got));
    EXPECT_EQ(got, image.pixels.size());
    inflated.resize(got);
    EXPECT_EQ(inflated, image.pixels);

    Image out(33, 17, 1, 0);
    ASSERT_TRUE(codectest::decode_with(codec, payload, out));
    EXPECT_EQ(out.pixels, image.pixels);
    // Cutting the last 10 bytes takes away the end of the gzip stream, and the decode must report
    // that.
    Bytes cut(payload.begin(), payload.end() - 10);
    EXPECT_FALSE(codectest::decode_with(codec, cut, out));
}

TEST(GrayZlibCodec, RoundTripAndRefusesColour)
{
    CGrayZlibCompressor codec;
    Image const gray = codectest::gray_gradient_noise(21, 13, 2);
    Bytes const payload = codectest::encode_payload(codec, gray);
    ASSERT_FALSE(payload.empty());
    // The test pins the gzip of no data at 20 bytes.
    EXPECT_EQ(codectest::gzip(Bytes {}).size(), 20u);
    Image out(21, 13, 2, 0xEE);
    ASSERT_TRUE(codectest::decode_with(codec, payload, out));
    EXPECT_EQ(codectest::max_difference(out, gray), 0);
    // Colour input yields an empty payload rather than a lossy gray one.
    EXPECT_TRUE(codectest::encode_payload(codec, codectest::gradient_noise(8, 8)).empty());

    // A payload of a smaller image is too short for this one.
    Image big(22, 13);
    // The output is one pixel wider, so the decoder wants 13 more samples than the payload
    // carries.
    EXPECT_FALSE(codectest::decode_with(codec, payload, big));
}

} // namespace
