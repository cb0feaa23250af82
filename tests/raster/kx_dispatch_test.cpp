/*
 * Checks how KxImage picks a codec and what it reports: detection by trying the decoders in turn
 * from the file's current position, Load's fallback to detection after a typed attempt fails and
 * which error then remains, argument checks of Encode, and the resource, FILE* and memory entry
 * points. A last test shows that decoding a file without resolution keeps the dpi already set on
 * the KxImage, and that the BMP encoder writes it back out. sample() produces the small encoded
 * files these tests share.
 */
#include "raster/kx_image.h"
#include "raster/kx_mem_file.h"
#include "tests/raster/raster_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace rastertest;

namespace {

Bytes sample(uint32_t type)
{
    // WBMP only saves 1-bit images, so that format gets a 1-bit image left blank, and the others
    // get the fixture's 24-bit pattern.
    KxImage image(9, 5, type == KxImage::kFormatWbmp ? 1 : 24);
    if (type != KxImage::kFormatWbmp) fill_pattern(image);
    return encode(image, type);
}

} // namespace

TEST(KxDispatch, DetectionByTrial)
{
    for (uint32_t type :
        { KxImage::kFormatBmp, KxImage::kFormatJpg, KxImage::kFormatPng, KxImage::kFormatWbmp }) {
        SCOPED_TRACE(type);
        Bytes const bytes = sample(type);
        ASSERT_FALSE(bytes.empty());
        // Detection starts where the file stands, seeking back there before each try.
        Bytes prefixed = { 'j', 'u', 'n', 'k' };
        prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
        KxMemFile file(prefixed.data(), prefixed.size());
        ASSERT_TRUE(file.Seek(4, 0));
        KxImage image;
        ASSERT_TRUE(image.Decode(&file, KxImage::kFormatUnknown)) << image.GetLastError();
        EXPECT_EQ(image.GetType(), type);
        EXPECT_EQ(image.GetWidth(), 9u);
    }
}

TEST(KxDispatch, LoadFallsBackToDetectionAndKeepsTheTypedError)
{
    krbtest::TempDir dir;
    std::string const jpg = dir.file("photo.jpg");
    write_file(jpg, sample(KxImage::kFormatJpg));
    KxImage image;
    // The BMP decoder fails on JPEG bytes, and Load then falls back to detection, so the call
    // still succeeds with the type set to JPEG.
    EXPECT_TRUE(image.Load(jpg.c_str(), KxImage::kFormatBmp)); // the BMP attempt fails first
    EXPECT_EQ(image.GetType(), uint32_t(KxImage::kFormatJpg));

    std::string const junk = dir.file("junk.bin");
    write_file(junk, Bytes(64, 0x5A));
    // With a typed request the error of that decoder is kept after detection also fails. An
    // unknown type, and 9, which names no format, give the generic message.
    struct Case {
        uint32_t type;
        char const* error;
    } const cases[] = {
        { KxImage::kFormatUnknown, "Decode: Unknown or wrong format" },
        { KxImage::kFormatBmp, "Error reading BMP info" },
        { KxImage::kFormatWbmp, "Unsupported WBMP type" },
        { 9, "Decode: Unknown or wrong format" },
    };
    for (auto const& c : cases) {
        KxImage bad;
        EXPECT_FALSE(bad.Load(junk.c_str(), c.type));
        EXPECT_STREQ(bad.GetLastError(), c.error);
    }
    KxImage missing;
    EXPECT_FALSE(missing.Load(dir.file("none.png").c_str(), KxImage::kFormatPng));

    KxImage constructed(jpg.c_str(), KxImage::kFormatUnknown);
    EXPECT_TRUE(constructed.IsValid());
}

TEST(KxDispatch, EncoderInputsAndWrappers)
{
    KxImage image(4, 4, 24);
    KxImage empty;
    // Each of these calls must fail before writing anything, each with its own message: a null
    // file, an image with no pixels, format 7, and a multipage request for BMP.
    EXPECT_FALSE(image.Encode(static_cast<KxFile*>(nullptr), KxImage::kFormatBmp));
    EXPECT_STREQ(image.GetLastError(), "null file handler");
    KxMemFile file;
    file.Open();
    EXPECT_FALSE(empty.Encode(&file, KxImage::kFormatPng));
    EXPECT_STREQ(empty.GetLastError(), "null image!!!");
    EXPECT_FALSE(image.Encode(&file, 7));
    EXPECT_STREQ(image.GetLastError(), "Encode: Unknown format");
    KxImage* pages[1] = { &image };
    EXPECT_FALSE(image.Encode(&file, pages, 1, KxImage::kFormatBmp));
    EXPECT_STREQ(image.GetLastError(), "Multipage Encode, Unsupported operation for this format");

    uint8_t existing = 0;
    uint8_t* buffer = &existing;
    long size = 0;
    // With the buffer already pointing at a byte and a size of 0, the buffer form of Encode
    // answers false.
    EXPECT_FALSE(image.Encode(buffer, size, KxImage::kFormatBmp));

    Bytes const bmp = sample(KxImage::kFormatBmp);
    // Registers the BMP bytes as raw data under id 7. Id 8 is never registered, so the second
    // LoadResource fails with "Unable to load resource!".
    auto const module = platform::base::register_module("raster-test-resources");
    platform::base::register_resource(module, platform::base::ResourceKind::RawData, 7,
        std::as_bytes(std::span<uint8_t const>(bmp.data(), bmp.size())));
    KxImage from_resource;
    EXPECT_TRUE(from_resource.LoadResource(
        platform::base::find_resource(module, platform::base::ResourceKind::RawData, 7), KxImage::kFormatBmp,
        module));
    EXPECT_EQ(from_resource.GetWidth(), 9u);
    EXPECT_FALSE(from_resource.LoadResource(
        platform::base::find_resource(module, platform::base::ResourceKind::RawData, 8), KxImage::kFormatBmp,
        module));
    EXPECT_STREQ(from_resource.GetLastError(), "Unable to load resource!");

    krbtest::TempDir dir;
    std::string const path = dir.file("x.bmp");
    write_file(path, bmp);
    FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    KxImage from_stream(stream, KxImage::kFormatUnknown);
    std::fclose(stream);
    EXPECT_EQ(from_stream.GetType(), uint32_t(KxImage::kFormatBmp));
    // The memory constructor takes a non-const pointer, hence the cast.
    KxImage from_memory(const_cast<uint8_t*>(bmp.data()), uint32_t(bmp.size()), KxImage::kFormatBmp);
    EXPECT_TRUE(from_memory.IsValid());
}

TEST(KxDispatch, FilesWithoutResolutionKeepTheImagesDpiInTheHeaderToo)
{
    // A decoder takes the caller's information record: a file that names no resolution keeps its
    // dpi, and the pixels per metre that the encoders write agree with it.
    PngSpec png;
    // The loop passes a PNG, a JPEG whose density unit 0 gives only an aspect ratio, and a short
    // byte sequence, each decoded into an image that already holds 300 x 150 dpi.
    png.width = 2;
    png.height = 1;
    png.rows = { 1, 2, 3, 4, 5, 6 };
    JpegWriteOptions jfif_aspect;
    jfif_aspect.density_unit = 0;
    jfif_aspect.x_density = jfif_aspect.y_density = 1;
    Bytes const files[]
        = { libpng_encode(png), libjpeg_encode(2, 1, Bytes(6, 9), jfif_aspect), Bytes { 0, 0, 3, 1, 0xA0 } };
    for (Bytes const& file : files) {
        KxImage image(1, 1, 24);
        image.SetXDPI(300);
        image.SetYDPI(150);
        ASSERT_TRUE(decode(image, file, KxImage::kFormatUnknown)) << image.GetLastError();
        EXPECT_EQ(image.GetXDPI(), 300);
        // 300 dpi / 0.0254 m per inch = 11811.02, which gives 11811 pixels per metre. 150 dpi
        // gives 5905.5, which rounds to 5906.
        EXPECT_EQ(image.GetHeader().biXPelsPerMeter, 11811);
        EXPECT_EQ(image.GetHeader().biYPelsPerMeter, 5906);
        KxImage saved;
        // Encoding to BMP and decoding again shows that the stored pixels-per-metre values carry
        // the same dpi.
        ASSERT_TRUE(decode(saved, encode(image, KxImage::kFormatBmp), KxImage::kFormatBmp));
        EXPECT_EQ(saved.GetXDPI(), 300);
        EXPECT_EQ(saved.GetYDPI(), 150);
    }
}
