/*
 * Checks KxImage's own model without any drawing context. It covers how Create rounds the depth
 * and lays out header, palette and rows in one block, which sizes it refuses, and the defaults of
 * a fresh image. It also covers pixel packing at 1, 4 and 8 bits, sharing and handing over the
 * block, copying, palette lookup and transparency. The rest exercise Negative, Flip, Mirror, the
 * rotations, GrayScale, the alpha plane, DrawLine and Bitfield2RGB. Get/Set pixel calls count rows
 * from the bottom, while top_pixel and pattern from the fixtures count from the top.
 */
#include "raster/kx_image.h"
#include "tests/raster/raster_fixtures.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace rastertest;
using RGBQUAD = KxImage::RGBQUAD;

namespace {

// Takes red, green, blue in that order and stores them in the RGBQUAD's blue, green, red field
// order, so the tests read naturally.
RGBQUAD quad(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0)
{
    return RGBQUAD { b, g, r, a };
}

// One Create call and the layout it must give: the requested depth, the depth kept, the palette
// size and the padded row length in bytes.
struct CreateCase {
    uint32_t width, height, bpp;
    uint16_t want_bpp;
    uint32_t want_colors;
    uint32_t want_row_bytes;
};

// Depths round up to 1, 4, 8 or 24: 0 and 1 give 1, 2 and 4 give 4, 5 and 8 give 8, and 9 to 32
// give 24. Rows pad to 4 bytes: 33 one-bit pixels need 5 bytes, padded to 8; 5 pixels at 24 bits
// need 15, padded to 16; 1000 at 24 bits need exactly 3000.
constexpr CreateCase kCreateCases[] = {
    { 10, 3, 0, 1, 2, 4 },
    { 33, 2, 1, 1, 2, 8 },
    { 9, 2, 2, 4, 16, 8 },
    { 9, 2, 4, 4, 16, 8 },
    { 5, 1, 5, 8, 256, 8 },
    { 4, 1, 8, 8, 256, 4 },
    { 5, 2, 9, 24, 0, 16 },
    { 5, 2, 16, 24, 0, 16 },
    { 1000, 1000, 32, 24, 0, 3000 },
};

} // namespace

TEST(KxImageCore, CreateRoundsBppAndLaysOutTheBlock)
{
    for (auto const& c : kCreateCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
        KxImage image;
        ASSERT_NE(image.Create(c.width, c.height, c.bpp, KxImage::kFormatBmp), nullptr);
        EXPECT_EQ(image.GetBpp(), c.want_bpp);
        EXPECT_EQ(image.GetNumColors(), c.want_colors);
        EXPECT_EQ(image.GetEffWidth(), c.want_row_bytes);
        EXPECT_EQ(image.GetHeader().biSizeImage, c.want_row_bytes * c.height);
        // The block is the 40-byte header, then 4 bytes per palette entry, then the rows: 33 x 2
        // at 1 bit gives 40 + 8 + 16 = 64.
        EXPECT_EQ(image.GetSize(), 40 + c.want_colors * 4 + c.want_row_bytes * c.height);
        auto const* block_header = static_cast<KxImage::BITMAPINFOHEADER const*>(image.GetDIB());
        // The header kept in the object matches the one at the start of the block, and GetBits
        // points just past the palette.
        EXPECT_EQ(std::memcmp(block_header, &image.GetHeader(), 40), 0);
        EXPECT_EQ(image.GetBits(), static_cast<uint8_t*>(image.GetDIB()) + 40 + c.want_colors * 4);
        // A new palette is all black.
        for (uint32_t i = 0; i < c.want_colors; ++i)
            EXPECT_EQ(KxImage::RGBQUADtoRGB(image.GetPaletteColor(uint8_t(i))), 0u);
        EXPECT_EQ(image.GetType(), uint32_t(KxImage::kFormatBmp));
    }
}

TEST(KxImageCore, CreateRefusesSizesOverTheMemoryLimit)
{
    struct Case {
        uint32_t width, height, bpp;
        char const* error;
    } const cases[] = {
        // width x height x bpp / 256 above 256000000 (needs 64-bit arithmetic).
        { 100000, 100000, 24, "KXIMAGE_MAX_MEMORY exceeded" },
        { 0x7FFFFFFF, 0x7FFFFFFF, 24, "KXIMAGE_MAX_MEMORY exceeded" },
        // The 32-bit product wraps to a small value: 65536 x 65537 x 24 bits.
        { 65536, 65537, 24, "KXIMAGE_MAX_MEMORY exceeded" }, { 0, 10, 8, "KxImage::Create invalid size" },
        { 10, 0, 8, "KxImage::Create invalid size" },
        { 0x80000000u, 1, 1, "KxImage::Create invalid size" }, // negative as a signed width
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        KxImage image;
        // Each refusal returns null, sets the error text and leaves the image invalid.
        EXPECT_EQ(image.Create(c.width, c.height, c.bpp), nullptr);
        EXPECT_STREQ(image.GetLastError(), c.error);
        EXPECT_FALSE(image.IsValid());
    }
}

TEST(KxImageCore, StartupDefaultsAndResolution)
{
    KxImage image(KxImage::kFormatPng);
    EXPECT_EQ(image.GetType(), uint32_t(KxImage::kFormatPng));
    // A fresh image starts at 96 DPI, stored as 3780 pixels per metre. Later, 300 DPI is stored as
    // 11811 and 72 as 2835, each about dpi / 0.0254, rounded.
    EXPECT_EQ(image.GetJpegQuality(), 90);
    EXPECT_EQ(image.GetTransIndex(), -1);
    EXPECT_EQ(image.AlphaGetMax(), 255);
    EXPECT_TRUE(image.IsEnabled());
    EXPECT_EQ(image.GetXDPI(), 96);
    EXPECT_EQ(image.GetHeader().biXPelsPerMeter, 3780);
    EXPECT_STREQ(image.GetVersion(), "KxImage 1.0");
    ASSERT_TRUE(image.Create(4, 4, 24));
    image.SetXDPI(300);
    image.SetYDPI(72);
    EXPECT_EQ(image.GetHeader().biXPelsPerMeter, 11811);
    EXPECT_EQ(image.GetHeader().biYPelsPerMeter, 2835);
    // The block's own header follows, so a saved BMP carries the resolution.
    auto const* block_header = static_cast<KxImage::BITMAPINFOHEADER const*>(image.GetDIB());
    EXPECT_EQ(block_header->biXPelsPerMeter, 11811);
}

TEST(KxImageCore, PixelIndexBitOrderAndOutside)
{
    KxImage one(16, 2, 1);
    one.SetPixelIndex(0, 0, 1);
    one.SetPixelIndex(9, 1, 1);
    // 1-bit pixels fill each byte from its high bit: x = 0 sets 0x80, and x = 9 is the second bit
    // of byte 1, 0x40.
    EXPECT_EQ(one.GetBits(0)[0], 0x80);
    EXPECT_EQ(one.GetBits(1)[1], 0x40);
    EXPECT_EQ(one.GetPixelIndex(9, 1), 1);
    EXPECT_EQ(one.GetPixelIndex(8, 1), 0);

    KxImage four(3, 1, 4);
    four.SetPixelIndex(0, 0, 0xA);
    four.SetPixelIndex(1, 0, 0x5);
    four.SetPixelIndex(2, 0, 0xF);
    // 4-bit pixels put even x in the high nibble: 0xA then 0x5 make 0xA5, and x = 2 starts byte 1
    // as 0xF0.
    EXPECT_EQ(four.GetBits()[0], 0xA5);
    EXPECT_EQ(four.GetBits()[1], 0xF0);
    EXPECT_EQ(four.GetPixelIndex(2, 0), 0xF);

    KxImage eight(3, 3, 8);
    eight.SetPixelIndex(0, 0, 42);
    EXPECT_EQ(eight.GetPixelIndex(-1, 0), 42); // outside: the first pixel byte
    // Once a transparent index is set, reads outside the image return it instead of the first
    // byte.
    eight.SetTransIndex(5);
    EXPECT_EQ(eight.GetPixelIndex(-1, 0), 5);
    EXPECT_EQ(eight.GetPixelIndex(3, 3), 5);
    KxImage rgb(2, 2, 24);
    // A 24-bit image has no indices, and GetPixelIndex gives 0.
    EXPECT_EQ(rgb.GetPixelIndex(0, 0), 0);
}

TEST(KxImageCore, GhostAndTransfer)
{
    KxImage source(8, 8, 24);
    source.SetPixelColor(1, 1, quad(10, 20, 30));
    {
        KxImage ghost;
        // The ghost shares the source's block without owning it. Destroy reports false and Create
        // is refused, yet pixel writes reach the shared block, as the source's (2, 2) shows
        // afterward.
        ghost.Ghost(&source);
        EXPECT_EQ(ghost.GetDIB(), source.GetDIB());
        EXPECT_FALSE(ghost.Destroy());
        EXPECT_EQ(ghost.Create(2, 2, 8), nullptr);
        ghost.SetPixelColor(2, 2, quad(1, 2, 3));
    } // the ghost's destructor frees nothing
    ASSERT_TRUE(source.IsValid());
    EXPECT_EQ(source.GetPixelColor(2, 2).rgbRed, 1);

    KxImage taker;
    void* const block = source.GetDIB();
    // Transfer hands over the block pointer itself and leaves the source invalid with width 0.
    EXPECT_TRUE(taker.Transfer(source));
    EXPECT_EQ(taker.GetDIB(), block);
    EXPECT_EQ(taker.GetPixelColor(1, 1).rgbGreen, 20);
    EXPECT_FALSE(source.IsValid());
    EXPECT_EQ(source.GetWidth(), 0u);
}

TEST(KxImageCore, CopyWithoutPixelsCopiesOnlyTheSharedPalette)
{
    // A 1-bit source has 8 palette bytes: copying 1024 would read and write past both.
    KxImage source(3, 1, 1);
    source.SetPaletteColor(0, 1, 2, 3);
    source.SetPaletteColor(1, 4, 5, 6);
    source.AlphaCreate();
    source.AlphaSet(2, 0, 77);
    // Only the alpha flag is passed: the copy gets the depth, both palette entries and the alpha
    // value, but no selection.
    KxImage copy(source, KxImage::kCopyAlpha);
    EXPECT_EQ(copy.GetBpp(), 1);
    EXPECT_EQ(copy.GetPaletteColor(1).rgbRed, 4);
    EXPECT_EQ(copy.AlphaGet(2, 0), 77);
    EXPECT_FALSE(copy.SelectionIsValid());

    KxImage rgb(2, 2, 24);
    rgb.SetXDPI(300);
    KxImage rgb_copy(rgb, 0); // no palette at all: nothing copied
    EXPECT_TRUE(rgb_copy.IsValid());
    // The resolution comes along, in the header the encoders write as well.
    EXPECT_EQ(rgb_copy.GetXDPI(), 300);
    EXPECT_EQ(rgb_copy.GetHeader().biXPelsPerMeter, 11811);
    EXPECT_EQ(reinterpret_cast<KxImage::BITMAPINFOHEADER const*>(rgb_copy.GetDIB())->biXPelsPerMeter, 11811);

    // The plain copy and the assignment reproduce the whole block byte for byte.
    KxImage full(source);
    EXPECT_EQ(std::memcmp(full.GetDIB(), source.GetDIB(), source.GetSize()), 0);
    KxImage assigned;
    assigned = source;
    EXPECT_EQ(assigned.GetPaletteColor(0).rgbBlue, 3);
}

TEST(KxImageCore, NearestIndexCacheFollowsPaletteChanges)
{
    KxImage image(2, 2, 8);
    image.SetPaletteColor(0, 0, 0, 0);
    image.SetPaletteColor(1, 200, 0, 0);
    RGBQUAD const red = quad(255, 0, 0);
    // Among black and (200, 0, 0) pure red is nearest index 1. Each palette change must drop any
    // remembered answer: an exact match added at 2, a swap of 2 with 7, and a whole new palette
    // each move the result.
    EXPECT_EQ(image.GetNearestIndex(red), 1);
    image.SetPaletteColor(2, 255, 0, 0);
    EXPECT_EQ(image.GetNearestIndex(red), 2);
    image.SwapIndex(2, 7);
    EXPECT_EQ(image.GetNearestIndex(red), 7);
    RGBQUAD palette[3] = { quad(255, 0, 0), quad(0, 0, 0), quad(0, 0, 0) };
    image.SetPalette(palette, 3);
    EXPECT_EQ(image.GetNearestIndex(red), 0);
}

TEST(KxImageCore, GrayPaletteAndStandardPalette)
{
    KxImage four(2, 2, 4);
    four.SetGrayPalette();
    // A 4-bit gray palette steps by 255 / 15 = 17 per entry and ends at 255.
    EXPECT_EQ(four.GetPaletteColor(15).rgbRed, 255);
    EXPECT_EQ(four.GetPaletteColor(1).rgbGreen, 17);
    KxImage eight(2, 2, 8);
    eight.SetGrayPalette();
    EXPECT_TRUE(eight.IsGrayScale());
    KxImage rgb(2, 2, 24);
    rgb.SetGrayPalette(); // no palette: nothing happens and nothing divides by zero
    EXPECT_FALSE(rgb.IsGrayScale());

    eight.SetStdPalette();
    // Entries 1, 3 and 7 of the standard palette are (128, 0, 0), (128, 128, 0) and (192, 192,
    // 192).
    EXPECT_EQ(KxImage::RGBQUADtoRGB(eight.GetPaletteColor(1)), kx_dib::make_colorref(128, 0, 0));
    EXPECT_EQ(KxImage::RGBQUADtoRGB(eight.GetPaletteColor(3)), kx_dib::make_colorref(128, 128, 0));
    EXPECT_EQ(KxImage::RGBQUADtoRGB(eight.GetPaletteColor(7)), kx_dib::make_colorref(192, 192, 192));
    eight.BlendPalette(kx_dib::make_colorref(255, 255, 255), 150); // clamped to 100
    // At the clamped maximum, entry 0 takes the blend colour's red of 255.
    EXPECT_EQ(eight.GetPaletteColor(0).rgbRed, 255);
}

TEST(KxImageCore, TransparencyTable)
{
    KxImage indexed(2, 1, 8);
    indexed.SetPixelIndex(1, 0, 3);
    KxImage rgb(2, 1, 24);
    rgb.SetPixelColor(1, 0, quad(9, 8, 7));
    KxImage alpha(2, 1, 24);
    alpha.AlphaCreate();
    alpha.AlphaSet(0, 0, 0);

    // Each image marks transparency its own way: an index at 8 bits, a colour at 24 bits, alpha 0
    // in an alpha plane. An image without pixels reports nothing transparent.
    indexed.SetTransIndex(3);
    rgb.SetTransIndex(0);
    rgb.SetTransColor(quad(9, 8, 7));
    KxImage none;
    struct Case {
        KxImage const* image;
        int x;
        bool want;
    } const cases[] = {
        { &indexed, 1, true },
        { &indexed, 0, false },
        { &rgb, 1, true },
        { &rgb, 0, false },
        { &alpha, 0, true },
        { &alpha, 1, false },
        { &none, 0, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.image->IsTransparent(c.x, 0), c.want);
    // On an indexed image GetTransColor reads the palette entry at the transparent index, so it
    // follows later palette edits.
    EXPECT_EQ(rgb.GetTransColor().rgbRed, 9);
    indexed.SetPaletteColor(3, 1, 2, 3);
    EXPECT_EQ(indexed.GetTransColor().rgbGreen, 2);
}

TEST(KxImageCore, NegativeTable)
{
    KxImage rgb(3, 1, 24);
    rgb.SetPixelColor(0, 0, quad(0, 10, 255));
    rgb.SetTransColor(quad(1, 2, 3));
    // 24-bit negation turns each channel c into 255 - c, the transparent colour included: red 1
    // becomes 254.
    ASSERT_TRUE(rgb.Negative());
    EXPECT_EQ(rgb.GetPixelColor(0, 0).rgbRed, 255);
    EXPECT_EQ(rgb.GetPixelColor(0, 0).rgbGreen, 245);
    EXPECT_EQ(rgb.GetPixelColor(0, 0).rgbBlue, 0);
    EXPECT_EQ(rgb.GetTransColor().rgbRed, 254);

    // With a selection only its bounding box changes.
    KxImage selected(3, 1, 24);
    ASSERT_TRUE(selected.SelectionCreate());
    selected.SelectionSet(1, 0, 255);
    // The selection holds only x = 1, so its bounding box is that one pixel and both neighbours
    // stay black.
    selected.Negative();
    EXPECT_EQ(selected.GetPixelColor(0, 0).rgbRed, 0);
    EXPECT_EQ(selected.GetPixelColor(1, 0).rgbRed, 255);
    EXPECT_EQ(selected.GetPixelColor(2, 0).rgbRed, 0);

    KxImage gray(2, 1, 8);
    gray.SetGrayPalette();
    gray.SetPixelIndex(0, 0, 10);
    // A gray palette is negated through the indices, 10 becoming 245, while a colour palette is
    // negated in place and its indices stay.
    gray.Negative();
    EXPECT_EQ(gray.GetPixelIndex(0, 0), 245);
    EXPECT_EQ(gray.GetPaletteColor(10).rgbRed, 10); // palette untouched

    KxImage colour(2, 1, 4);
    colour.SetPaletteColor(2, 10, 20, 30);
    colour.SetPixelIndex(0, 0, 2);
    colour.Negative();
    EXPECT_EQ(colour.GetPixelIndex(0, 0), 2);
    EXPECT_EQ(colour.GetPaletteColor(2).rgbRed, 245);
    KxImage empty;
    // An image without pixels cannot be negated.
    EXPECT_FALSE(empty.Negative());
}

TEST(KxImageCore, FlipMirrorRotate)
{
    KxImage image(3, 2, 24);
    fill_pattern(image);
    image.AlphaCreate();
    image.AlphaSet(0, 0, 5);
    // Each copy carries the alpha plane, which moves with the pixels: Flip takes alpha row 0 to
    // row 1, and Mirror takes column 0 to column 2.
    KxImage flipped(image);
    ASSERT_TRUE(flipped.Flip());
    EXPECT_EQ(top_pixel(flipped, 2, 0), pattern(2, 1));
    EXPECT_EQ(flipped.AlphaGet(0, 1), 5);
    KxImage mirrored(image);
    ASSERT_TRUE(mirrored.Mirror());
    EXPECT_EQ(top_pixel(mirrored, 0, 1), pattern(2, 1));
    EXPECT_EQ(mirrored.AlphaGet(2, 0), 5);

    KxImage left;
    // RotateLeft writes into another image and leaves the source as it was, and RotateRight with
    // no argument turns the copy itself. Clockwise, top-left (0, 0) goes to (1, 0) of the 2-wide
    // result.
    ASSERT_TRUE(image.RotateLeft(&left));
    ASSERT_EQ(left.GetWidth(), 2u);
    ASSERT_EQ(left.GetHeight(), 3u);
    // Counter-clockwise: the top-right pixel becomes the top-left one.
    EXPECT_EQ(top_pixel(left, 0, 0), pattern(2, 0));
    EXPECT_EQ(top_pixel(left, 1, 2), pattern(0, 1));
    KxImage right(image);
    ASSERT_TRUE(right.RotateRight());
    EXPECT_EQ(top_pixel(right, 1, 0), pattern(0, 0));
    EXPECT_EQ(top_pixel(right, 0, 2), pattern(2, 1));

    KxImage bits(9, 2, 1);
    // A 9-pixel row spans two bytes, so mirroring carries the bit at x = 0 across the byte
    // boundary to x = 8.
    bits.SetPixelIndex(0, 1, 1);
    bits.Mirror();
    EXPECT_EQ(bits.GetPixelIndex(8, 1), 1);
    EXPECT_EQ(bits.GetPixelIndex(0, 1), 0);
}

TEST(KxImageCore, GrayScaleMakesEightBitGray)
{
    KxImage image(2, 1, 24);
    image.SetPixelColor(0, 0, quad(255, 0, 0));
    image.SetPixelColor(1, 0, quad(255, 255, 255));
    ASSERT_TRUE(image.GrayScale());
    EXPECT_EQ(image.GetBpp(), 8);
    EXPECT_TRUE(image.IsGrayScale());
    // Red alone weighs 306 / 1024 of its value: 306 x 255 >> 10 = 76, while white keeps 255.
    EXPECT_EQ(image.GetPixelIndex(0, 0), (306 * 255) >> 10);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 255);
    KxImage mono(3, 1, 1);
    mono.SetPaletteColor(1, 255, 255, 255);
    mono.SetPixelIndex(1, 0, 1);
    // A 1-bit image goes through GrayScale too, and its white pixel reads 255 afterward.
    ASSERT_TRUE(mono.GrayScale());
    EXPECT_EQ(mono.GetPixelIndex(1, 0), 255);
}

TEST(KxImageCore, AlphaFamily)
{
    KxImage image(2, 2, 24);
    // A new alpha plane is fully opaque; writes outside the image are ignored, and AlphaInvert
    // maps a to 255 - a, so 10 becomes 245 and 255 becomes 0.
    ASSERT_TRUE(image.AlphaCreate());
    EXPECT_EQ(image.AlphaGet(1, 1), 255);
    image.AlphaSet(0, 0, 10);
    image.AlphaSet(5, 5, 10); // outside: ignored
    image.AlphaInvert();
    EXPECT_EQ(image.AlphaGet(0, 0), 245);
    EXPECT_EQ(image.AlphaGet(1, 0), 0);
    EXPECT_EQ(image.GetColorType(), 4);

    KxImage split;
    // AlphaSplit puts the plane into a separate image; AlphaSet from an image takes it back only
    // when the sizes match.
    ASSERT_TRUE(image.AlphaSplit(&split));
    EXPECT_EQ(split.GetPixelIndex(0, 0), 245);
    KxImage other(2, 2, 24);
    ASSERT_TRUE(other.AlphaSet(split));
    EXPECT_EQ(other.AlphaGet(0, 0), 245);
    KxImage wrong_size(3, 2, 8);
    wrong_size.SetGrayPalette();
    EXPECT_FALSE(other.AlphaSet(wrong_size));
    KxImage copy(2, 2, 24);
    ASSERT_TRUE(copy.AlphaCopy(image));
    EXPECT_EQ(copy.AlphaGet(0, 0), 245);

    // Stripping blends over the transparent colour.
    KxImage strip(1, 1, 24);
    strip.SetPixelColor(0, 0, quad(255, 255, 255));
    strip.AlphaCreate();
    strip.AlphaSet(0, 0, 0);
    strip.SetTransColor(quad(10, 20, 30));
    strip.AlphaStrip();
    EXPECT_FALSE(strip.AlphaIsValid());
    // At alpha 0 the white pixel is replaced entirely by the transparent colour, green 20, and the
    // plane is removed.
    EXPECT_EQ(strip.GetPixelColor(0, 0).rgbGreen, 20);

    KxImage palette(2, 1, 8);
    // An alpha of 128 in one palette entry makes the palette's alpha count as valid until
    // AlphaPaletteClear.
    palette.SetPaletteColor(1, 1, 2, 3, 128);
    EXPECT_TRUE(palette.AlphaPaletteIsValid());
    palette.AlphaPaletteClear();
    EXPECT_FALSE(palette.AlphaPaletteIsValid());
}

TEST(KxImageCore, DrawLineAndBitfields)
{
    KxImage image(5, 5, 24);
    // The line runs from (-2, -2) to (6, 6), starting and ending outside. Only its in-image
    // diagonal is drawn, and (1, 0) beside it stays black.
    image.DrawLine(-2, -2, 6, 6, quad(255, 0, 0));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(image.GetPixelColor(i, i).rgbRed, 255);
    EXPECT_EQ(image.GetPixelColor(1, 0).rgbRed, 0);

    KxImage bits(2, 1, 24);
    uint8_t const pixels[4] = { 0x1F, 0xF8, 0xE0, 0x07 }; // 5-6-5: blue+red, then green
    // Each field is shifted up to fill eight bits: 5-bit blue 0x1F becomes 0xF8, and the 6-bit
    // green 0x3F of the second pixel becomes 0xFC.
    bits.Bitfield2RGB(pixels, 0xF800, 0x07E0, 0x001F, 16);
    EXPECT_EQ(bits.GetPixelColor(0, 0).rgbBlue, 0xF8);
    EXPECT_EQ(bits.GetPixelColor(0, 0).rgbRed, 0xF8);
    EXPECT_EQ(bits.GetPixelColor(0, 0).rgbGreen, 0);
    EXPECT_EQ(bits.GetPixelColor(1, 0).rgbGreen, 0xFC);
    // Zero masks give a zero channel instead of a negative shift.
    bits.Bitfield2RGB(pixels, 0, 0, 0, 16);
    EXPECT_EQ(bits.GetPixelColor(0, 0).rgbBlue, 0);
}

TEST(KxImageCore, FlagsAndAccessors)
{
    KxImage image(4, 4, 8);
    image.SetFlags(0x12345678);
    // SetFlags keeps only the low 16 bits, 0x5678, unless called with Unlocked.
    EXPECT_EQ(image.GetFlags(), 0x5678u);
    image.SetFlags(0x12345678, KxImage::FlagLock::Unlocked);
    EXPECT_EQ(image.GetFlags(), 0x12345678u);
    // A count of 300 exceeds the 256 palette entries of an 8-bit image and reads back as 0.
    image.SetClrImportant(300);
    EXPECT_EQ(image.GetClrImportant(), 0u);
    // Rows of four 8-bit pixels are 4 bytes apart; row 4 of 4 is past the end and gives null.
    EXPECT_EQ(image.GetBits(3), image.GetBits() + 3 * 4);
    EXPECT_EQ(image.GetBits(4), nullptr);
    image.Clear(7);
    EXPECT_EQ(image.GetPixelIndex(3, 3), 7);
    EXPECT_TRUE(image.IsInside(3, 3));
    EXPECT_FALSE(image.IsInside(4, 0));
    EXPECT_EQ(image.GetColorType(), 1);
    uint8_t const gray = image.GetPixelGray(0, 0);
    EXPECT_EQ(gray, 0);
}
