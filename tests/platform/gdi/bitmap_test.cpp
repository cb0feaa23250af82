/*
 * Tests the gdi bitmap layer: record layouts, DIB sections (stride, orientation, pixel access and
 * palettes), BitmapInfo writing and parsing, and refusal of malformed headers. It also covers
 * packed DIBs in memory and in movable blocks, bitmap files with a pixel offset, bitmaps loaded by
 * module and id, masks, and icons. The local put helper appends the raw bytes of a record, so
 * tests can build headers by hand.
 */
#include "platform/base/resources.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/bitmap_info.h"
#include "platform/gdi/icon.h"
#include "platform/gdi/memory_block.h"
#include "platform/gdi/packed_dib.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace platform::gdi;

namespace {

// Copies the object's bytes as they lie in memory, in host byte order.
template<typename T>
void put(std::vector<std::byte>& out, T const& value)
{
    auto const* p = reinterpret_cast<std::byte const*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

} // namespace

TEST(BitmapRecords, FieldOffsetsFollowThePlatformLayout)
{
    // bfSize at offset 2 shows the file header has no padding after its 2-byte type field.
    EXPECT_EQ(offsetof(BITMAPFILEHEADER, bfSize), 2u);
    EXPECT_EQ(offsetof(BITMAPFILEHEADER, bfOffBits), 10u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biBitCount), 14u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biClrUsed), 32u);
    EXPECT_EQ(offsetof(RGBQUAD, rgbRed), 2u);
}

TEST(Bitmap, SectionsOfEveryDepthHaveTheirStrideAndZeroedBits)
{
    struct Case {
        int width, bpp;
        size_t stride;
    };
    // Stride is bits per row rounded up to a multiple of 4 bytes. For example, 33 at 1 bit is 33
    // bits, or 5 bytes, giving 8; 3 at 24 bits is 9 bytes, giving 12; 9 at 4 bits is 36 bits, or 5
    // bytes, giving 8.
    for (Case c : { Case { 3, 1, 4 }, Case { 33, 1, 8 }, Case { 9, 4, 8 }, Case { 5, 8, 8 },
             Case { 3, 16, 8 }, Case { 3, 24, 12 }, Case { 5, 24, 16 }, Case { 3, 32, 12 } }) {
        auto b = Bitmap::create_section(c.width, 2, c.bpp);
        ASSERT_TRUE(b) << c.bpp;
        EXPECT_EQ(b->stride(), c.stride) << c.width << "x" << c.bpp;
        EXPECT_EQ(b->bits().size(), c.stride * 2);
        for (std::byte v : b->bits())
            ASSERT_EQ(v, std::byte { 0 });
        if (c.bpp <= 8) {
            // Depths up to 8 get a full palette of 2^bpp entries, for example 16 at 4 bits.
            EXPECT_EQ(b->colors().size(), size_t(1) << c.bpp);
        }
    }
    // Refused: zero width, depths 12 and 2, and a side past kMaxBitmapSide.
    EXPECT_FALSE(Bitmap::create_section(0, 2, 24));
    EXPECT_FALSE(Bitmap::create_section(2, 2, 12));
    EXPECT_FALSE(Bitmap::create_section(2, 2, 2));
    EXPECT_FALSE(Bitmap::create_section(kMaxBitmapSide + 1, 1, 8));
}

TEST(Bitmap, RowsCountFromTheTopInBothOrientations)
{
    auto bottom_up = Bitmap::create_section(2, 3, 24, Orientation::BottomUp);
    auto top_down = Bitmap::create_section(2, 3, 24, Orientation::TopDown);
    // Rows are numbered from the top in both orientations. A bottom-up bitmap stores its top row
    // last: 3 rows with stride 8 (2 pixels at 24 bits is 6 bytes, rounded to 8) put row 0 at
    // offset 16.
    EXPECT_EQ(bottom_up->row(0), bottom_up->bits().data() + 2 * 8);
    EXPECT_EQ(top_down->row(0), top_down->bits().data());
    EXPECT_EQ(bottom_up->info().header.biHeight, 3);
    // Top-down is written as a negative height.
    EXPECT_EQ(top_down->info().header.biHeight, -3);
    bottom_up->set_pixel(1, 0, rgb(1, 2, 3));
    // Pixel 1 of row 0 starts at offset 16 + 1 * 3 = 19.
    EXPECT_EQ(std::to_integer<int>(bottom_up->bits()[16 + 3]), 3); // blue first
    EXPECT_EQ(bottom_up->pixel(1, 0), rgb(1, 2, 3));
    // x = 2 is past the width of 2. Reads outside the bitmap give CLR_INVALID, and writes outside
    // it return false.
    EXPECT_EQ(bottom_up->pixel(2, 0), CLR_INVALID);
    EXPECT_FALSE(bottom_up->set_pixel(-1, 0, 0));
}

TEST(Bitmap, IndexedPixelsTakeTheNearestColour)
{
    RGBQUAD const colors[4]
        = { rgbquad(0, 0, 0), rgbquad(255, 0, 0), rgbquad(0, 0, 255), rgbquad(250, 250, 250) };
    auto b = Bitmap::create_section(4, 1, 4, Orientation::TopDown, colors);
    // Each colour maps to the nearest palette entry: (200,10,10) to index 1, white to index 3,
    // (0,0,200) to index 2.
    b->set_pixel(0, 0, rgb(200, 10, 10));
    b->set_pixel(1, 0, rgb(255, 255, 255));
    b->set_pixel(2, 0, rgb(0, 0, 200));
    EXPECT_EQ(b->pixel(0, 0), rgb(255, 0, 0));
    EXPECT_EQ(b->pixel(1, 0), rgb(250, 250, 250));
    EXPECT_EQ(b->pixel(2, 0), rgb(0, 0, 255));
    // Pixels 0 and 1 hold indices 1 and 3, which pack into the first byte.
    EXPECT_EQ(std::to_integer<int>(b->bits()[0]), 0x13); // high nibble first
    RGBQUAD const green = rgbquad(0, 255, 0);
    // Returns how many entries were written. Pixel 0 still holds index 1, so it now reads green.
    EXPECT_EQ(b->set_colors(1, { &green, 1 }), 1u);
    EXPECT_EQ(b->pixel(0, 0), rgb(0, 255, 0));
    // Start 16 is past the 16-entry table, so nothing is written.
    EXPECT_EQ(b->set_colors(16, { &green, 1 }), 0u);
}

TEST(BitmapInfo, ParsesWhatItWrites)
{
    auto b = Bitmap::create_section(5, 4, 8, Orientation::BottomUp);
    auto bytes = b->info().to_bytes();
    size_t consumed = 0;
    auto info = BitmapInfo::parse(bytes, &consumed);
    ASSERT_TRUE(info);
    // 40 header bytes plus 256 four-byte palette entries is 1064.
    EXPECT_EQ(consumed, 40u + 256 * 4);
    EXPECT_EQ(info->width(), 5);
    EXPECT_EQ(info->height(), 4);
    EXPECT_EQ(info->colors.size(), 256u);
    auto sixteen = BitmapInfo::make(3, 3, 16, Orientation::TopDown).to_bytes();
    auto again = BitmapInfo::parse(sixteen, &consumed);
    ASSERT_TRUE(again);
    // 16-bit top-down is written with three mask words: 40 + 12 = 52 bytes.
    EXPECT_EQ(consumed, 52u);
    EXPECT_EQ(again->masks, (std::array<uint32_t, 3> { 0xF800, 0x07E0, 0x001F }));
    EXPECT_EQ(again->orientation(), Orientation::TopDown);
}

TEST(BitmapInfo, RefusesMalformedHeaders)
{
    auto valid = BitmapInfo::make(4, 4, 8, Orientation::BottomUp).to_bytes();
    // Returns a copy of the valid header with the low size bytes of value written at offset.
    auto with = [&](size_t offset, uint32_t value, size_t size) {
        auto copy = valid;
        std::memcpy(copy.data() + offset, &value, size);
        return copy;
    };
    struct Case {
        char const* name;
        std::vector<std::byte> bytes;
    };
    // Offsets within the info header: 0 size, 4 width, 8 height, 12 planes, 14 depth, 16
    // compression, 32 colours used. 257 colours exceed the 256 that 8 bits can index, and removing
    // one byte leaves the colour table short.
    std::vector<Case> cases {
        { "empty", {} },
        { "short header", std::vector<std::byte>(valid.begin(), valid.begin() + 20) },
        { "header size 39", with(0, 39, 4) },
        { "header size past the block", with(0, 5000, 4) },
        { "zero width", with(4, 0, 4) },
        { "negative width", with(4, uint32_t(-4), 4) },
        { "zero height", with(8, 0, 4) },
        { "height INT32_MIN", with(8, 0x80000000u, 4) },
        { "huge width", with(4, 1u << 20, 4) },
        { "two planes", with(12, 2, 2) },
        { "depth 7", with(14, 7, 2) },
        { "RLE4 on 8 bits", with(16, BI_RLE4, 4) },
        { "bit fields on 8 bits", with(16, BI_BITFIELDS, 4) },
        { "more colours than the depth has", with(32, 257, 4) },
        { "colour table cut short", std::vector<std::byte>(valid.begin(), valid.end() - 1) },
    };
    for (auto const& c : cases)
        EXPECT_FALSE(BitmapInfo::parse(c.bytes)) << c.name;
}

TEST(BitmapInfo, CoreHeaderColoursBecomeQuads)
{
    std::vector<std::byte> bytes;
    // A 12-byte core header for a 2 by 1, 1-bit picture, followed by two 3-byte colours, so 12 + 6
    // = 18 bytes are consumed.
    put(bytes, BITMAPCOREHEADER { 12, 2, 1, 1, 1 });
    put(bytes, RGBTRIPLE { 1, 2, 3 });
    put(bytes, RGBTRIPLE { 4, 5, 6 });
    size_t consumed = 0;
    auto info = BitmapInfo::parse(bytes, &consumed);
    ASSERT_TRUE(info);
    EXPECT_EQ(consumed, 18u);
    ASSERT_EQ(info->colors.size(), 2u);
    // Each 3-byte colour becomes a quad with a zero fourth byte.
    EXPECT_EQ(info->colors[1], (RGBQUAD { 4, 5, 6, 0 }));
}

TEST(PackedDib, RoundTripThroughAMovableBlock)
{
    auto b = Bitmap::create_section(3, 2, 24, Orientation::BottomUp);
    b->set_pixel(0, 0, rgb(10, 20, 30));
    b->set_pixel(2, 1, rgb(40, 50, 60));
    MemoryHandle block = pack_dib_to_block(*b);
    ASSERT_TRUE(block);
    // 40 header bytes plus 2 rows of 12 bytes (3 pixels at 24 bits is 9 bytes, rounded to 12). A
    // 24-bit picture has no palette.
    EXPECT_EQ(block->size(), 40u + 12 * 2);
    EXPECT_EQ(block->lock_count(), 0u);
    auto bytes = block->lock();
    // Parsed while the block is locked. The single unlock that follows returns false.
    auto copy = bitmap_from_packed_dib(bytes);
    EXPECT_FALSE(block->unlock());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->pixel(0, 0), rgb(10, 20, 30));
    EXPECT_EQ(copy->pixel(2, 1), rgb(40, 50, 60));
    EXPECT_EQ(copy->orientation(), Orientation::BottomUp);
}

// Gray pictures given top row first come out as bottom-up DIBs whose index is the gray level.
TEST(PackedDib, GrayPicturesKeepTheirRowsAndLevels)
{
    std::uint8_t const gray[] = { 0, 50, 100, 150, 200, 250 }; // 3 x 2, top row first
    auto packed = pack_gray_dib(3, 2, gray);
    auto view = parse_packed_dib(packed);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->info.bits_per_pixel(), 8);
    auto copy = bitmap_from_packed_dib(packed);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->orientation(), Orientation::BottomUp);
    // pixel(x, y) counts rows from the top, so it matches gray[y * 3 + x] even though the DIB is
    // stored bottom-up.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            auto const g = gray[y * 3 + x];
            EXPECT_EQ(copy->pixel(x, y), rgb(g, g, g)) << x << "," << y;
        }
}

TEST(PackedDib, PixelsMustFitTheBlock)
{
    auto b = Bitmap::create_section(3, 2, 24);
    auto packed = pack_dib(*b);
    EXPECT_TRUE(parse_packed_dib(packed));
    // Dropping a single byte of pixel data is enough for parsing to refuse the block.
    packed.pop_back();
    EXPECT_FALSE(parse_packed_dib(packed));
    EXPECT_FALSE(bitmap_from_packed_dib(packed));
}

TEST(PackedDib, BitmapFileUsesTheFileOffset)
{
    auto b = Bitmap::create_section(2, 2, 32, Orientation::BottomUp);
    b->set_pixel(1, 1, rgb(7, 8, 9));
    auto packed = pack_dib(*b);
    std::vector<std::byte> file;
    // bfOffBits is 14 + 44 = 58, past the 40-byte info header, so the parser must find the pixels
    // through the file offset rather than right after the header.
    size_t const header = 40 + 4; // two gap bytes
    put(file,
        BITMAPFILEHEADER { kBitmapFileType, uint32_t(14 + packed.size() + 4), 0, 0, uint32_t(14 + header) });
    file.insert(file.end(), packed.begin(), packed.begin() + 40);
    file.resize(file.size() + 4);
    file.insert(file.end(), packed.begin() + 40, packed.end());
    auto dib = parse_bitmap_file(file);
    ASSERT_TRUE(dib);
    EXPECT_EQ(std::memcmp(dib->bits.data(), b->bits().data(), b->bits().size()), 0);
    // A wrong file type byte is refused.
    file[0] = std::byte { 'X' };
    EXPECT_FALSE(parse_bitmap_file(file));
}

TEST(BitmapResources, LoadByModuleAndId)
{
    auto module = platform::base::register_module("gdi-test-module");
    auto b = Bitmap::create_section(4, 4, 8, Orientation::BottomUp);
    b->set_pixel(3, 3, rgb(255, 255, 255));
    // Static, so the registered bytes stay alive for the rest of the program.
    static std::vector<std::byte> const s_packed = pack_dib(*b);
    register_bitmap(module, 205, s_packed);
    auto loaded = load_bitmap(module, 205);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->pixel(3, 3), rgb(255, 255, 255));
    // An id that was never registered loads nothing.
    EXPECT_FALSE(load_bitmap(module, 206));
}

TEST(Bitmap, MasksAreBlackAndWhite)
{
    auto mask = Bitmap::create_mask(9, 2);
    ASSERT_TRUE(mask);
    EXPECT_TRUE(mask->is_mask());
    // 9 one-bit pixels take 2 bytes, rounded up to a stride of 4.
    EXPECT_EQ(mask->stride(), 4u);
    // Mask pixels read back only as black or white: a light grey reads white, a dark grey reads
    // black.
    mask->set_pixel(8, 1, rgb(200, 200, 200));
    mask->set_pixel(0, 1, rgb(20, 20, 20));
    EXPECT_EQ(mask->pixel(8, 1), rgb(255, 255, 255));
    EXPECT_EQ(mask->pixel(0, 1), rgb(0, 0, 0));
    EXPECT_FALSE(Bitmap::create_mask(0, 1));
}

TEST(Icon, NeedsAColourPictureAndAMaskOfItsSize)
{
    auto color = Bitmap::create_section(4, 4, 24);
    auto mask = Bitmap::create_mask(4, 4);
    auto icon = Icon::create(color, mask);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->info().color, color);
    EXPECT_EQ(icon->info().mask, mask);
    // The mask must have the colour picture's size. A 1-bit section is not a mask, and the colour
    // picture may not be null.
    EXPECT_FALSE(Icon::create(color, Bitmap::create_mask(3, 4)));
    EXPECT_FALSE(Icon::create(color, Bitmap::create_section(4, 4, 1)));
    EXPECT_FALSE(Icon::create(nullptr, mask));
}
