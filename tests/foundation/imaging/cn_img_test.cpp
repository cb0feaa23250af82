/*
 * Tests the CnImg image wrapper over a platform DIB section: creation at several depths with the
 * resulting row size, masks and palettes, traced failures, top-down versus bottom-up row order,
 * drawing into a memory context, destroy, and loading packed 8-bit bitmaps registered as module
 * resources. Target supplies a 24-bit section selected into a memory context as the drawing
 * destination. grey_dib builds the packed resources, whose pixel values tell where each pixel came
 * from. create may be called again on the same object, and each call sets up the image afresh from
 * its own arguments.
 */
#include "foundation/imaging/cn_img.h"
#include "foundation/strings/cn_string.h"
#include "platform/base/resources.h"
#include "platform/base/trace.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/packed_dib.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace platform::gdi;

namespace {

// A memory context over a fresh 24-bit section.
struct Target {
    // The section the tests read pixels back from after drawing into dc.
    BitmapPtr bitmap;
    DcPtr dc;
    Target(int w, int h)
        : bitmap(Bitmap::create_section(w, h, 24))
        , dc(DeviceContext::create_memory())
    {
        // Selected so that drawing through dc lands in bitmap.
        dc->select(bitmap);
    }
};

// A packed 8-bit DIB whose pixel (x, y) holds index x + 10 y, with `colours` grey entries.
std::vector<std::byte> grey_dib(int w, int h, Orientation orientation, uint32_t colours)
{
    BitmapInfo info = BitmapInfo::make(w, h, 8, orientation);
    // The colour table is cut or grown to `colours` entries, so resource 3 lists 40 greys; every
    // index written here stays below that (at most 5 + 10 × 2 = 25 for the 6 × 3 resources).
    info.colors.resize(colours);
    for (uint32_t i = 0; i < colours; ++i)
        info.colors[i] = rgbquad(uint8_t(i), uint8_t(i), uint8_t(i));
    // Header and colour table come first; the pixel rows are appended after them to form one
    // packed block.
    auto bytes = info.to_bytes();
    size_t const stride = info.stride();
    std::vector<std::byte> pixels(stride * size_t(h));
    for (int y = 0; y < h; ++y) {
        // Bottom-up DIBs store the last row first, so row y of a 3-row image lands at stored row 2
        // − y.
        size_t const stored = orientation == Orientation::TopDown ? size_t(y) : size_t(h - 1 - y);
        for (int x = 0; x < w; ++x)
            pixels[stored * stride + size_t(x)] = std::byte(x + 10 * y);
    }
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

} // namespace

// Rows are rounded up to four bytes: 3 pixels × 3 bytes = 9, padded to 12, and 12 × 2 rows gives
// an image size of 24; an empty CnImg reports zero for both.
TEST(CnImg, CreateGivesRowBytesAndSize)
{
    CnImg img;
    EXPECT_FALSE(img.is_valid());
    EXPECT_EQ(img.image_size(), 0u);
    EXPECT_EQ(img.row_bytes(), 0);
    ASSERT_TRUE(img.create(3, 2, 24));
    EXPECT_TRUE(img.is_valid());
    EXPECT_EQ(img.row_bytes(), 12);
    EXPECT_EQ(img.image_size(), 24u);
    EXPECT_EQ(img.width(), 3);
    EXPECT_EQ(img.height(), 2);
    EXPECT_EQ(img.bpp(), 24);
    EXPECT_NE(img.bits(), nullptr);
    // Once created, the section is selected into the image's own context.
    EXPECT_EQ(img.section()->selected_in(), img.dc());
}

TEST(CnImg, DepthsAndMasks)
{
    CnImg img;
    // A 15-bit request is stored as 16 bits per pixel with 5-5-5 masks; 16 gives 5-6-5 and 32
    // gives 8-8-8.
    ASSERT_TRUE(img.create(10, 10, 15));
    EXPECT_EQ(img.bpp(), 16);
    ASSERT_NE(img.bitmap_info().masks(), nullptr);
    EXPECT_EQ(img.bitmap_info().masks()[0], 0x7C00u);
    EXPECT_EQ(img.bitmap_info().masks()[1], 0x03E0u);
    EXPECT_EQ(img.bitmap_info().masks()[2], 0x001Fu);
    ASSERT_TRUE(img.create(10, 10, 16));
    EXPECT_EQ(img.bitmap_info().masks()[0], 0xF800u);
    ASSERT_TRUE(img.create(10, 10, 32));
    EXPECT_EQ(img.bitmap_info().masks()[0], 0xFF0000u);
    EXPECT_EQ(img.bitmap_info().header_size(), 52u);
    ASSERT_TRUE(img.create(10, 10, 1));
    EXPECT_EQ(img.bitmap_info().header_size(), 48u);
    // A 1-bit row of 10 pixels needs 2 bytes, rounded up to 4.
    EXPECT_EQ(img.row_bytes(), 4);
}

TEST(CnImg, FailuresAreTraced)
{
    platform::base::TraceCapture capture;
    CnImg img;
    EXPECT_FALSE(img.create(10, 10, 12));
    // The 12-bit depth is refused by the bitmap-info setup, and the trace line names that call
    // with its arguments.
    EXPECT_EQ(capture.text(), "CnImg::create() error bi_.setup(10,10,12)\n");
    EXPECT_FALSE(img.is_valid());
    EXPECT_FALSE(img.create(0, 10, 24));
    // Four colours have no default table.
    capture.clear();
    EXPECT_FALSE(img.create(10, 10, 2));
    EXPECT_FALSE(img.is_valid());
    // With a palette the 2-bit image gets as far as the section, which this platform cannot make.
    RGBQUAD const four[4] = {};
    // The capture was cleared before the palette-less 2-bit attempt, so the single trace line left
    // shows that attempt failed without tracing anything.
    EXPECT_FALSE(img.create(10, 10, 2, four));
    EXPECT_EQ(capture.text(), "CnImg::create() error ::CreateDIBSection() 10x10 2bpp\n");
}

TEST(CnImg, DefaultPalettes)
{
    CnImg img;
    ASSERT_TRUE(img.create(10, 10, 4));
    ASSERT_EQ(img.bitmap_info().color_count(), 16);
    EXPECT_EQ(img.bitmap_info().colors()[1], rgbquad(0, 0, 128));
    EXPECT_EQ(img.bitmap_info().colors()[7], rgbquad(192, 192, 192));
    EXPECT_EQ(img.bitmap_info().colors()[12], rgbquad(255, 0, 0));
    // The 16-colour default table holds non-grey entries, so is_gray is false.
    EXPECT_FALSE(img.bitmap_info().is_gray());

    ASSERT_TRUE(img.create(10, 10, 8));
    RGBQUAD const* c = img.bitmap_info().colors();
    struct Entry {
        int index;
        RGBQUAD color;
    };
    for (Entry e :
        { Entry { 0, rgbquad(0, 0, 0) }, Entry { 1, rgbquad(128, 0, 0) }, Entry { 8, rgbquad(192, 220, 192) },
            Entry { 9, rgbquad(166, 202, 240) }, Entry { 10, rgbquad(4, 4, 4) },
            Entry { 13, rgbquad(17, 17, 17) }, Entry { 17, rgbquad(41, 41, 41) },
            Entry { 246, rgbquad(255, 251, 240) }, Entry { 247, rgbquad(160, 160, 164) },
            Entry { 249, rgbquad(255, 0, 0) }, Entry { 255, rgbquad(255, 255, 255) } })
        EXPECT_EQ(c[e.index], e.color) << e.index;
    // Every entry between the static colours is a grey or a colour of the 51-step cube.
    for (int i = 18; i < 246; ++i) {
        bool const grey = c[i].rgbRed == c[i].rgbGreen && c[i].rgbGreen == c[i].rgbBlue;
        // Multiples of 51 give six levels per channel, from 0 to 255.
        bool const cube = c[i].rgbRed % 51 == 0 && c[i].rgbGreen % 51 == 0 && c[i].rgbBlue % 51 == 0;
        EXPECT_TRUE(grey || cube) << i;
    }
    ASSERT_TRUE(img.create(2, 2, 1));
    // Without a palette, the 1-bit default table counts as grey.
    EXPECT_TRUE(img.bitmap_info().is_gray());
    RGBQUAD const custom[2] = { rgbquad(1, 2, 3), rgbquad(9, 9, 9) };
    ASSERT_TRUE(img.create(2, 2, 1, custom));
    EXPECT_EQ(img.bitmap_info().colors()[0], custom[0]);
    // A given palette reaches both the description and the section.
    EXPECT_EQ(img.section()->colors()[0], custom[0]);
}

TEST(CnImg, TopDownReportsAPositiveHeightAndRowZeroFirst)
{
    CnImg img;
    img.set_top_down(true);
    ASSERT_TRUE(img.create(2, 3, 24));
    EXPECT_EQ(img.height(), 3);
    // A top-down image still reports a positive height, in the header as well as through height().
    EXPECT_EQ(img.bitmap_info().header()->biHeight, 3);
    img.bits()[0] = 0xFF; // blue of the top-left pixel
    // In a top-down image byte 0 is the first pixel of row 0, the top row; 24-bit pixels store
    // blue first.
    EXPECT_EQ(img.section()->pixel(0, 0), rgb(0, 0, 255));
    img.set_top_down(false);
    ASSERT_TRUE(img.create(2, 3, 24));
    img.bits()[0] = 0xFF;
    // Bottom-up, byte 0 belongs to the bottom row, y = 2 of 3.
    EXPECT_EQ(img.section()->pixel(0, 2), rgb(0, 0, 255));
}

TEST(CnImg, DrawingNeedsAValidImageAndATarget)
{
    CnImg img;
    Target target(4, 4);
    // Both draws fail while the image has not been created.
    EXPECT_FALSE(img.draw(target.dc.get(), 0, 0));
    EXPECT_FALSE(img.draw_stretched(target.dc.get(), 0, 0, 4, 4, 0, 0, 1, 1, SRCCOPY));
    ASSERT_TRUE(img.create(2, 2, 16));
    EXPECT_FALSE(img.draw(nullptr, 0, 0));
    // 5-6-5 red at (0, 0) of a bottom-up image: the last stored row.
    img.bits()[img.row_bytes() + 1] = 0xF8;
    ASSERT_TRUE(img.draw(target.dc.get(), 1, 1));
    // Drawn at (1, 1), the source's top-left pixel lands there and its other three pixels stay
    // black.
    EXPECT_EQ(target.bitmap->pixel(1, 1), rgb(255, 0, 0));
    EXPECT_EQ(target.bitmap->pixel(2, 2), rgb(0, 0, 0));
    // Stretching 2 × 2 to 4 × 4 gives each source pixel a 2 × 2 block: red fills (0..1, 0..1), so
    // (1, 1) is red and (2, 1) black.
    ASSERT_TRUE(img.draw_stretched(target.dc.get(), 0, 0, 4, 4, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(target.bitmap->pixel(1, 1), rgb(255, 0, 0));
    EXPECT_EQ(target.bitmap->pixel(2, 1), rgb(0, 0, 0));
    // Equal sizes are a plain transfer with the given operation.
    ASSERT_TRUE(img.draw_stretched(target.dc.get(), 0, 0, 2, 2, 0, 0, 2, 2, SRCINVERT));
    // The previous stretch left (0, 0) red; XOR with the red source pixel gives black.
    EXPECT_EQ(target.bitmap->pixel(0, 0), rgb(0, 0, 0));
}

TEST(CnImg, DestroyKeepsTheBitmapInformation)
{
    CnImg img;
    ASSERT_TRUE(img.create(5, 4, 8));
    BitmapPtr const section = img.section();
    // destroy frees the pixels and the context but leaves width and colour table in the bitmap
    // info; image_size reads 0 once there are no pixels.
    EXPECT_TRUE(img.destroy());
    EXPECT_FALSE(img.is_valid());
    EXPECT_EQ(img.bits(), nullptr);
    EXPECT_EQ(img.dc(), nullptr);
    // The old section is no longer selected into any context.
    EXPECT_EQ(section->selected_in(), nullptr);
    EXPECT_EQ(img.width(), 5);
    EXPECT_EQ(img.bitmap_info().color_count(), 256);
    EXPECT_EQ(img.image_size(), 0u);
}

TEST(CnImg, LoadsBitmapResourcesOfTheModule)
{
    auto module = platform::base::register_module("cn-img-test");
    // Static locals keep the resource bytes alive until the program ends.
    static auto const s_bottom_up = grey_dib(6, 3, Orientation::BottomUp, 256);
    static auto const s_top_down = grey_dib(6, 3, Orientation::TopDown, 256);
    static auto const s_few_colours = grey_dib(6, 3, Orientation::BottomUp, 40);
    // The bottom-up block one byte short of its full pixel data.
    static auto const s_cut = std::vector<std::byte>(s_bottom_up.begin(), s_bottom_up.end() - 1);
    platform::gdi::register_bitmap(module, 1, s_bottom_up);
    platform::gdi::register_bitmap(module, 2, s_top_down);
    platform::gdi::register_bitmap(module, 3, s_few_colours);
    platform::gdi::register_bitmap(module, 4, s_cut);

    for (uint32_t id : { 1u, 2u, 3u }) {
        for (bool top_down : { false, true }) {
            CnImg img;
            img.set_top_down(top_down);
            // Each of the three resources is loaded into both row orders, crossing stored
            // orientation with requested orientation.
            ASSERT_TRUE(img.load_bitmap_resource(id, module)) << id;
            EXPECT_EQ(img.width(), 6);
            EXPECT_EQ(img.height(), 3);
            EXPECT_EQ(img.bpp(), 8);
            EXPECT_TRUE(img.bitmap_info().is_gray());
            // Pixel (x, y) shows grey x + 10 y in either row order, however many colours the resource lists.
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 6; ++x) {
                    auto const g = uint8_t(x + 10 * y);
                    ASSERT_EQ(img.section()->pixel(x, y), rgb(g, g, g)) << id << " " << x << "," << y;
                }
        }
    }
    CnImg img;
    // A truncated pixel block and an unregistered id both fail, and the object stays invalid.
    EXPECT_FALSE(img.load_bitmap_resource(4, module)); // pixels cut short
    EXPECT_FALSE(img.load_bitmap_resource(99, module));
    EXPECT_FALSE(img.is_valid());
    // Without a module: the one the strings come from.
    CnString::set_resource_module(module);
    EXPECT_TRUE(img.load_bitmap_resource(1));
    CnString::set_resource_module(nullptr);
    // With the strings' module cleared, the same id no longer loads.
    EXPECT_FALSE(img.load_bitmap_resource(1));
}
