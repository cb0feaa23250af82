#include "foundation/codecs/real_jpeg_compressor.h"
#include "foundation/streams/fixed_memory_output_stream.h"
#include "tests/foundation/codecs/codec_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <jpeglib.h>

namespace {

using codectest::Bytes;
using codectest::Image;

// A JPEG made by libjpeg itself from packed rows of `components` bytes per pixel.
Bytes libjpeg_encode(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE space,
    std::vector<std::uint8_t> const& rows, int quality = 90)
{
    return codectest::libjpeg_encode(width, height, components, space, rows.data(), 0, quality);
}

// An RGB JPEG of gradient_noise with libjpeg's own byte order (first byte = red).
Bytes natural_jpeg(std::uint32_t width, std::uint32_t height, int quality = 90)
{
    Image const image = codectest::gradient_noise(width, height);
    return libjpeg_encode(width, height, 3, JCS_RGB, image.pixels, quality);
}

bool decode(Bytes const& jpeg, Image& out)
{
    CRealJpegCompressor codec;
    return codectest::decode_with(codec, jpeg, out);
}

bool row_untouched(Image const& image, std::uint32_t y, std::uint8_t sentinel)
{
    for (std::uint32_t i = 0; i < image.stride; ++i)
        if (image.pixels[y * image.stride + i] != sentinel) return false;
    return true;
}

TEST(RealJpeg, RoundTripNaturalImage)
{
    CRealJpegCompressor codec;
    EXPECT_EQ(codec.id(), CodecId::from_text("TJS1"));
    EXPECT_FALSE(codec.is_lossless());
    Image const image = codectest::gradient_noise(160, 120, 4);
    Bytes const jpeg = codectest::encode_payload(codec, image);
    ASSERT_GT(jpeg.size(), 4096u); // several destination buffers
    Image out(160, 120, 4, 0xEE);
    ASSERT_TRUE(codectest::decode_with(codec, jpeg, out));
    EXPECT_LE(codectest::mean_difference(image, out), 3.0);
    EXPECT_LE(codectest::max_difference(image, out), 30);
    for (std::uint32_t y = 0; y < 120; ++y) // padding untouched
        for (std::uint32_t i = 3 * 160; i < out.stride; ++i)
            ASSERT_EQ(out.pixels[y * out.stride + i], 0xEE);
}

TEST(RealJpeg, DefaultsAreQuality95BaselineWith420Sampling)
{
    CRealJpegCompressor codec;
    Image const image = codectest::gradient_noise(32, 32);
    MemoryOutputStream out;
    std::uint32_t const size = codec.encode(&out, 32, 32, image.stride, image.pixels.data(), nullptr);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(size, out.size());

    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, out.data(), out.size());
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    EXPECT_FALSE(cinfo.progressive_mode);
    EXPECT_EQ(cinfo.num_components, 3);
    EXPECT_EQ(cinfo.comp_info[0].h_samp_factor, 2);
    EXPECT_EQ(cinfo.comp_info[0].v_samp_factor, 2);
    EXPECT_EQ(cinfo.comp_info[1].h_samp_factor, 1);

    jpeg_compress_struct reference {};
    jpeg_error_mgr reference_errors {};
    reference.err = jpeg_std_error(&reference_errors);
    jpeg_create_compress(&reference);
    reference.in_color_space = JCS_RGB;
    reference.input_components = 3;
    jpeg_set_defaults(&reference);
    jpeg_set_quality(&reference, 95, TRUE);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(cinfo.quant_tbl_ptrs[0]->quantval[i], reference.quant_tbl_ptrs[0]->quantval[i]);
    jpeg_destroy_compress(&reference);
    jpeg_destroy_decompress(&cinfo);
}

// Pixels of a JPEG decoded by libjpeg itself into packed RGB rows.
std::vector<std::uint8_t> libjpeg_decode_rgb(Bytes const& jpeg, std::uint32_t width, std::uint32_t height)
{
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    std::vector<std::uint8_t> rgb(std::size_t { width } * height * 3);
    while (cinfo.output_scanline < height) {
        JSAMPROW row = rgb.data() + std::size_t { cinfo.output_scanline } * width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rgb;
}

// Stored mode-4 tiles rely on this mapping: the JPEG's first (red) component is byte 0, in both
// directions. Pure red does not come back as 255: libjpeg codes it as Y = 76, Cr = 255 and
// rebuilds red as 76 + 178 = 254, at every quality (the library's own RGB decode gives the same).
TEST(RealJpeg, PureRedLandsInByteZero)
{
    std::vector<std::uint8_t> red(16 * 16 * 3);
    for (std::size_t i = 0; i < red.size(); i += 3)
        red[i] = 255;
    for (int quality : { 95, 100 }) {
        Bytes const jpeg = libjpeg_encode(16, 16, 3, JCS_RGB, red, quality);
        Image out(16, 16);
        ASSERT_TRUE(decode(jpeg, out));
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) {
                ASSERT_EQ(out.at(x, y)[0], 254) << quality;
                ASSERT_EQ(out.at(x, y)[1], 0) << quality;
                ASSERT_EQ(out.at(x, y)[2], 0) << quality;
            }
    }

    // The encoder hands byte 0 to libjpeg as red: the library's own decode sees a red image.
    Image tile(16, 16);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            tile.at(x, y)[0] = 255;
    CRealJpegCompressor codec;
    Bytes const jpeg = codectest::encode_payload(codec, tile);
    ASSERT_FALSE(jpeg.empty());
    std::vector<std::uint8_t> const rgb = libjpeg_decode_rgb(jpeg, 16, 16);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        ASSERT_EQ(rgb[i], 254);
        ASSERT_EQ(rgb[i + 1], 0);
        ASSERT_EQ(rgb[i + 2], 0);
    }
}

TEST(RealJpeg, GrayJpegGivesThreeEqualBytes)
{
    std::vector<std::uint8_t> gray(24 * 8);
    for (std::size_t i = 0; i < gray.size(); ++i)
        gray[i] = static_cast<std::uint8_t>(i * 5);
    Bytes const jpeg = libjpeg_encode(24, 8, 1, JCS_GRAYSCALE, gray);
    Image out(24, 8);
    ASSERT_TRUE(decode(jpeg, out));
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 24; ++x) {
            EXPECT_EQ(out.at(x, y)[0], out.at(x, y)[1]);
            EXPECT_EQ(out.at(x, y)[1], out.at(x, y)[2]);
        }
}

TEST(RealJpeg, EmptyOrClosedStreamFails)
{
    Image out(8, 8);
    Bytes const nothing;
    EXPECT_FALSE(decode(nothing, out));
    std::uint8_t const byte = 0;
    MemoryInputStream empty(&byte, &byte);
    CRealJpegCompressor codec;
    EXPECT_FALSE(codec.decode(&empty, 8, 8, out.stride, out.pixels.data()));
    EXPECT_FALSE(decode(Bytes { 0xFF, 0xD8, 0x12, 0x34, 0x56 }, out));
}

// The library still hands out every row of an image cut inside its scan (the rows after the cut
// come out flat); the decode succeeds.
TEST(RealJpeg, StreamCutInsideTheScanYieldsEveryRow)
{
    Bytes jpeg = natural_jpeg(64, 64);
    jpeg.resize(jpeg.size() / 2);
    Image out(64, 64, 0, 0xEE);
    ASSERT_TRUE(decode(jpeg, out));
    for (std::uint32_t y = 0; y < 64; ++y)
        EXPECT_FALSE(row_untouched(out, y, 0xEE)) << y;
}

TEST(RealJpeg, ShorterJpegLeavesTheExtraRowsAlone)
{
    Bytes const jpeg = natural_jpeg(16, 10);
    Image out(16, 16, 0, 0xEE);
    ASSERT_TRUE(decode(jpeg, out));
    for (std::uint32_t y = 0; y < 10; ++y)
        EXPECT_FALSE(row_untouched(out, y, 0xEE)) << y;
    for (std::uint32_t y = 10; y < 16; ++y)
        EXPECT_TRUE(row_untouched(out, y, 0xEE)) << y;
}

TEST(RealJpeg, TallerJpegFillsTheTileAndFails)
{
    Bytes const jpeg = natural_jpeg(16, 20);
    Image out(16, 16, 0, 0xEE);
    EXPECT_FALSE(decode(jpeg, out));
    for (std::uint32_t y = 0; y < 16; ++y)
        EXPECT_FALSE(row_untouched(out, y, 0xEE)) << y;
}

// A scanline is written whole at the start of its row: a wider JPEG used to run past the caller's
// rows. The buffer here is exactly the tile, so an overrun shows under the address sanitizer.
TEST(RealJpeg, WiderJpegIsRefusedWithoutWriting)
{
    Bytes const jpeg = natural_jpeg(40, 16);
    Image out(16, 16, 0, 0xEE);
    EXPECT_FALSE(decode(jpeg, out));
    for (std::uint32_t y = 0; y < 16; ++y)
        EXPECT_TRUE(row_untouched(out, y, 0xEE)) << y;
}

TEST(RealJpeg, NarrowerJpegFillsTheLeftOfEachRow)
{
    Bytes const jpeg = natural_jpeg(10, 16);
    Image out(16, 16, 0, 0xEE);
    ASSERT_TRUE(decode(jpeg, out));
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t i = 30; i < 48; ++i)
            EXPECT_EQ(out.pixels[y * out.stride + i], 0xEE);
}

TEST(RealJpeg, OutputThatRefusesBytesFailsTheEncode)
{
    CRealJpegCompressor codec;
    Image const image = codectest::gradient_noise(64, 64);
    FixedMemoryOutputStream small(100);
    EXPECT_EQ(codec.encode(&small, 64, 64, image.stride, image.pixels.data(), nullptr), 0u);
    MemoryOutputStream closed;
    closed.close();
    EXPECT_EQ(codec.encode(&closed, 8, 8, image.stride, image.pixels.data(), nullptr), 0u);
    // The codec is still usable afterwards.
    MemoryOutputStream fine;
    EXPECT_GT(codec.encode(&fine, 64, 64, image.stride, image.pixels.data(), nullptr), 0u);
}

// Bytes the source manager held from one stream (after a failure, or after the end of the image)
// must not be read as the start of the next.
TEST(RealJpeg, EachDecodeStartsAfresh)
{
    CRealJpegCompressor codec;
    Bytes const good = natural_jpeg(16, 16);
    Bytes with_tail = good;
    with_tail.insert(with_tail.end(), { 1, 2, 3, 4 });
    Bytes const bad { 'T', 'J', 'S', '1', 0xFF, 0xD8, 0xFF };
    Image out(16, 16);
    EXPECT_FALSE(codectest::decode_with(codec, bad, out));
    EXPECT_TRUE(codectest::decode_with(codec, good, out));
    EXPECT_TRUE(codectest::decode_with(codec, with_tail, out));
    EXPECT_TRUE(codectest::decode_with(codec, good, out));
}

// A header may claim an image of any size; a progressive one is buffered whole. The working memory
// of a decode is bounded, so a huge claim fails at once instead of allocating gigabytes.
TEST(RealJpeg, HugeProgressiveHeaderFailsWithoutBufferingIt)
{
    Image const image = codectest::gradient_noise(16, 16);
    Bytes jpeg = codectest::libjpeg_encode(16, 16, 3, JCS_RGB, image.pixels.data(), image.stride,
        codectest::kLibjpegDefaultQuality, codectest::JpegScan::Progressive);

    // Frame header (FF C2): length, precision, then height and width: claim 60000 x 60000.
    std::size_t sof = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    jpeg[sof + 5] = 0xEA;
    jpeg[sof + 6] = 0x60;
    jpeg[sof + 7] = 0xEA;
    jpeg[sof + 8] = 0x60;
    Image out(60000, 2);
    EXPECT_FALSE(decode(jpeg, out));
}

TEST(RealJpeg, GarbageAfterTheStartNeverCrashes)
{
    Bytes jpeg = natural_jpeg(32, 32);
    for (std::size_t i = 20; i < jpeg.size(); i += 7)
        jpeg[i] = static_cast<std::uint8_t>(jpeg[i] * 31 + 7);
    Image out(32, 32);
    decode(jpeg, out); // either result; no crash, no overrun
    SUCCEED();
}

} // namespace
