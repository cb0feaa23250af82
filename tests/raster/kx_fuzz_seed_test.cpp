// Writes the seed files of the raster fuzz targets when KRB_WRITE_FUZZ_SEEDS names the
// fuzz/corpus folder; otherwise checks that the committed seeds still decode.

#include "platform/gdi/bitmap.h"
#include "platform/gdi/memory_block.h"
#include "platform/gdi/packed_dib.h"
#include "raster/kx_image.h"
#include "tests/raster/raster_fixtures.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

using namespace rastertest;

namespace {

// Maps "target/name" keys to encoded bytes. The part before the slash chooses the decoder in
// type_of, and, when writing, the sub-folder of the corpus folder.
std::map<std::string, Bytes> make_seeds()
{
    std::map<std::string, Bytes> seeds;
    for (uint32_t bpp : { 1u, 4u, 8u, 24u }) {
        KxImage image(7, 5, bpp);
        image.SetStdPalette();
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                image.SetPixelColor(x, y, KxImage::RGBQUAD { uint8_t(x * 30), uint8_t(y * 50), 90, 0 });
        seeds["raster_bmp/bmp" + std::to_string(bpp)] = encode(image, KxImage::kFormatBmp);
        if (bpp <= 8) {
            // Only the paletted PNG seeds get a transparent index.
            image.SetTransIndex(1);
            seeds["raster_png/palette" + std::to_string(bpp)] = encode(image, KxImage::kFormatPng);
        } else {
            image.SetXDPI(300);
            // This branch runs only for 24 bits, so the keys without a depth are each written
            // once.
            seeds["raster_jpeg/colour"] = encode(image, KxImage::kFormatJpg);
            seeds["raster_png/rgb"] = encode(image, KxImage::kFormatPng);
            image.AlphaCreate();
            image.AlphaSet(1, 1, 7);
            seeds["raster_png/rgba"] = encode(image, KxImage::kFormatPng);
            // The alpha channel is removed again before the conversion to gray, so the gray JPEG
            // is made without alpha.
            image.AlphaDelete();
            image.GrayScale();
            seeds["raster_jpeg/gray"] = encode(image, KxImage::kFormatJpg);
        }
    }
    // RLE streams, an OS/2 header and 16-bit pixels, put together by hand.
    auto bmp = [](uint32_t header_size, uint16_t bpp, uint32_t compression, Bytes palette, Bytes pixels) {
        // The size field and data offset start as zeros. The offset is patched at bytes 10 to 13
        // once the palette length is known, and the size field stays 0.
        Bytes out = { 'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                out.push_back(uint8_t(v >> (8 * i)));
        };
        put(header_size, 4);
        if (header_size == 12) {
            // Every hand-made seed is 4 x 3: 16-bit fields for the 12-byte header, and 32-bit
            // fields plus the pixel byte count as image size for the 40-byte header.
            put(4, 2), put(3, 2), put(1, 2), put(bpp, 2);
        } else {
            put(4, 4), put(3, 4), put(1, 2), put(bpp, 2), put(compression, 4),
                put(uint32_t(pixels.size()), 4);
            put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
        }
        out.insert(out.end(), palette.begin(), palette.end());
        // For the RLE8 seed this is 14 + 40 + 1024 = 1078.
        uint32_t const offset = uint32_t(out.size());
        out.insert(out.end(), pixels.begin(), pixels.end());
        for (int i = 0; i < 4; ++i)
            out[10 + i] = uint8_t(offset >> (8 * i));
        return out;
    };
    // 1024 bytes make 256 four-byte entries for the 8-bit seed, and 64 bytes make 16 entries for
    // the 4-bit seed.
    seeds["raster_bmp/rle8"]
        = bmp(40, 8, 1, Bytes(1024, 0x40), { 2, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 4, 9, 0, 1 });
    seeds["raster_bmp/rle4"]
        = bmp(40, 4, 2, Bytes(64, 0x20), { 3, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 2, 0, 1, 0, 1 });
    // Two 3-byte OS/2 entries, then 3 rows padded to 4 bytes each. The 16-bit seed has 4 pixels of
    // 2 bytes, 8 bytes per row, so 3 rows are 24 bytes.
    seeds["raster_bmp/os2"]
        = bmp(12, 1, 0, { 0, 0, 0, 255, 255, 255 }, { 0x80, 0, 0, 0, 0x40, 0, 0, 0, 0x20, 0, 0, 0 });
    seeds["raster_bmp/rgb16"] = bmp(40, 16, 0, {}, Bytes(24, 0x5A));

    KxImage mono(12, 3, 1);
    mono.SetGrayPalette();
    mono.SetPixelIndex(3, 1, 1);
    seeds["raster_wbmp/mono"] = encode(mono, KxImage::kFormatWbmp);

    // An EXIF block in front of the image data.
    Bytes const exif = { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0x12, 0x01, 3, 0, 1, 0,
        0, 0, 6, 0, 0, 0, 0x1A, 0x01, 5, 0, 1, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0, 44, 1, 0, 0, 1, 0, 0, 0 };
    JpegWriteOptions options;
    // The fixture writes these bytes into the JPEG as its APP1 segment.
    options.app1 = exif;
    Bytes samples(8 * 8 * 3, 0x80);
    seeds["raster_jpeg/exif"] = libjpeg_encode(8, 8, samples, options);

    // Packed DIBs as movable blocks carry them: the DIBs of our images, and 16- and 32-bit bit-field
    // and top-down layouts of the drawing layer.
    for (uint32_t bpp : { 1u, 8u, 24u }) {
        KxImage image(5, 3, bpp);
        image.SetStdPalette();
        image.SetPixelColor(1, 1, KxImage::RGBQUAD { 200, 100, 50, 0 });
        // The handle's bytes are copied out through its view, so each seed is the packed DIB as
        // the block holds it.
        auto const block = image.CopyToHandle();
        auto const view = block->view();
        auto const* first = reinterpret_cast<uint8_t const*>(view.data());
        seeds["raster_handle/dib" + std::to_string(bpp)] = Bytes(first, first + view.size());
    }
    for (int bpp : { 16, 32 }) {
        auto const section
            = platform::gdi::Bitmap::create_section(4, 3, bpp, platform::gdi::Orientation::TopDown);
        section->set_pixel(2, 1, platform::gdi::rgb(10, 200, 30));
        auto const packed = platform::gdi::pack_dib(*section);
        auto const* first = reinterpret_cast<uint8_t const*>(packed.data());
        seeds["raster_handle/section" + std::to_string(bpp)] = Bytes(first, first + packed.size());
    }

    PngSpec interlaced;
    interlaced.width = 9;
    interlaced.height = 9;
    interlaced.bit_depth = 2;
    interlaced.color_type = PNG_COLOR_TYPE_GRAY;
    interlaced.interlaced = true;
    // 9 pixels of 2 bits need 18 bits, rounded up to 3 bytes per row, so 9 rows take 27 bytes.
    interlaced.rows.assign(3 * 9, 0x1B);
    seeds["raster_png/gray2_interlaced"] = libpng_encode(interlaced);
    return seeds;
}

uint32_t type_of(std::string const& name)
{
    // rfind with position 0 matches only a prefix. Any name not matched here, the PNG seeds
    // included, maps to PNG, while handle seeds never reach this function.
    if (name.rfind("raster_bmp", 0) == 0) return KxImage::kFormatBmp;
    if (name.rfind("raster_wbmp", 0) == 0) return KxImage::kFormatWbmp;
    if (name.rfind("raster_jpeg", 0) == 0) return KxImage::kFormatJpg;
    return KxImage::kFormatPng;
}

} // namespace

TEST(KxFuzzSeeds, SeedsDecode)
{
    // When this is unset the seeds are only decoded. When set, each one is also written under that
    // folder.
    char const* target = std::getenv("KRB_WRITE_FUZZ_SEEDS");
    for (auto const& [name, bytes] : make_seeds()) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(bytes.empty());
        KxImage image;
        if (name.rfind("raster_handle", 0) == 0) {
            // Handle seeds go into a movable GHND block, which is unlocked before CreateFromHANDLE
            // reads it.
            auto block = platform::gdi::MemoryBlock::allocate(platform::gdi::GHND, bytes.size());
            std::memcpy(block->lock().data(), bytes.data(), bytes.size());
            block->unlock();
            EXPECT_TRUE(image.CreateFromHANDLE(block.get())) << image.GetLastError();
        } else {
            EXPECT_TRUE(decode(image, bytes, type_of(name))) << image.GetLastError();
        }
        if (target) {
            std::filesystem::path const path = std::filesystem::path(target) / name;
            // Creates the target sub-folder, such as raster_bmp, before the file is written.
            std::filesystem::create_directories(path.parent_path());
            write_file(path.string(), bytes);
        }
    }
}
