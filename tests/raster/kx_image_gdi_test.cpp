/*
 * Checks how KxImage meets the gdi layer: turning an image into a bitmap or a memory block and
 * back, building images from bitmaps and icons, and drawing onto a memory context with scaling,
 * blending, clipping, tiling, colour keys and text. Each drawing test paints onto a Canvas, a
 * 24-bit top-down section filled with one colour and selected into a memory context. It then reads
 * the section's pixels back and compares them with the image's own pixels through colour_at, which
 * counts rows from the top. Pixels a draw must leave alone are checked against the fill, usually
 * kGrey, so a stray write shows up.
 */
#include "platform/gdi/bitmap.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/memory_block.h"
#include "platform/gdi/packed_dib.h"
#include "platform/gdi/region.h"
#include "raster/kx_image.h"
#include "raster/kx_text_info.h"
#include "tests/raster/raster_fixtures.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace rastertest;
namespace gdi = platform::gdi;
using RGBQUAD = KxImage::RGBQUAD;

namespace {

// Keeps the context and the section it draws into together, so a test draws through dc and reads
// the result from target.
struct Canvas {
    gdi::DcPtr dc;
    gdi::BitmapPtr target;
};

// A memory context drawing into a 24-bit top-down section filled with `fill`.
Canvas canvas(int w, int h, gdi::COLORREF fill)
{
    Canvas c { gdi::DeviceContext::create_memory(),
        gdi::Bitmap::create_section(w, h, 24, gdi::Orientation::TopDown) };
    // The fill is written pixel by pixel before the section is selected, so every pixel a draw
    // misses reads back as the fill.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.target->set_pixel(x, y, fill);
    c.dc->select(c.target);
    return c;
}

// Turns the image pixel at x, counting rows from the top, into a COLORREF so it compares directly
// with pixels read from a top-down section.
gdi::COLORREF colour_at(KxImage const& image, int x, int y_from_top)
{
    Rgb const c = top_pixel(image, x, y_from_top);
    return gdi::rgb(c.r, c.g, c.b);
}

KxImage patterned(int w, int h)
{
    KxImage image(uint32_t(w), uint32_t(h), 24);
    fill_pattern(image);
    return image;
}

// Fill of most canvases, read back wherever a draw must not reach.
constexpr gdi::COLORREF kGrey = gdi::rgb(50, 60, 70);

} // namespace

// Without a context a 1-bit image becomes a section with the same two-entry palette and
// byte-identical rows. With a context a 24-bit image converts too, and an empty image yields no
// bitmap.
TEST(KxDraw, MakeBitmapOfAOneBitImage)
{
    KxImage image(10, 3, 1);
    image.SetPaletteColor(0, 10, 20, 30);
    image.SetPaletteColor(1, 200, 210, 220);
    image.SetPixelIndex(2, 0, 1);
    gdi::BitmapPtr section = image.MakeBitmap(nullptr);
    ASSERT_TRUE(section);
    EXPECT_EQ(section->bits_per_pixel(), 1);
    ASSERT_EQ(section->colors().size(), 2u);
    EXPECT_EQ(section->colors()[1], gdi::rgbquad(200, 210, 220));
    ASSERT_EQ(section->bits().size(), image.GetHeader().biSizeImage);
    EXPECT_EQ(std::memcmp(section->bits().data(), image.GetBits(), section->bits().size()), 0);
    // SetPixelIndex row 0 is the bottom row of the bottom-up block, so the section, read from the
    // top of a 3-row image, shows it at y = 2.
    EXPECT_EQ(section->pixel(2, 2), gdi::rgb(200, 210, 220)); // bottom row, seen from the top

    Canvas c = canvas(4, 4, 0);
    KxImage rgb = patterned(5, 4);
    // The canvas is only 4 wide, yet pixel (4, 1) is read: the bitmap takes the image's 5 x 4
    // size, not the context's.
    gdi::BitmapPtr device = rgb.MakeBitmap(c.dc.get());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->pixel(4, 1), colour_at(rgb, 4, 1));
    KxImage empty;
    EXPECT_FALSE(empty.MakeBitmap(nullptr));
}

TEST(KxDraw, HandleRoundTripAndBadBlocks)
{
    // For each depth the handle holds exactly GetSize bytes, and reading it back reproduces the
    // whole block byte for byte, header and palette included.
    for (uint32_t bpp : { 4u, 8u, 24u }) {
        KxImage image(7, 5, bpp);
        image.SetStdPalette();
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                image.SetPixelColor(x, y, RGBQUAD { uint8_t(x * 30), uint8_t(y * 50), 128, 0 });
        KxImage::MemoryHandle handle = image.CopyToHandle();
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->size(), image.GetSize());
        KxImage copy;
        ASSERT_TRUE(copy.CreateFromHANDLE(handle.get())) << copy.GetLastError();
        EXPECT_EQ(copy.GetBpp(), bpp);
        EXPECT_EQ(std::memcmp(copy.GetDIB(), image.GetDIB(), image.GetSize()), 0);
    }
    KxImage image = patterned(8, 8);
    // Builds a block of `size` bytes holding at most that much of a valid 8 x 8 block; std::min
    // keeps the copy inside the smaller of the two. `change` then edits the header before
    // unlocking, so each case differs from a good block in a single way.
    auto block_of = [&](size_t size, auto change) {
        KxImage::MemoryHandle block = gdi::MemoryBlock::allocate(gdi::GHND, size);
        std::span<std::byte> bytes = block->lock();
        std::memcpy(bytes.data(), image.GetDIB(), std::min(size, image.GetSize()));
        change(reinterpret_cast<gdi::BITMAPINFOHEADER*>(bytes.data()));
        block->unlock();
        return block;
    };
    struct Case {
        char const* name;
        KxImage::MemoryHandle block;
        char const* error;
    };
    // One byte short of the pixels, 20 bytes where the header alone is 40, a palette of 100000
    // entries, and a width near 2^31: each must fail with the same message.
    Case cases[] = {
        { "truncated pixels", block_of(image.GetSize() - 1, [](auto*) {}), "invalid bitmap block" },
        { "short header", block_of(20, [](auto*) {}), "invalid bitmap block" },
        { "huge colour count",
            block_of(image.GetSize(), [](auto* h) { h->biBitCount = 8, h->biClrUsed = 100000; }),
            "invalid bitmap block" },
        { "huge width", block_of(image.GetSize(), [](auto* h) { h->biWidth = 0x7FFFFFFF; }),
            "invalid bitmap block" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        KxImage bad;
        EXPECT_FALSE(bad.CreateFromHANDLE(c.block.get()));
        EXPECT_STREQ(bad.GetLastError(), c.error);
    }
    KxImage none;
    // A null handle fails as well.
    EXPECT_FALSE(none.CreateFromHANDLE(nullptr));
}

TEST(KxDraw, HandlesOfBitFieldAndTopDownLayoutsBecomeTwentyFourBits)
{
    struct Case {
        int bpp;
        gdi::Orientation orientation;
        // For 16 bits each channel keeps 5 bits: 250 and 251 shift down to 31 and back up to 248,
        // while 3 shifts down to 0. The 32-bit cases keep all 8 bits, so the colour comes back
        // exactly.
        gdi::COLORREF want; // an n-bit field v reads back as v << (8 - n)
    } const cases[] = {
        { 16, gdi::Orientation::TopDown, gdi::rgb(248, 248, 0) },
        { 16, gdi::Orientation::BottomUp, gdi::rgb(248, 248, 0) },
        { 32, gdi::Orientation::TopDown, gdi::rgb(250, 251, 3) },
        { 32, gdi::Orientation::BottomUp, gdi::rgb(250, 251, 3) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.bpp << (c.orientation == gdi::Orientation::TopDown ? " top-down" : ""));
        gdi::BitmapPtr section = gdi::Bitmap::create_section(5, 3, c.bpp, c.orientation);
        section->set_pixel(4, 0, gdi::rgb(250, 251, 3)); // top right
        // Packs the section into a memory block, the form CreateFromHANDLE reads.
        gdi::MemoryHandle const block = gdi::pack_dib_to_block(*section);
        ASSERT_TRUE(block);
        KxImage image;
        ASSERT_TRUE(image.CreateFromHANDLE(block.get())) << image.GetLastError();
        EXPECT_EQ(image.GetBpp(), 24);
        // The pixel set at the section's top right must land at the image's top right whichever
        // way the section runs; the bottom row and left column stay black.
        EXPECT_EQ(colour_at(image, 4, 0), c.want);
        EXPECT_EQ(colour_at(image, 4, 2), gdi::rgb(0, 0, 0));
        EXPECT_EQ(colour_at(image, 0, 0), gdi::rgb(0, 0, 0));
    }
}

TEST(KxDraw, CreateFromBitmapAndIcon)
{
    gdi::BitmapPtr colour = gdi::Bitmap::create_section(4, 3, 32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            colour->set_pixel(x, y, gdi::rgb(uint8_t(x * 60), uint8_t(y * 100), 9));
    KxImage image;
    ASSERT_TRUE(image.CreateFromHBITMAP(colour.get())) << image.GetLastError();
    EXPECT_EQ(image.GetBpp(), 24);
    // Pixel (3, 2) was written as 3 x 60 = 180, 2 x 100 = 200 and 9; the 32-bit section comes back
    // as 24 bits with these values.
    EXPECT_EQ(colour_at(image, 3, 2), gdi::rgb(180, 200, 9));

    gdi::RGBQUAD const table[2] = { gdi::rgbquad(1, 2, 3), gdi::rgbquad(250, 251, 252) };
    // A 1-bit bottom-up section with its own two-colour table keeps its depth and its palette.
    gdi::BitmapPtr indexed = gdi::Bitmap::create_section(9, 2, 1, gdi::Orientation::BottomUp, table);
    indexed->set_pixel(8, 0, gdi::rgb(250, 251, 252));
    KxImage mono;
    ASSERT_TRUE(mono.CreateFromHBITMAP(indexed.get()));
    EXPECT_EQ(mono.GetBpp(), 1);
    EXPECT_EQ(mono.GetPaletteColor(1).rgbRed, 250);
    // Section row 0 is its top row; in a 2-row image GetPixelIndex counts from the bottom, so it
    // is row 1.
    EXPECT_EQ(mono.GetPixelIndex(8, 1), 1);

    // White in the mask marks a transparent pixel. The icon's alpha is 0 there and 255 elsewhere,
    // and alpha rows also count from the bottom, putting section row 0 at alpha row 2 of 3.
    gdi::BitmapPtr mask = gdi::Bitmap::create_mask(4, 3);
    mask->set_pixel(0, 0, gdi::rgb(255, 255, 255)); // transparent
    KxImage icon;
    ASSERT_TRUE(icon.CreateFromHICON(KxIconInfo { colour, mask }));
    ASSERT_TRUE(icon.AlphaIsValid());
    EXPECT_EQ(icon.AlphaGet(0, 2), 0); // top-left
    EXPECT_EQ(icon.AlphaGet(1, 2), 255);
    // The colour comes from the colour bitmap, unchanged by the mask.
    EXPECT_EQ(colour_at(icon, 1, 1), gdi::rgb(60, 100, 9));
    KxImage no_icon;
    EXPECT_FALSE(no_icon.CreateFromHICON(KxIconInfo {}));
}

TEST(KxDraw, DrawAtOwnAndOtherSizes)
{
    KxImage image = patterned(3, 2);
    Canvas c = canvas(10, 10, kGrey);
    // A width and height of -1 draw at the image's own 3 x 2 size, here at (1, 2); the pixels just
    // right of it and just below it stay grey.
    EXPECT_EQ(image.Draw(c.dc.get(), 1, 2, -1, -1), 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(c.target->pixel(1 + x, 2 + y), colour_at(image, x, y));
    EXPECT_EQ(c.target->pixel(4, 2), kGrey);
    EXPECT_EQ(c.target->pixel(1, 4), kGrey);

    // Nearest neighbour: destination i takes source floor(i x 3 / 7), j takes floor(j x 2 / 5).
    Canvas big = canvas(7, 5, kGrey);
    // Destination column 6 reads source 6 x 3 / 7 = 2 and row 4 reads 4 x 2 / 5 = 1, the last
    // source pixel in each direction.
    EXPECT_EQ(image.Draw(big.dc.get(), 0, 0, 7, 5), 1);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(big.target->pixel(i, j), colour_at(image, i * 3 / 7, j * 2 / 5)) << i << "," << j;

    // A zero width draws nothing and returns 0, as do a null context and a disabled image.
    EXPECT_EQ(image.Draw(c.dc.get(), 0, 0, 0, 5), 0);
    EXPECT_EQ(image.Draw(nullptr, 0, 0), 0);
    image.Enable(false);
    EXPECT_EQ(image.Draw(c.dc.get(), 0, 0), 0);
}

TEST(KxDraw, BlendingTable)
{
    struct Case {
        char const* name;
        uint8_t alpha;
        uint8_t alpha_max;
        int want_red; // image red 255 over device red 50
    } const cases[] = {
        { "opaque", 255, 255, 255 },
        { "clear", 0, 255, 50 },
        { "half", 128, 255, 50 + (205 * 128) / 255 },
        { "half of the maximum", 255, 127, 50 + (205 * ((255 * 128) >> 8)) / 255 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        KxImage image(2, 1, 24);
        image.SetPixelColor(0, 0, RGBQUAD { 0, 0, 255, 0 });
        image.SetPixelColor(1, 0, RGBQUAD { 0, 0, 255, 0 });
        image.AlphaCreate();
        image.AlphaSet(c.alpha);
        image.AlphaSetMax(c.alpha_max);
        Canvas target = canvas(2, 1, kGrey);
        EXPECT_EQ(image.Draw(target.dc.get(), 0, 0), 1);
        // Alpha is first scaled by the maximum, weight = alpha x (max + 1) >> 8. Alpha 255 with
        // max 127 gives 255 x 128 >> 8 = 127, then red = (255 x 127 + 50 x 128) / 255 = 152.
        int const weight = (int(c.alpha) * (c.alpha_max + 1)) >> 8;
        EXPECT_EQ(gdi::red_of(target.target->pixel(0, 0)), (255 * weight + 50 * (255 - weight)) / 255);
        // The second pixel is held to the table within 1, since the table adds the weighted
        // difference to the device red and rounds differently.
        EXPECT_NEAR(gdi::red_of(target.target->pixel(1, 0)), c.want_red, 1);
    }
    // A transparent index keeps the device's pixels.
    KxImage indexed(2, 1, 8);
    indexed.SetPaletteColor(1, 255, 255, 255);
    indexed.SetPixelIndex(1, 0, 1);
    // Index 0 is transparent, so pixel 0 keeps the grey and only pixel 1 paints white.
    indexed.SetTransIndex(0);
    Canvas target = canvas(2, 1, kGrey);
    indexed.Draw(target.dc.get(), 0, 0);
    EXPECT_EQ(target.target->pixel(0, 0), kGrey);
    EXPECT_EQ(target.target->pixel(1, 0), gdi::rgb(255, 255, 255));
}

TEST(KxDraw, ClipLimitsDrawingAndTheCallersClipComesBack)
{
    KxImage image = patterned(6, 6);
    Canvas c = canvas(8, 8, kGrey);
    // Two clips apply at once, the caller's region on the context and the rect passed to Draw:
    // only pixels inside both change. Afterward the context must hold the caller's region again,
    // not the narrower one.
    gdi::Region const callers(gdi::Rect { 0, 0, 4, 8 });
    c.dc->select_clip_region(&callers);
    gdi::Rect const clip { 2, 0, 8, 3 };
    EXPECT_EQ(image.Draw(c.dc.get(), 0, 0, -1, -1, &clip), 1);
    EXPECT_EQ(c.target->pixel(1, 1), kGrey); // outside the clip
    EXPECT_EQ(c.target->pixel(2, 1), colour_at(image, 2, 1));
    EXPECT_EQ(c.target->pixel(5, 1), kGrey); // outside the caller's clip
    EXPECT_EQ(c.target->pixel(2, 4), kGrey);
    ASSERT_TRUE(c.dc->clip_region().has_value());
    EXPECT_TRUE(c.dc->clip_region()->same_area(callers));
}

TEST(KxDraw, TileCutsTheLastColumn)
{
    KxImage image = patterned(4, 3);
    Canvas c = canvas(12, 5, kGrey);
    // 2.5 images wide and 1 image high: three columns, the last cut to half an image.
    EXPECT_EQ(image.Tile(c.dc.get(), gdi::Rect { 1, 1, 11, 4 }), 1);
    // Column x of the 10-pixel span repeats image column x % 4, so the last two columns start a
    // third copy. Canvas row 2 is the rect's second row, hence image row 1.
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(c.target->pixel(1 + x, 2), colour_at(image, x % 4, 1)) << x;
    // Nothing spills to the right of the rect, to its left or below it.
    EXPECT_EQ(c.target->pixel(11, 2), kGrey);
    EXPECT_EQ(c.target->pixel(0, 2), kGrey);
    EXPECT_EQ(c.target->pixel(5, 4), kGrey);
}

TEST(KxDraw, StretchAndMaskedDraw)
{
    KxImage image = patterned(2, 2);
    Canvas c = canvas(4, 4, kGrey);
    EXPECT_EQ(image.Stretch(c.dc.get(), 0, 0, 4, 4), 1);
    // Stretch leaves the context in COLORONCOLOR mode. A 2 x 2 to 4 x 4 stretch doubles each
    // pixel, so canvas (3, 0) shows image (1, 0).
    EXPECT_EQ(c.dc->stretch_blt_mode(), gdi::COLORONCOLOR);
    EXPECT_EQ(c.target->pixel(3, 0), colour_at(image, 1, 0));
    EXPECT_EQ(c.target->pixel(1, 3), colour_at(image, 0, 1));

    KxImage keyed = patterned(2, 2);
    keyed.SetPixelColor(0, 0, RGBQUAD { 1, 2, 3, 0 }); // bottom-left: the transparent colour
    keyed.SetTransIndex(0);
    keyed.SetTransColor(RGBQUAD { 1, 2, 3, 0 });
    Canvas d = canvas(4, 4, kGrey);
    // Draw2 stretches 2 x 2 to 4 x 4 and skips keyed pixels. The bottom-left source pixel covers
    // canvas columns 0 to 1 of rows 2 to 3, which stay grey.
    EXPECT_EQ(keyed.Draw2(d.dc.get(), 0, 0, 4, 4), 1);
    EXPECT_EQ(d.target->pixel(0, 3), kGrey);
    EXPECT_EQ(d.target->pixel(1, 2), kGrey);
    EXPECT_EQ(d.target->pixel(3, 3), colour_at(keyed, 1, 1));
    EXPECT_EQ(d.target->pixel(0, 0), colour_at(keyed, 0, 0));
    EXPECT_EQ(keyed.Draw2(d.dc.get(), 100, 100, 4, 4), 0); // not visible
}

TEST(KxDraw, StringsPaintInk)
{
    tagKxTextInfo info;
    // Each default InitTextInfo fills in is pinned below.
    KxImage::InitTextInfo(&info);
    EXPECT_EQ(info.lfont.lfHeight, -36);
    EXPECT_EQ(info.lfont.lfCharSet, 238);
    EXPECT_STREQ(info.lfont.lfFaceName, "Arial");
    EXPECT_EQ(info.fcolor, 0x00A0FFFFu);
    EXPECT_EQ(info.bcolor, 24608u);
    EXPECT_EQ(info.b_round, 20);
    EXPECT_EQ(std::string(info.text).rfind("Sample Text 01234", 0), 0u);

    KxImage image(120, 40, 24);
    image.Clear(255);
    // With a null context the string is rendered into the image itself. Red 200 must appear
    // exactly on more than 20 pixels, and the corner above and left of the text stays white.
    ASSERT_TRUE(image.DrawString(nullptr, 5, 5, "Kelvo", RGBQUAD { 0, 0, 200, 0 }, "DejaVu Sans", 24));
    int inked = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            if (top_pixel(image, x, y) == Rgb { 200, 0, 0 }) ++inked;
    EXPECT_GT(inked, 20);
    EXPECT_EQ(top_pixel(image, 2, 2), (Rgb { 255, 255, 255 })); // left of and above the text

    KxImage alpha(120, 40, 24);
    // With Alpha::With the text goes into a newly made alpha plane, and the colour pixels keep
    // their black.
    ASSERT_TRUE(alpha.DrawString(
        nullptr, 0, 0, "Kelvo", RGBQUAD {}, "DejaVu Sans", 24, 700, 0, 0, KxImage::Alpha::With));
    ASSERT_TRUE(alpha.AlphaIsValid());
    EXPECT_EQ(top_pixel(alpha, 10, 10), (Rgb { 0, 0, 0 })); // pixels untouched

    KxImage boxed(200, 100, 24);
    info.b_opacity = 0;
    // With b_opacity set to 0, drawing at (30, 30) paints bcolor at (12, 12) in the box margin and
    // leaves (5, 5), outside the box, black.
    ASSERT_TRUE(boxed.DrawStringEx(nullptr, 30, 30, &info));
    EXPECT_EQ(colour_at(boxed, 12, 12), info.bcolor); // inside the margin
    EXPECT_EQ(colour_at(boxed, 5, 5), gdi::rgb(0, 0, 0)); // outside the box
}
