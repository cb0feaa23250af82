/*
 * Tests the blit functions by building small memory contexts with known pixels, running one
 * transfer and reading every destination pixel back. The depth and orientation conversions,
 * indexed colour tables, mask raster operations, nearest-neighbour stretching, clipping, and the
 * DIB bit transfers are all checked against exact expected values. Destinations are usually
 * pre-filled with a sentinel colour, so any write outside the expected area shows up as a changed
 * pixel. The helpers in the anonymous namespace write raw 16-bit words and sample stretched
 * columns for those checks.
 */
#include "gdi_test_support.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/shapes.h"

#include <gtest/gtest.h>

using namespace platform::gdi;
using gditest::Canvas;

namespace {

// An unusual colour that none of the sources use, so a destination pixel still holding it was
// never written.
constexpr COLORREF kSentinel = rgb(1, 2, 3);

// Reads pixel x of row y as a 16-bit word stored low byte first, two bytes per pixel. The stored
// value is checked this way rather than the colour that pixel() converts it to.
uint32_t raw16(Bitmap const& b, int x, int y)
{
    auto const* r = reinterpret_cast<uint8_t const*>(b.row(y));
    return uint32_t(r[2 * x]) | (uint32_t(r[2 * x + 1]) << 8);
}

// Writes the exact 16-bit word, bypassing set_pixel's colour conversion, so a 16-bit source holds
// the chosen 5-6-5 values bit for bit.
void set_raw16(Bitmap& b, int x, int y, uint16_t v)
{
    auto* r = reinterpret_cast<uint8_t*>(b.row(y));
    r[2 * x] = uint8_t(v);
    r[2 * x + 1] = uint8_t(v >> 8);
}

// 3 x 2 source pixels: 16-bit sources hold these 5-6-5 values, deeper ones these colours.
constexpr uint16_t kSource565[6] = { 0xF800, 0x07E0, 0x001F, 0x8410, 0x0841, 0xFFFF };
// Six colours, read left to right and then top to bottom: index i is pixel (i % 3, i / 3).
constexpr COLORREF kSourceRgb[6] = { rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(10, 130, 250),
    rgb(7, 3, 200), rgb(255, 255, 255) };

// One depth pair together with the six colours expected after the copy, indexed like the source
// pixels.
struct CopyCase {
    int src_bpp;
    int dst_bpp;
    COLORREF expect[6]; // colours read back from the destination
    // Filled only when dst_bpp is 16; the other cases leave it zeroed and it is not read.
    uint32_t expect_raw[6]; // the 5-6-5 words stored, for a 16-bit destination
};

// Sources with 16 bits give the same colours at 24 and 32 bits, and 16 to 16 keeps the raw words.
// Sources with 24 or 32 bits come back unchanged at 24 and 32 bits, but lose precision at 16 bits,
// so their fourth and fifth expected colours differ from kSourceRgb.
CopyCase const kCopyCases[] = {
    { 16, 24,
        { rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(131, 129, 131), rgb(8, 8, 8),
            rgb(255, 255, 255) },
        {} },
    { 16, 32,
        { rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(131, 129, 131), rgb(8, 8, 8),
            rgb(255, 255, 255) },
        {} },
    { 16, 16,
        { rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(131, 129, 131), rgb(8, 8, 8),
            rgb(255, 255, 255) },
        { 0xF800, 0x07E0, 0x001F, 0x8410, 0x0841, 0xFFFF } },
    { 24, 24,
        { rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(10, 130, 250), rgb(7, 3, 200),
            rgb(255, 255, 255) },
        {} },
    { 24, 32,
        { rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(10, 130, 250), rgb(7, 3, 200),
            rgb(255, 255, 255) },
        {} },
    { 24, 16,
        { rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(8, 129, 255), rgb(0, 0, 205),
            rgb(255, 255, 255) },
        { 0xF800, 0x07E0, 0x001F, 0x0C1F, 0x0019, 0xFFFF } },
    { 32, 24,
        { rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(10, 130, 250), rgb(7, 3, 200),
            rgb(255, 255, 255) },
        {} },
    { 32, 32,
        { rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(10, 130, 250), rgb(7, 3, 200),
            rgb(255, 255, 255) },
        {} },
    { 32, 16,
        { rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(8, 129, 255), rgb(0, 0, 205),
            rgb(255, 255, 255) },
        { 0xF800, 0x07E0, 0x001F, 0x0C1F, 0x0019, 0xFFFF } },
};

// The red channel of each destination pixel of row 0: the source column it came from.
std::vector<int> sampled_columns(int src_width, int dst_width, int src_height = 1, int dst_height = 1)
{
    // Each source pixel's red channel is its own column number, which limits src_width to 256
    // because of the uint8_t cast.
    Canvas src(src_width, src_height);
    for (int y = 0; y < src_height; ++y)
        for (int x = 0; x < src_width; ++x)
            src.bitmap->set_pixel(x, y, rgb(uint8_t(x), uint8_t(y), 0));
    int const w = dst_width < 0 ? -dst_width : dst_width;
    int const h = dst_height < 0 ? -dst_height : dst_height;
    Canvas dst(w, h);
    // A negative width or height runs leftwards or upwards from the origin. Placing the origin at
    // w makes the mirrored span cover columns 0..w-1. For example, dst_width -3 gives w = 3 and x
    // = 3.
    int const x = dst_width < 0 ? w : 0;
    int const y = dst_height < 0 ? h : 0;
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_TRUE(stretch_blt(
        *dst.dc, x, y, dst_width, dst_height, src.dc.get(), 0, 0, src_width, src_height, SRCCOPY));
    std::vector<int> out;
    for (int i = 0; i < w; ++i)
        out.push_back(red_of(dst.at(i, 0)));
    return out;
}

} // namespace

// 9 depth pairs times 2 source orientations times 2 destination orientations gives 36 copies in
// all.
TEST(BitBlt, CopiesConvertBetweenDepthsAndOrientationsExactly)
{
    for (CopyCase const& c : kCopyCases) {
        for (Orientation so : { Orientation::TopDown, Orientation::BottomUp }) {
            for (Orientation dor : { Orientation::TopDown, Orientation::BottomUp }) {
                SCOPED_TRACE(testing::Message()
                    << c.src_bpp << "->" << c.dst_bpp << " src "
                    << (so == Orientation::TopDown ? "top-down" : "bottom-up") << " dst "
                    << (dor == Orientation::TopDown ? "top-down" : "bottom-up"));
                Canvas src(3, 2, c.src_bpp, so);
                for (int i = 0; i < 6; ++i) {
                    // A 16-bit source takes raw words so that the expected colours start from
                    // exact 5-6-5 values.
                    if (c.src_bpp == 16)
                        set_raw16(*src.bitmap, i % 3, i / 3, kSource565[i]);
                    else
                        src.bitmap->set_pixel(i % 3, i / 3, kSourceRgb[i]);
                }
                // A 5 x 4 target with the 3 x 2 block copied to (1, 1) leaves a border at least
                // one pixel wide on every side to catch stray writes.
                Canvas dst(5, 4, c.dst_bpp, dor);
                dst.fill(kSentinel);
                // The sentinel is read back rather than compared with kSentinel, because a 16-bit
                // target may not hold rgb(1, 2, 3) exactly.
                COLORREF const sentinel = dst.at(0, 0);
                ASSERT_TRUE(bit_blt(*dst.dc, 1, 1, 3, 2, src.dc.get(), 0, 0, SRCCOPY));
                for (int y = 0; y < 4; ++y) {
                    for (int x = 0; x < 5; ++x) {
                        bool const inside = x >= 1 && x < 4 && y >= 1 && y < 3;
                        if (!inside) {
                            EXPECT_EQ(dst.at(x, y), sentinel) << x << "," << y;
                            continue;
                        }
                        // Maps the destination pixel back to its source index; for example, (3, 2)
                        // gives (2 - 1) * 3 + (3 - 1) = 5.
                        int const i = (y - 1) * 3 + (x - 1);
                        EXPECT_EQ(dst.at(x, y), c.expect[i]) << "pixel " << i;
                        if (c.dst_bpp == 16) {
                            EXPECT_EQ(raw16(*dst.bitmap, x, y), c.expect_raw[i]) << "pixel " << i;
                        }
                    }
                }
            }
        }
    }
}

TEST(BitBlt, IndexedSourcesAndTargetsGoThroughColours)
{
    // The 1-bit source's two-entry colour table: index 0 is blue and index 1 is yellow.
    RGBQUAD const colors[2] = { rgbquad(0, 0, 255), rgbquad(255, 255, 0) };
    Canvas one(2, 1, 1);
    one.bitmap->set_colors(0, colors);
    // Setting yellow stores index 1. Pixel 0 keeps index 0, which the first check expects to read
    // as blue.
    one.bitmap->set_pixel(1, 0, rgb(255, 255, 0));
    Canvas deep(2, 1, 24);
    ASSERT_TRUE(bit_blt(*deep.dc, 0, 0, 2, 1, one.dc.get(), 0, 0, SRCCOPY));
    EXPECT_EQ(deep.at(0, 0), rgb(0, 0, 255));
    EXPECT_EQ(deep.at(1, 0), rgb(255, 255, 0));
    Canvas eight(2, 1, 8); // grey ramp
    ASSERT_TRUE(bit_blt(*eight.dc, 0, 0, 2, 1, deep.dc.get(), 0, 0, SRCCOPY));
    EXPECT_EQ(eight.at(1, 0), rgb(170, 170, 170)); // the ramp entry nearest (255, 255, 0)
}

// A colour-to-mask copy turns pixels equal to the source's background colour white and all others
// black. With text black and background white on the colour side, a mask read as a source keeps
// that black and white.
TEST(BitBlt, MaskRasterOperations)
{
    // A transparent colour becomes a mask; mask and image then combine the way masked drawing does.
    COLORREF const key = rgb(255, 0, 255);
    Canvas image(3, 1);
    image.bitmap->set_pixel(0, 0, key);
    image.bitmap->set_pixel(1, 0, rgb(10, 20, 30));
    image.bitmap->set_pixel(2, 0, key);
    auto mask_bitmap = Bitmap::create_mask(3, 1);
    auto mask = DeviceContext::create_memory();
    mask->select(mask_bitmap);
    image.dc->set_bk_color(key);
    ASSERT_TRUE(bit_blt(*mask, 0, 0, 3, 1, image.dc.get(), 0, 0, SRCCOPY));
    EXPECT_EQ(mask_bitmap->pixel(0, 0), rgb(255, 255, 255));
    EXPECT_EQ(mask_bitmap->pixel(1, 0), rgb(0, 0, 0));

    Canvas screen(3, 1);
    screen.fill(rgb(100, 100, 100));
    screen.dc->set_text_color(rgb(0, 0, 0));
    screen.dc->set_bk_color(rgb(255, 255, 255));
    // Image pixels behind the mask made black, then the screen ANDed with the mask and ORed with the image.
    image.dc->set_text_color(rgb(0, 0, 0));
    image.dc->set_bk_color(rgb(255, 255, 255));
    // With the mask's white at the key pixels, this blackens the image there and leaves pixel 1 as
    // it was.
    bit_blt(*image.dc, 0, 0, 3, 1, mask.get(), 0, 0, 0x00220326); // DSna: image AND NOT mask
    // AND with the mask keeps the screen where the mask is white and zeroes pixel 1. The following
    // OR then adds the image, which is black everywhere except pixel 1.
    ASSERT_TRUE(bit_blt(*screen.dc, 0, 0, 3, 1, mask.get(), 0, 0, SRCAND));
    ASSERT_TRUE(bit_blt(*screen.dc, 0, 0, 3, 1, image.dc.get(), 0, 0, SRCPAINT));
    EXPECT_EQ(screen.at(0, 0), rgb(100, 100, 100));
    EXPECT_EQ(screen.at(1, 0), rgb(10, 20, 30));
    EXPECT_EQ(screen.at(2, 0), rgb(100, 100, 100));
    // XOR with the image undoes the image at pixel 1: (10, 20, 30) XOR (10, 20, 30) is black.
    ASSERT_TRUE(bit_blt(*screen.dc, 0, 0, 3, 1, image.dc.get(), 0, 0, SRCINVERT));
    EXPECT_EQ(screen.at(1, 0), rgb(0, 0, 0));
    // WHITENESS and DSTINVERT read no source, so a null source is accepted; SRCCOPY with a null
    // source fails.
    ASSERT_TRUE(bit_blt(*screen.dc, 0, 0, 1, 1, nullptr, 0, 0, WHITENESS));
    EXPECT_EQ(screen.at(0, 0), rgb(255, 255, 255));
    ASSERT_TRUE(bit_blt(*screen.dc, 0, 0, 1, 1, nullptr, 0, 0, DSTINVERT));
    EXPECT_EQ(screen.at(0, 0), rgb(0, 0, 0));
    EXPECT_FALSE(bit_blt(*screen.dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
}

// Every expected list equals floor(i * from / to) for destination column i. For example, 10 -> 4
// gives 0, 20/8 = 2, 40/8 = 5 and 60/8 = 7.
TEST(StretchBlt, NearestNeighbourMapping)
{
    struct Case {
        int from, to;
        std::vector<int> columns;
    };
    Case const cases[] = {
        { 3, 7, { 0, 0, 0, 1, 1, 2, 2 } },
        { 2, 5, { 0, 0, 0, 1, 1 } },
        { 4, 8, { 0, 0, 1, 1, 2, 2, 3, 3 } },
        { 7, 3, { 0, 2, 4 } },
        { 5, 2, { 0, 2 } },
        { 10, 4, { 0, 2, 5, 7 } },
        { 3, -3, { 2, 1, 0 } }, // a negative width mirrors
        { 4, 4, { 0, 1, 2, 3 } },
    };
    for (Case const& c : cases)
        EXPECT_EQ(sampled_columns(c.from, c.to), c.columns) << c.from << " -> " << c.to;
}

TEST(StretchBlt, RowsFollowTheSameRule)
{
    Canvas src(1, 3);
    for (int y = 0; y < 3; ++y)
        src.bitmap->set_pixel(0, y, rgb(0, uint8_t(y), 0));
    // A bottom-up target still receives the same top-to-bottom sequence: rows are mapped in
    // logical coordinates, not storage order. This is the same 3 -> 7 rule as the first column
    // case.
    Canvas dst(1, 7, 32, Orientation::BottomUp);
    ASSERT_TRUE(stretch_blt(*dst.dc, 0, 0, 1, 7, src.dc.get(), 0, 0, 1, 3, SRCCOPY));
    std::vector<int> rows;
    for (int y = 0; y < 7; ++y)
        rows.push_back(green_of(dst.at(0, y)));
    EXPECT_EQ(rows, (std::vector<int> { 0, 0, 0, 1, 1, 2, 2 }));
}

TEST(Clipping, CopiesNeverWriteOutsideTargetOrClipRegion)
{
    Canvas src(40, 40);
    src.fill(rgb(200, 0, 0));
    Canvas dst(20, 20);
    dst.fill(kSentinel);
    // The second clip rectangle runs past the 20 x 20 target. The check below therefore relies on
    // clip.contains for pixels that lie in both the target and the region.
    Region clip(Rect { 2, 2, 8, 8 });
    clip.unite(Rect { 12, 12, 30, 30 });
    dst.dc->select_clip_region(&clip);
    // Partly off every edge of the target and over both clip rectangles.
    ASSERT_TRUE(stretch_blt(*dst.dc, -10, -10, 45, 45, src.dc.get(), -3, -3, 40, 40, SRCCOPY));
    ASSERT_TRUE(bit_blt(*dst.dc, -5, 5, 40, 40, src.dc.get(), 0, 0, SRCCOPY));
    ASSERT_TRUE(bit_blt(*dst.dc, 15, 15, 40, 40, src.dc.get(), 0, 0, SRCCOPY));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            bool const inside = clip.contains({ x, y });
            EXPECT_EQ(dst.at(x, y), inside ? rgb(200, 0, 0) : kSentinel) << x << "," << y;
        }
}

TEST(Clipping, SourcePixelsOutsideTheSourceLeaveTheTargetAlone)
{
    Canvas src(4, 4);
    src.fill(rgb(0, 0, 200));
    Canvas dst(8, 8);
    dst.fill(kSentinel);
    // Destination (x, y) reads source (x - 2, y - 2), which exists only for x and y from 2 to 5.
    // The checks probe just outside and just inside both ends of that range.
    ASSERT_TRUE(bit_blt(*dst.dc, 0, 0, 8, 8, src.dc.get(), -2, -2, SRCCOPY));
    EXPECT_EQ(dst.at(1, 1), kSentinel);
    EXPECT_EQ(dst.at(2, 2), rgb(0, 0, 200));
    EXPECT_EQ(dst.at(5, 5), rgb(0, 0, 200));
    EXPECT_EQ(dst.at(6, 6), kSentinel);
}

TEST(DibBits, SetBitsToDeviceTakesSuppliedRowsFromTheBottom)
{
    // A 2 x 4 bottom-up image: row r from the bottom is green r.
    auto image = Bitmap::create_section(2, 4, 24, Orientation::BottomUp);
    // The top-based row y gets green 3 - y, so the bottom row is green 0.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
            image->set_pixel(x, y, rgb(0, uint8_t(3 - y), 0));
    Canvas dst(2, 4);
    dst.fill(kSentinel);
    // Only rows 1 and 2 from the bottom are supplied.
    auto rows = image->bits().subspan(image->stride(), image->stride() * 2);
    // Start scan 1 and 2 lines: in a 4-row target, scan 1 from the bottom is row 2 and scan 2 is
    // row 1, which gives the green 2 over green 1 seen below.
    EXPECT_EQ(set_dib_bits_to_device(*dst.dc, 0, 0, 2, 4, 0, 0, 1, 2, rows, image->info()), 2);
    std::vector<COLORREF> got;
    for (int y = 0; y < 4; ++y)
        got.push_back(dst.at(0, y));
    EXPECT_EQ(got, (std::vector<COLORREF> { kSentinel, rgb(0, 2, 0), rgb(0, 1, 0), kSentinel }));
    // Asking for 4 lines from a block that holds 2 copies nothing and answers 0.
    EXPECT_EQ(set_dib_bits_to_device(*dst.dc, 0, 0, 2, 4, 0, 0, 0, 4, rows, image->info()), 0); // short block
}

TEST(DibBits, StretchDibBitsCountsSourceRowsFromTheBottom)
{
    auto image = Bitmap::create_section(2, 4, 24, Orientation::BottomUp);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
            image->set_pixel(x, y, rgb(0, uint8_t(y), 0));
    Canvas dst(2, 2);
    // The bottom two rows of the image (top-based rows 2 and 3).
    EXPECT_EQ(stretch_dib_bits(*dst.dc, 0, 0, 2, 2, 0, 0, 2, 2, image->bits(), image->info(), SRCCOPY), 4);
    EXPECT_EQ(dst.at(0, 0), rgb(0, 2, 0));
    EXPECT_EQ(dst.at(0, 1), rgb(0, 3, 0));
    dst.dc->set_stretch_blt_mode(COLORONCOLOR);
    // Four source rows into two target rows pick rows floor(y * 4 / 2), which are top-based 0 and
    // 2.
    EXPECT_EQ(stretch_dib_bits(*dst.dc, 0, 0, 2, 2, 0, 0, 2, 4, image->bits(), image->info(), SRCCOPY), 4);
    EXPECT_EQ(dst.at(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(dst.at(0, 1), rgb(0, 2, 0));
}

TEST(DibBits, GetBitsDescribesAndConverts)
{
    auto bitmap = Bitmap::create_section(3, 2, 16, Orientation::TopDown);
    bitmap->set_pixel(0, 0, rgb(255, 255, 255));
    bitmap->set_pixel(2, 1, rgb(255, 0, 0));
    auto screen = DeviceContext::create_screen();
    BitmapInfo query;
    // An empty buffer only describes the bitmap: here a 16-bit BI_BITFIELDS format covering 2
    // rows.
    EXPECT_EQ(get_dib_bits(*screen, *bitmap, 0, 2, {}, query), 2);
    EXPECT_EQ(query.bits_per_pixel(), 16);
    EXPECT_EQ(query.header.biCompression, BI_BITFIELDS);

    BitmapInfo want = BitmapInfo::make(3, 2, 24, Orientation::BottomUp);
    std::vector<std::byte> bits(want.pixel_bytes());
    EXPECT_EQ(get_dib_bits(*screen, *bitmap, 0, 2, bits, want), 2);
    // Bottom-up: the first stored row is the bitmap's last.
    EXPECT_EQ(std::to_integer<int>(bits[2 * 3 + 2]), 255); // red of (2, 1)
    // Byte 12 starts the second stored row, which is bitmap row 0, so it holds the blue of (0, 0).
    EXPECT_EQ(std::to_integer<int>(bits[12]), 255); // blue of (0, 0)

    BitmapInfo gray = BitmapInfo::make(3, 2, 8, Orientation::TopDown);
    std::vector<std::byte> indexes(gray.pixel_bytes());
    EXPECT_EQ(get_dib_bits(*screen, *bitmap, 0, 2, indexes, gray), 2);
    // White lands on index 255, and the request's colour table is filled out to 256 entries.
    EXPECT_EQ(std::to_integer<int>(indexes[0]), 255);
    EXPECT_EQ(gray.colors.size(), 256u);
    std::vector<std::byte> too_short(3);
    // A buffer smaller than pixel_bytes() is refused with 0.
    EXPECT_EQ(get_dib_bits(*screen, *bitmap, 0, 2, too_short, gray), 0);
}

TEST(CompatibleBitmaps, FollowTheScreenDepth)
{
    auto screen = DeviceContext::create_screen();
    auto b = create_compatible_bitmap(*screen, 4, 3);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bits_per_pixel(), 32);
    auto source = Bitmap::create_section(2, 2, 8, Orientation::BottomUp);
    source->set_pixel(1, 1, rgb(255, 255, 255));
    auto ddb = create_dib_bitmap(*screen, source->info(), source->bits());
    ASSERT_TRUE(ddb);
    EXPECT_EQ(ddb->pixel(1, 1), rgb(255, 255, 255));
    EXPECT_EQ(ddb->pixel(0, 0), rgb(0, 0, 0));
}

TEST(BitBlt, OverlappingCopyWithinOneBitmapMovesThePixelsAsTheyWere)
{
    Canvas c(6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            c.bitmap->set_pixel(x, y, rgb(uint8_t(x), uint8_t(y), 0));
    // Down and right by one: a copy that reads rows it has already written would smear row 0.
    ASSERT_TRUE(bit_blt(*c.dc, 1, 1, 5, 5, c.dc.get(), 0, 0, SRCCOPY));
    for (int y = 1; y < 6; ++y)
        for (int x = 1; x < 6; ++x)
            ASSERT_EQ(c.at(x, y), rgb(uint8_t(x - 1), uint8_t(y - 1), 0)) << x << "," << y;
    // The copy starts at row 1 and column 1, so row 0 keeps its original pixels.
    EXPECT_EQ(c.at(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(c.at(5, 0), rgb(5, 0, 0));
}

TEST(Clipping, HugeDestinationsCostOnlyWhatIsVisible)
{
    Canvas src(4, 4);
    src.fill(rgb(0, 90, 0));
    Canvas dst(8, 8);
    dst.fill(kSentinel);
    // The destination spans about 2^31 pixels each way, and its right and bottom edges still fit
    // in an int. Only the 8 x 8 visible part has to be computed for these calls to return.
    int const huge = 1 << 30;
    ASSERT_TRUE(
        stretch_blt(*dst.dc, -huge, -huge, INT32_MAX, INT32_MAX - 1, src.dc.get(), 0, 0, 4, 4, SRCCOPY));
    EXPECT_EQ(dst.at(0, 0), rgb(0, 90, 0));
    EXPECT_EQ(dst.at(7, 7), rgb(0, 90, 0));
    // The whole 4-row image, so the call can answer 4 lines.
    auto const rows = src.bitmap->info().stride() * 4;
    EXPECT_EQ(set_dib_bits_to_device(*dst.dc, -huge, -huge, INT32_MAX, INT32_MAX, 0, 0, 0, 4,
                  src.bitmap->bits().first(rows), src.bitmap->info()),
        4);
}

TEST(DibBits, GetBitsReadsOnlyRowsTheBitmapHas)
{
    // A request taller than the bitmap: the rows it lacks are left as they were.
    auto bitmap = Bitmap::create_section(2, 2, 24, Orientation::TopDown);
    bitmap->set_pixel(0, 0, rgb(10, 20, 30));
    bitmap->set_pixel(1, 1, rgb(40, 50, 60));
    auto screen = DeviceContext::create_screen();
    for (Orientation o : { Orientation::TopDown, Orientation::BottomUp }) {
        SCOPED_TRACE(o == Orientation::TopDown ? "top-down" : "bottom-up");
        // Five rows requested from a 2-row bitmap. Two 24-bit pixels are 6 bytes, padded to an
        // 8-byte stride.
        BitmapInfo want = BitmapInfo::make(2, 5, 24, o);
        std::vector<std::byte> bits(want.pixel_bytes(), std::byte { 0xEE });
        EXPECT_EQ(get_dib_bits(*screen, *bitmap, 0, 5, bits, want), 2);
        size_t const stride = want.stride();
        // Block rows holding bitmap rows 0 and 1, counted from the top of the request.
        size_t const top = o == Orientation::TopDown ? 0 : 4 * stride;
        size_t const second = o == Orientation::TopDown ? stride : 3 * stride;
        EXPECT_EQ(std::to_integer<int>(bits[top + 2]), 10);
        // Byte 3 of the row is the blue of pixel 1, which is the 60 in rgb(40, 50, 60).
        EXPECT_EQ(std::to_integer<int>(bits[second + 3]), 60);
        size_t untouched = 0;
        for (std::byte b : bits)
            untouched += b == std::byte { 0xEE } ? 1 : 0;
        // Three rows are never written, and each of the two written rows keeps its stride - 6
        // padding bytes: 3 * 8 + 2 * 2 = 28.
        EXPECT_EQ(untouched, 3 * stride + 2 * (stride - 6)); // three rows and two rows' padding
    }
}
