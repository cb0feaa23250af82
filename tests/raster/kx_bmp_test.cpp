/*
 * Builds BMP files byte by byte from a BmpSpec with bmp_bytes, decodes them through the fixture
 * helpers, and checks sizes, pixel indexes, colours, resolution and error strings of KxImage's BMP
 * and WBMP codecs. Round-trip tests first encode a KxImage and then decode it again. The table
 * tests change one BmpSpec field per case, so each case checks one header form, RLE stream, mask
 * layout or malformed field. The last two tests cover the dimensions-only and cancel modes set
 * through SetEscape, and WBMP saving, loading and refusal.
 */
#include "raster/kx_image.h"
#include "raster/kx_mem_file.h"
#include "tests/raster/raster_fixtures.h"

#include <climits>
#include <gtest/gtest.h>

using namespace rastertest;
using RGBQUAD = KxImage::RGBQUAD;

namespace {

// Writes the low 16 bits of v, least significant byte first. For example, 0x4D42 becomes 0x42 then
// 0x4D, which is the "BM" signature.
void put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Little-endian 32-bit write made of two put16 calls, low half first. For example, 40 becomes 28
// 00 00 00.
void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A BMP file put together byte by byte.
struct BmpSpec {
    // 12 selects the short OS/2 layout with 16-bit dimensions. Any other value writes the 40 bytes
    // of fields and then resizes to this size, so 64 or 124 pads with zeros and 52 leaves 12 zero
    // bytes after the fields.
    uint32_t header_size { 40 };
    int32_t width { 4 };
    // A negative height stores the top row first; a positive one stores the bottom row first.
    int32_t height { 2 };
    uint16_t bpp { 8 };
    uint32_t compression { 0 };
    // Written into the header as it stands. The RLE tests set it to the stream length, and the
    // other tests leave it 0.
    uint32_t image_size { 0 };
    uint32_t clr_used { 0 };
    int32_t ppm_x { 3780 }, ppm_y { 3780 };
    // The tests fill these as 4-byte entries for the long headers and as 3-byte entries for the
    // 12-byte header.
    Bytes palette; // entries as they stand in the file
    Bytes masks; // after the header
    Bytes pixels;
    // When false, the 14-byte file header is left out and the bytes start at the info header.
    bool magic { true };
    uint32_t gap { 0 }; // bytes between palette and pixels, reached through the data offset
    bool zero_offset { false }; // a data offset of 0: the pixels follow the palette
};

// Lays out the file header, info header, masks, palette, filler gap and pixels in that order. The
// data offset counts every byte before the pixels. For the plain 8-bit spec that is 14 + 40 + 0 +
// 1024 + 0 = 1078, and the size field holds 1078 + 8 = 1086.
Bytes bmp_bytes(BmpSpec const& s)
{
    Bytes info;
    if (s.header_size == 12) {
        put32(info, 12);
        // The short header has only 16 bits per dimension, so larger values are cut to their low
        // half here.
        put16(info, uint16_t(s.width));
        put16(info, uint16_t(s.height));
        put16(info, 1);
        put16(info, s.bpp);
    } else {
        put32(info, s.header_size);
        put32(info, uint32_t(s.width));
        put32(info, uint32_t(s.height));
        put16(info, 1);
        put16(info, s.bpp);
        put32(info, s.compression);
        put32(info, s.image_size);
        put32(info, uint32_t(s.ppm_x));
        put32(info, uint32_t(s.ppm_y));
        put32(info, s.clr_used);
        put32(info, 0);
        // Pads the fields with zeros up to header_size, or cuts them when header_size is smaller
        // than 40.
        info.resize(s.header_size, 0);
    }
    Bytes out;
    // The 14 is counted even when magic is false. The value is only written when the file header
    // is present.
    uint32_t const offset = 14 + uint32_t(info.size() + s.masks.size() + s.palette.size()) + s.gap;
    if (s.magic) {
        put16(out, 0x4D42);
        put32(out, offset + uint32_t(s.pixels.size()));
        // A zero for both 16-bit reserved fields at once.
        put32(out, 0);
        put32(out, s.zero_offset ? 0 : offset);
    }
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), s.masks.begin(), s.masks.end());
    out.insert(out.end(), s.palette.begin(), s.palette.end());
    // The gap is filled with 0xAB rather than zeros, so pixels read from the end of the palette
    // instead of from the data offset come out as 0xAB, not as the stored rows.
    out.insert(out.end(), s.gap, 0xAB);
    out.insert(out.end(), s.pixels.begin(), s.pixels.end());
    return out;
}

// Makes count 4-byte entries whose three colour bytes are i * 10, cut to 8 bits. Entry 25 is 250,
// and entry 256 wraps to 0.
Bytes gray_palette4(int count)
{
    Bytes p;
    for (int i = 0; i < count; ++i) {
        uint8_t const v = uint8_t(i * 10);
        p.insert(p.end(), { v, v, v, 0 });
    }
    return p;
}

// Indexes of an 8-bit or 4-bit image, rows from the bottom.
std::vector<std::vector<int>> indexes(KxImage const& image)
{
    // Row 0 of the result is y = 0, the bottom row, so the expected tables list the bottom row
    // first.
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < int(image.GetHeight()); ++y) {
        std::vector<int> row;
        for (int x = 0; x < int(image.GetWidth()); ++x)
            row.push_back(image.GetPixelIndex(x, y));
        rows.push_back(row);
    }
    return rows;
}

} // namespace

TEST(KxBmp, RoundTripsEveryDepthWithResolution)
{
    // Covers the 1-, 4- and 8-bit paletted depths and 24-bit direct colour in one loop.
    for (uint32_t bpp : { 1u, 4u, 8u, 24u }) {
        SCOPED_TRACE(bpp);
        KxImage image(13, 7, bpp);
        if (bpp <= 8) {
            for (uint32_t i = 0; i < image.GetNumColors(); ++i)
                image.SetPaletteColor(uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7));
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 13; ++x)
                    image.SetPixelIndex(x, y, uint8_t((x * 3 + y * 5) % image.GetNumColors()));
        } else {
            fill_pattern(image);
        }
        // Different X and Y values check that each axis keeps its own resolution through the
        // pixels-per-metre fields.
        image.SetXDPI(200);
        image.SetYDPI(150);
        Bytes const file = encode(image, KxImage::kFormatBmp);
        ASSERT_FALSE(file.empty()) << image.GetLastError();
        // The encoded file is the 14-byte file header plus the GetSize bytes.
        EXPECT_EQ(file.size(), image.GetSize() + 14);

        KxImage loaded;
        ASSERT_TRUE(decode(loaded, file, KxImage::kFormatUnknown)) << loaded.GetLastError();
        EXPECT_EQ(loaded.GetType(), uint32_t(KxImage::kFormatBmp));
        EXPECT_EQ(loaded.GetBpp(), bpp);
        EXPECT_EQ(loaded.GetXDPI(), 200);
        EXPECT_EQ(loaded.GetYDPI(), 150);
        ASSERT_EQ(loaded.GetSize(), image.GetSize());
        // Compares biSizeImage bytes of pixel data, row padding included.
        EXPECT_EQ(std::memcmp(loaded.GetBits(), image.GetBits(), image.GetHeader().biSizeImage), 0);
        // Compares palette entries through RGBQUADtoRGB, so only the three colour channels are
        // checked.
        for (uint32_t i = 0; i < image.GetNumColors(); ++i)
            EXPECT_EQ(KxImage::RGBQUADtoRGB(loaded.GetPaletteColor(uint8_t(i))),
                KxImage::RGBQUADtoRGB(image.GetPaletteColor(uint8_t(i))));
    }
}

TEST(KxBmp, HeaderVariants)
{
    // Each 4-pixel 8-bit row is 4 bytes, already a multiple of 4, so no padding is needed.
    // Bottom-up, (0, 0) is the first byte 1 and (3, 1) is the last byte 8. Top-down, the row 1..4
    // becomes y = 1, so (0, 0) is 5 and (3, 1) is 4.
    Bytes const rows = { 1, 2, 3, 4, 5, 6, 7, 8 }; // 4 x 2, 8 bits: bottom row first
    struct Case {
        char const* name;
        BmpSpec spec;
        int bottom_left; // index expected at (0, 0)
        int top_right; // index expected at (3, 1)
    };
    BmpSpec plain;
    plain.palette = gray_palette4(256);
    plain.pixels = rows;
    BmpSpec top_down = plain;
    top_down.height = -2; // first stored row is the top row
    BmpSpec os2 = plain;
    os2.header_size = 12;
    os2.palette.clear();
    for (int i = 0; i < 256; ++i)
        os2.palette.insert(os2.palette.end(), { uint8_t(i), uint8_t(i), uint8_t(i) });
    BmpSpec v3 = plain;
    v3.header_size = 64;
    BmpSpec v5 = plain;
    v5.header_size = 124;
    // The image size matches the 8 pixel bytes exactly.
    v5.image_size = 8;
    BmpSpec headerless = plain;
    headerless.magic = false;
    BmpSpec offset = plain;
    // The data offset points past 10 filler bytes, so the decoder must seek to it rather than
    // start right after the palette.
    offset.gap = 10;
    BmpSpec no_offset = plain;
    no_offset.zero_offset = true;
    Case const cases[] = {
        { "plain", plain, 1, 8 },
        { "top-down", top_down, 5, 4 },
        { "OS/2", os2, 1, 8 },
        { "64-byte header", v3, 1, 8 },
        { "124-byte header", v5, 1, 8 },
        { "no file header", headerless, 1, 8 },
        { "data offset", offset, 1, 8 },
        { "zero data offset", no_offset, 1, 8 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        KxImage image;
        // Every case must decode to the same 4 x 2 image; only the orientation changes which byte
        // lands at each corner.
        ASSERT_TRUE(decode(image, bmp_bytes(c.spec), KxImage::kFormatBmp)) << image.GetLastError();
        EXPECT_EQ(image.GetWidth(), 4u);
        EXPECT_EQ(image.GetHeight(), 2u);
        EXPECT_EQ(image.GetPixelIndex(0, 0), c.bottom_left);
        EXPECT_EQ(image.GetPixelIndex(3, 1), c.top_right);
    }
    // Decodes the OS/2 spec again to inspect the palette, which the case table does not check.
    KxImage os2_image;
    ASSERT_TRUE(decode(os2_image, bmp_bytes(os2), KxImage::kFormatBmp));
    EXPECT_EQ(os2_image.GetPaletteColor(200).rgbRed, 200); // 3-byte entries widened
}

TEST(KxBmp, RefusesMalformedHeaders)
{
    BmpSpec base;
    base.palette = gray_palette4(256);
    // Eight pixel bytes exactly fill a 4 x 2 8-bit image, so only the changed field can make a
    // case fail.
    base.pixels = Bytes(8, 0);
    struct Case {
        char const* name;
        BmpSpec spec;
        char const* error;
    };
    // Copies base and applies one change, so each case differs from a valid file in a single
    // field.
    auto with = [&](auto change) {
        BmpSpec s = base;
        change(s);
        return s;
    };
    // "huge" passes the info checks, but 8 pixel bytes cannot hold rows of 0x7FFFFFFF pixels, so
    // the expected error is truncation. "short pixels" leaves 7 of the 8 bytes needed.
    Case const cases[] = {
        { "odd header size", with([](BmpSpec& s) { s.header_size = 52; }), "Error reading BMP info" },
        { "negative width", with([](BmpSpec& s) { s.width = -4; }), "Error reading BMP info" },
        { "zero height", with([](BmpSpec& s) { s.height = 0; }), "Error reading BMP info" },
        { "most negative height", with([](BmpSpec& s) { s.height = INT_MIN; }), "Error reading BMP info" },
        { "2 bits", with([](BmpSpec& s) { s.bpp = 2; }), "Error reading BMP info" },
        { "huge", with([](BmpSpec& s) { s.width = 0x7FFFFFFF, s.height = 0x7FFFFFFF; }),
            "BMP pixel data is truncated" },
        { "short pixels", with([](BmpSpec& s) { s.pixels.resize(7); }), "BMP pixel data is truncated" },
        { "RLE4 on 8 bits", with([](BmpSpec& s) { s.compression = 2; }), "compression type not supported" },
        { "JPEG compression", with([](BmpSpec& s) { s.compression = 4; }), "compression type not supported" },
        { "RLE8 on 24 bits", with([](BmpSpec& s) { s.bpp = 24, s.palette.clear(), s.compression = 1; }),
            "unknown compression" },
        { "tiny", with([](BmpSpec& s) { s.header_size = 12, s.magic = true; }), nullptr },
    };
    for (auto const& c : cases) {
        if (!c.error) continue;
        SCOPED_TRACE(c.name);
        KxImage image;
        EXPECT_FALSE(decode(image, bmp_bytes(c.spec), KxImage::kFormatBmp));
        EXPECT_STREQ(image.GetLastError(), c.error);
        EXPECT_FALSE(image.IsValid());
    }
    KxImage image;
    // Four bytes are shorter than the 14-byte file header, which gives "Not a BMP" rather than an
    // info error.
    EXPECT_FALSE(decode(image, Bytes { 'B', 'M', 1, 2 }, KxImage::kFormatBmp));
    EXPECT_STREQ(image.GetLastError(), "Not a BMP");
}

TEST(KxBmp, ColourCountAbovePaletteIsBounded)
{
    BmpSpec spec;
    spec.clr_used = 1000; // more entries than an 8-bit palette holds
    // With a zero data offset the pixels start right after all 1000 entries, 4000 bytes of
    // palette, so the decoder has to skip the 744 entries it does not keep.
    spec.zero_offset = true;
    spec.palette = gray_palette4(1000);
    spec.pixels = { 255, 1, 2, 3, 4, 5, 6, 7 };
    KxImage image;
    ASSERT_TRUE(decode(image, bmp_bytes(spec), KxImage::kFormatBmp)) << image.GetLastError();
    EXPECT_EQ(image.GetNumColors(), 256u);
    EXPECT_EQ(image.GetPaletteColor(25).rgbRed, 250);
    // Had the surplus entries been read as pixels, (0, 0) would hold the first byte of entry 256,
    // which is 2560 mod 256 = 0, not 255.
    EXPECT_EQ(image.GetPixelIndex(0, 0), 255); // the surplus entries were skipped, not read as pixels
    EXPECT_EQ(image.GetPixelIndex(3, 1), 7);
}

TEST(KxBmp, RleStreams)
{
    struct Case {
        char const* name;
        uint16_t bpp;
        uint32_t compression;
        Bytes data;
        // Pixels no command reaches stay 0. For example, in the first case {2, 7} and {2, 9} fill
        // the bottom row with 7 7 9 9, {0, 0} ends the line, {1, 5} writes one 5 at the start of
        // row 1, and {0, 1} ends the bitmap.
        std::vector<std::vector<int>> want; // rows from the bottom, 4 x 3 image
    };
    // The absolute RLE8 run {0, 3, 1, 2, 3} has an odd length, so one pad byte 0 follows. The
    // delta {0, 2, 1, 1} moves one right and one up, so the 8 lands at (1, 1). The RLE4 run {3,
    // 0x12} alternates high then low nibble: 1, 2, 1. The "rows past the top" stream writes four
    // rows into a height of 3, and only the first three are kept.
    Case const cases[] = {
        { "RLE8 runs and end of line", 8, 1, { 2, 7, 2, 9, 0, 0, 1, 5, 0, 1 },
            { { 7, 7, 9, 9 }, { 5, 0, 0, 0 }, { 0, 0, 0, 0 } } },
        { "RLE8 absolute run padded", 8, 1, { 0, 3, 1, 2, 3, 0, 1, 4, 0, 1 },
            { { 1, 2, 3, 4 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } },
        { "RLE8 delta", 8, 1, { 0, 2, 1, 1, 1, 8, 0, 1 },
            { { 0, 0, 0, 0 }, { 0, 8, 0, 0 }, { 0, 0, 0, 0 } } },
        { "RLE8 without end of bitmap", 8, 1, { 4, 6 }, { { 6, 6, 6, 6 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } },
        // Runs that overshoot the row, deltas and runs outside the image are dropped.
        { "RLE8 overshooting run", 8, 1, { 255, 3, 0, 0, 0, 255, 1, 2, 3, 4, 5, 0, 1 },
            { { 3, 3, 3, 3 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } },
        { "RLE8 delta outside", 8, 1, { 0, 2, 255, 255, 9, 9, 0, 0, 9, 9, 0, 1 },
            { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } },
        { "RLE8 rows past the top", 8, 1, { 4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 4, 4, 0, 0, 200, 5, 0, 1 },
            { { 1, 1, 1, 1 }, { 2, 2, 2, 2 }, { 3, 3, 3, 3 } } },
        { "RLE4 runs alternate nibbles", 4, 2, { 3, 0x12, 0, 0, 4, 0x34, 0, 1 },
            { { 1, 2, 1, 0 }, { 3, 4, 3, 4 }, { 0, 0, 0, 0 } } },
        { "RLE4 absolute run", 4, 2, { 0, 3, 0x56, 0x70, 0, 1 },
            { { 5, 6, 7, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } },
        { "RLE4 absolute run padded to 16 bits", 4, 2, { 0, 5, 0x12, 0x34, 0x50, 0, 4, 0x99, 0, 1 },
            { { 1, 2, 3, 4 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } },
        { "RLE4 overshooting run", 4, 2, { 255, 0xAB, 0, 1 },
            { { 10, 11, 10, 11 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec spec;
        spec.width = 4;
        spec.height = 3;
        spec.bpp = c.bpp;
        spec.compression = c.compression;
        // The palette size follows the depth: 256 entries for 8 bits and 16 for 4 bits.
        spec.palette = gray_palette4(c.bpp == 8 ? 256 : 16);
        spec.pixels = c.data;
        // The header's image size is the stream length, so a decoder that bounds the stream by it
        // sees exactly these bytes.
        spec.image_size = uint32_t(c.data.size());
        KxImage image;
        ASSERT_TRUE(decode(image, bmp_bytes(spec), KxImage::kFormatBmp)) << image.GetLastError();
        EXPECT_EQ(indexes(image), c.want);
    }
}

TEST(KxBmp, SixteenAndThirtyTwoBits)
{
    // Packs three 32-bit masks in red, green, blue order. bmp_bytes places them right after the
    // info header.
    auto masks = [](uint32_t r, uint32_t g, uint32_t b) {
        Bytes m;
        put32(m, r);
        put32(m, g);
        put32(m, b);
        return m;
    };
    struct Case {
        char const* name;
        uint16_t bpp;
        uint32_t compression;
        Bytes masks;
        Bytes pixels; // 2 x 1
        Rgb left, right;
    };
    // In the 5-5-5 case the bytes 0x00 0x7C form 0x7C00, all five red bits, which widens to 0xF8.
    // In the 5-6-5 case the six green bits of 0x07E0 widen to 0xFC. In the 32-bit cases the bytes
    // 1, 2, 3, 4 are blue, green, red and unused, which gives rgb (3, 2, 1).
    Case const cases[] = {
        // 5-5-5: 0x7C00 red, 0x001F blue.
        { "16 bits 5-5-5", 16, 0, {}, { 0x00, 0x7C, 0x1F, 0x00 }, { 0xF8, 0, 0 }, { 0, 0, 0xF8 } },
        { "16 bits 5-6-5", 16, 3, masks(0xF800, 0x07E0, 0x001F), { 0xE0, 0x07, 0x00, 0xF8 }, { 0, 0xFC, 0 },
            { 0xF8, 0, 0 } },
        { "16 bits zero masks", 16, 3, masks(0, 0, 0), { 0xFF, 0xFF, 0xFF, 0xFF }, { 0, 0, 0 }, { 0, 0, 0 } },
        { "16 bits odd masks", 16, 3, masks(0x8001, 0xFFFF, 0x0F00), { 0x01, 0x8F, 0, 0 },
            { 0x80, 0x8F, 0xF0 }, { 0, 0, 0 } },
        { "32 bits", 32, 0, {}, { 1, 2, 3, 4, 5, 6, 7, 8 }, { 3, 2, 1 }, { 7, 6, 5 } },
        { "32 bits bitfields", 32, 3, masks(0xFF0000, 0xFF00, 0xFF), { 1, 2, 3, 4, 5, 6, 7, 8 }, { 3, 2, 1 },
            { 7, 6, 5 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec spec;
        spec.width = 2;
        spec.height = 1;
        spec.bpp = c.bpp;
        spec.compression = c.compression;
        spec.masks = c.masks;
        spec.pixels = c.pixels;
        KxImage image;
        ASSERT_TRUE(decode(image, bmp_bytes(spec), KxImage::kFormatBmp)) << image.GetLastError();
        // Both 16- and 32-bit input are converted to 24 bits per pixel.
        EXPECT_EQ(image.GetBpp(), 24);
        EXPECT_EQ(top_pixel(image, 0, 0), c.left);
        EXPECT_EQ(top_pixel(image, 1, 0), c.right);
    }
}

TEST(KxBmp, DimensionsOnlyAndCancel)
{
    BmpSpec spec;
    spec.width = 300;
    spec.height = -200;
    spec.palette = gray_palette4(256);
    KxImage image;
    // With escape -1 the decoder reports only the size: it succeeds with the message "output
    // dimensions returned" and leaves the image invalid. That is why this spec has no pixels at
    // all.
    image.SetEscape(-1);
    ASSERT_TRUE(decode(image, bmp_bytes(spec), KxImage::kFormatBmp));
    EXPECT_STREQ(image.GetLastError(), "output dimensions returned");
    EXPECT_EQ(image.GetWidth(), 300u);
    // The height comes back as 200 from the top-down value -200.
    EXPECT_EQ(image.GetHeight(), 200u);
    EXPECT_FALSE(image.IsValid());

    // 300 bytes per row is a multiple of 4, so 300 * 200 bytes is the complete pixel data; only
    // the escape value of 1 can fail this decode.
    spec.pixels = Bytes(300 * 200, 1);
    KxImage cancelled;
    cancelled.SetEscape(1);
    EXPECT_FALSE(decode(cancelled, bmp_bytes(spec), KxImage::kFormatBmp));
    EXPECT_STREQ(cancelled.GetLastError(), "Cancelled");
}

TEST(KxWbmp, RoundTripAndErrors)
{
    KxImage image(10, 3, 1);
    image.SetGrayPalette();
    image.SetPixelIndex(0, 2, 1);
    image.SetPixelIndex(9, 0, 1);
    Bytes const file = encode(image, KxImage::kFormatWbmp);
    // 4 header bytes, then 3 rows of ceil(10 / 8) = 2 bytes each. The width and height fit in one
    // byte here, at positions 2 and 3.
    ASSERT_EQ(file.size(), 4u + 2 * 3);
    EXPECT_EQ(file[2], 10);
    EXPECT_EQ(file[3], 3);
    // Pixel (0, 2) lies in the top row and in the leftmost, most significant bit, so the first
    // data byte is 0x80.
    EXPECT_EQ(file[4], 0x80); // the top row first, most significant bit first
    KxImage loaded;
    ASSERT_TRUE(decode(loaded, file, KxImage::kFormatUnknown)) << loaded.GetLastError();
    EXPECT_EQ(loaded.GetType(), uint32_t(KxImage::kFormatWbmp));
    EXPECT_EQ(indexes(loaded), indexes(image));
    EXPECT_EQ(loaded.GetPaletteColor(1).rgbRed, 255);

    struct Case {
        Bytes bytes;
        char const* error;
    } const cases[] = {
        { { 0, 0, 1 }, "Not a WBMP" }, { { 1, 0, 1, 1, 0 }, "Unsupported WBMP type" },
        { { 0, 0, 0, 1, 0 }, "Corrupted WBMP" },
        { { 0, 0, 9, 2, 0xFF, 0xFF, 0xFF }, "Corrupted WBMP" }, // rows cut short
    };
    for (auto const& c : cases) {
        KxImage bad;
        EXPECT_FALSE(decode(bad, c.bytes, KxImage::kFormatWbmp));
        EXPECT_STREQ(bad.GetLastError(), c.error);
    }
    // A 24-bit image, a width of 256 and a height of 300 are each refused by the WBMP encoder with
    // the same message.
    for (auto [w, h, bpp] :
        { std::tuple { 4u, 4u, 24u }, std::tuple { 256u, 1u, 1u }, std::tuple { 1u, 300u, 1u } }) {
        KxImage unsavable(w, h, bpp);
        EXPECT_TRUE(encode(unsavable, KxImage::kFormatWbmp).empty());
        EXPECT_STREQ(unsavable.GetLastError(), "Can't save this image as WBMP");
    }
}
