// Small files that claim huge images: each fails, or succeeds within the memory limit, at
// once and with little memory, whichever way it is loaded. Sound large images still load.

#include "raster/kx_image.h"
#include "tests/raster/raster_fixtures.h"
#include "tests/support/child_probe.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

using namespace rastertest;

namespace {

void put_le(Bytes& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void put_be(Bytes& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A BMP with a two-colour palette and RLE data: a run of index 1 at the start of the file's
// first row, a shorter one on its second row, then the end of the bitmap.
Bytes rle_bmp(int32_t width, int32_t height, bool rle4)
{
    Bytes rle = { 200, uint8_t(rle4 ? 0x11 : 1), 0, 0, 50, uint8_t(rle4 ? 0x11 : 1), 0, 1 };
    Bytes out = { 'B', 'M' };
    uint32_t const offset = 14 + 40 + 8;
    put_le(out, offset + uint32_t(rle.size()), 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    put_le(out, 40, 4);
    put_le(out, uint32_t(width), 4);
    put_le(out, uint32_t(height), 4);
    put_le(out, 1, 2);
    put_le(out, rle4 ? 4 : 8, 2);
    put_le(out, rle4 ? 2 : 1, 4); // BI_RLE4 or BI_RLE8
    put_le(out, uint32_t(rle.size()), 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, 2, 4); // colours used
    put_le(out, 0, 4);
    out.insert(out.end(), { 0, 0, 0, 0, 255, 255, 255, 0 });
    out.insert(out.end(), rle.begin(), rle.end());
    return out;
}

void png_chunk(Bytes& out, char const* type, Bytes const& data)
{
    put_be(out, uint32_t(data.size()), 4);
    size_t const start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))), 4);
}

// A PNG with its header, the start of a zlib stream and its end: no row of image data.
Bytes png_without_rows(uint32_t width, uint32_t height, uint8_t color_type, bool interlaced)
{
    Bytes out = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    Bytes header;
    put_be(header, width, 4);
    put_be(header, height, 4);
    header.insert(header.end(), { 8, color_type, 0, 0, uint8_t(interlaced ? 1 : 0) });
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", { 0x78, 0x9C });
    png_chunk(out, "IEND", {});
    return out;
}

// A small real JPEG whose frame header is made to claim `width` x `height`.
Bytes jpeg_claiming(uint16_t width, uint16_t height, int components, bool progressive)
{
    JpegWriteOptions options;
    options.components = components;
    options.color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    options.progressive = progressive;
    Bytes samples(size_t(16) * 16 * size_t(components));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i * 7);
    Bytes file = libjpeg_encode(16, 16, samples, options);
    for (size_t i = 0; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = uint8_t(height >> 8);
            file[i + 6] = uint8_t(height);
            file[i + 7] = uint8_t(width >> 8);
            file[i + 8] = uint8_t(width);
            break;
        }
    }
    return file;
}

// The last scan of a progressive JPEG repeated `times` more before the end marker.
Bytes jpeg_with_repeated_scans(int times)
{
    Bytes file = jpeg_claiming(16, 16, 1, true);
    size_t last_scan = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) last_scan = i;
    Bytes const scan(file.begin() + long(last_scan), file.end() - 2);
    Bytes out(file.begin(), file.end() - 2);
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), { 0xFF, 0xD9 });
    return out;
}

struct HostileCase {
    char const* what;
    Bytes bytes;
    uint32_t type;
    bool loads;
    char const* error; // the typed decode's last error when it fails (a prefix)
};

std::vector<HostileCase> hostile_cases()
{
    Bytes truncated_grey = jpeg_claiming(65500, 65500, 1, false);
    truncated_grey.resize(truncated_grey.size() - 40);
    Bytes truncated_small = jpeg_claiming(6000, 6000, 1, false);
    truncated_small.resize(truncated_small.size() - 40);
    char const* const kLimit = "KXIMAGE_MAX_MEMORY exceeded";
    uint32_t const bmp = KxImage::kFormatBmp;
    uint32_t const jpg = KxImage::kFormatJpg;
    uint32_t const png = KxImage::kFormatPng;
    return {
        { "RLE8 bottom-up 65536 x 65535", rle_bmp(65536, 65535, false), bmp, false, kLimit },
        { "RLE8 top-down 65536 x 65535", rle_bmp(65536, -65535, false), bmp, false, kLimit },
        { "RLE4 top-down 65536 x 65535", rle_bmp(65536, -65535, true), bmp, false, kLimit },
        // Within the limit: only the rows the data reaches are ever written.
        { "RLE8 top-down 30000 x 30000", rle_bmp(30000, -30000, false), bmp, true, nullptr },
        { "RLE4 bottom-up 40000 x 40000", rle_bmp(40000, 40000, true), bmp, true, nullptr },
        { "progressive JPEG 65500 x 65500", jpeg_claiming(65500, 65500, 3, true), jpg, false, kLimit },
        // The pixels fit, the coefficients libjpeg would hold for them do not.
        { "progressive grey JPEG 24000 x 24000", jpeg_claiming(24000, 24000, 1, true), jpg, false, kLimit },
        { "progressive JPEG 3000 x 3000", jpeg_claiming(3000, 3000, 3, true), jpg, true, nullptr },
        { "progressive JPEG of 600 scans", jpeg_with_repeated_scans(600), jpg, false,
            "JPEG: more than 500 scans" },
        { "truncated grey JPEG 65500 x 65500", truncated_grey, jpg, false, kLimit },
        { "truncated grey JPEG 6000 x 6000", truncated_small, jpg, true, nullptr },
        { "RGBA PNG 37800 x 37800", png_without_rows(37800, 37800, 6, false), png, false, kLimit },
        // Within the limit, no rows: no alpha plane is made.
        { "RGBA PNG 15000 x 15000", png_without_rows(15000, 15000, 6, false), png, false, "" },
        { "interlaced grey PNG 25000 x 25000", png_without_rows(25000, 25000, 0, true), png, false, kLimit },
    };
}

} // namespace

TEST(KxHostile, SmallFilesClaimingHugeImagesCostLittleWhicheverWayTheyLoad)
{
    ASSERT_EQ(KxImage::GetMaxMemory(), KxImage::kDefaultMaxMemory);
    krbtest::TempDir dir;
    for (auto const& c : hostile_cases()) {
        SCOPED_TRACE(c.what);
        // A few hundred bytes each; the many scans take a few kilobytes.
        ASSERT_LT(c.bytes.size(), 32768u);
        std::string const path = dir.file("hostile.img");
        write_file(path, c.bytes);
        struct Way {
            char const* name;
            std::function<bool(KxImage&)> load;
        };
        Way const ways[] = {
            { "typed, from memory", [&](KxImage& image) { return decode(image, c.bytes, c.type); } },
            { "detected, from memory", [&](KxImage& image) { return decode(image, c.bytes, 0); } },
            { "detected, from a file",
                [&](KxImage& image) { return image.Load(path.c_str(), KxImage::kFormatUnknown); } },
        };
        for (auto const& way : ways) {
            SCOPED_TRACE(way.name);
            bool const typed = std::string_view(way.name).starts_with("typed");
            auto const run = krbtest::run_in_child([&] {
                KxImage image;
                bool const ok = way.load(image);
                if (!ok && typed && c.error && !std::string_view(image.GetLastError()).starts_with(c.error))
                    return !ok; // a wrong reason: reported as the wrong result
                if (ok && c.bytes[0] == 'B') {
                    // The file's first row holds the run: the top row of a top-down file.
                    bool const top_down
                        = int32_t(c.bytes[22] | c.bytes[23] << 8 | c.bytes[24] << 16 | c.bytes[25] << 24) < 0;
                    int32_t const row = top_down ? int32_t(image.GetHeight()) - 1 : 0;
                    if (image.GetPixelIndex(199, row) != 1 || image.GetPixelIndex(200, row) != 0) return !ok;
                }
                return ok;
            });
            if (std::getenv("KX_HOSTILE_VERBOSE"))
                std::printf(
                    "%-40s %-22s %d %.3fs %ldMB\n", c.what, way.name, run.value, run.seconds, run.peak_mb);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.value, c.loads);
            // Processor time: the tests run beside others, under the sanitizers.
            EXPECT_LT(run.cpu_seconds, 1.0) << run.seconds << " s of wall-clock time";
            EXPECT_LT(run.peak_mb, 256);
        }
    }
}

TEST(KxHostile, TheLimitIsTheHostsAndCoversPixelsAndPlanes)
{
    KxImage::SetMaxMemory(1 << 20);
    KxImage image;
    EXPECT_FALSE(image.Create(1024, 1025, 8));
    EXPECT_STREQ(image.GetLastError(), "KXIMAGE_MAX_MEMORY exceeded");
    // 512 KiB of pixels leave room for one plane, not two.
    ASSERT_TRUE(image.Create(1024, 512, 8));
    EXPECT_TRUE(image.AlphaCreate());
    EXPECT_FALSE(image.SelectionCreate());
    EXPECT_STREQ(image.GetLastError(), "KXIMAGE_MAX_MEMORY exceeded");
    KxImage copy(image);
    EXPECT_TRUE(copy.AlphaIsValid());

    // A decoder refuses before its allocation: a PNG whose pixels fit but whose alpha does not.
    KxImage png;
    EXPECT_FALSE(decode(png, png_without_rows(560, 560, 6, false), KxImage::kFormatPng));
    EXPECT_STREQ(png.GetLastError(), "KXIMAGE_MAX_MEMORY exceeded");

    KxImage::SetMaxMemory(0);
    EXPECT_EQ(KxImage::GetMaxMemory(), KxImage::kDefaultMaxMemory);
    EXPECT_TRUE(image.SelectionCreate());
    // The former limit, width x height x bpp / 256 up to 256000000, let a 24-bit image of
    // 8 GB through.
    EXPECT_FALSE(image.Create(51000, 51000, 24));
    EXPECT_STREQ(image.GetLastError(), "KXIMAGE_MAX_MEMORY exceeded");
}

TEST(KxHostile, SoundLargeImagesStillLoad)
{
    char const* const photo = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";
    ASSERT_TRUE(std::filesystem::exists(photo)) << "package mate-backgrounds";
    KxImage from_file;
    ASSERT_TRUE(from_file.Load(photo, KxImage::kFormatUnknown)) << from_file.GetLastError();
    EXPECT_EQ(from_file.GetWidth(), 5640u);
    EXPECT_EQ(from_file.GetHeight(), 3172u);
    Bytes const bytes = read_file(photo);
    KxImage from_memory;
    ASSERT_TRUE(decode(from_memory, bytes, KxImage::kFormatJpg)) << from_memory.GetLastError();
    EXPECT_EQ(std::memcmp(from_file.GetBits(), from_memory.GetBits(), from_file.GetHeader().biSizeImage), 0);

    // A 20000 x 20000 gray PNG (400 MB of pixels), written row by row.
    krbtest::TempDir dir;
    std::string const path = dir.file("big.png");
    constexpr uint32_t kSide = 20000;
    auto grey = [](uint32_t x, uint32_t y) { return uint8_t(x / 97 + y / 89); };
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(out);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        Bytes row(kSide);
        if (setjmp(png_jmpbuf(png)) == 0) {
            png_init_io(png, out);
            png_set_compression_level(png, 1);
            png_set_filter(png, 0, PNG_FILTER_NONE);
            png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            for (uint32_t y = 0; y < kSide; ++y) {
                for (uint32_t x = 0; x < kSide; ++x)
                    row[x] = grey(x, y);
                png_write_row(png, row.data());
            }
            png_write_end(png, info);
        }
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
    }
    KxImage big;
    ASSERT_TRUE(big.Load(path.c_str(), KxImage::kFormatUnknown)) << big.GetLastError();
    EXPECT_EQ(big.GetWidth(), kSide);
    EXPECT_EQ(big.GetHeight(), kSide);
    EXPECT_EQ(big.GetBpp(), 8);
    for (uint32_t y : { 0u, 7777u, kSide - 1 })
        for (uint32_t x : { 0u, 12345u, kSide - 1 })
            EXPECT_EQ(big.GetPixelIndex(int32_t(x), int32_t(kSide - 1 - y)), grey(x, y));
}
