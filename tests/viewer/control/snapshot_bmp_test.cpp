/*
 * Tests of the snapshot helpers. A request rectangle is packed into bytes and parsed back, and the
 * parser checks length and tag. Rectangles are validated and clipped to whole pixels inside the
 * image, and sizes are checked before a bitmap is made. make_snapshot_bmp lays out a file that
 * bitmap readers accept and that keeps each pixel in place.
 */
#include "platform/gdi/packed_dib.h"
#include "viewer/control/snapshot_bmp.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Reads a little-endian 32-bit value at offset at; the caller keeps at + 3 inside b.
std::uint32_t get32(std::vector<std::byte> const& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16
        | std::uint32_t(b[at + 3]) << 24;
}

} // namespace

TEST(SnapshotBmp, RequestRoundTripAndRefusals)
{
    auto request = make_snapshot_request({ 1.5, 2.0, 30.0, 40.25 });
    // 36 bytes is room for a 32-bit tag followed by four doubles.
    ASSERT_EQ(request.size(), 36u);
    EXPECT_EQ(get32(request, 0), 0x5D17C2E9u);
    auto rect = parse_snapshot_request(request);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->left, 1.5);
    EXPECT_EQ(rect->bottom, 40.25);
    // Parsing needs the exact length and tag: one byte short, one byte extra, or a changed first
    // byte are all refused.
    EXPECT_FALSE(parse_snapshot_request(std::span(request).first(35)));
    auto longer = request;
    longer.push_back(std::byte(0));
    EXPECT_FALSE(parse_snapshot_request(longer));
    auto wrong_tag = request;
    wrong_tag[0] = std::byte(0);
    EXPECT_FALSE(parse_snapshot_request(wrong_tag));
}

TEST(SnapshotBmp, RectanglesAreCheckedAndClipped)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(clip_snapshot_rect({ nan, 0, 10, 10 }, 100, 100));
    EXPECT_FALSE(clip_snapshot_rect({ 0, 0, inf, 10 }, 100, 100));
    EXPECT_FALSE(clip_snapshot_rect({ 10, 0, 10, 10 }, 100, 100));
    EXPECT_FALSE(clip_snapshot_rect({ 0, 10, 10, 5 }, 100, 100));
    // Besides NaN, infinity, zero width and inverted top and bottom, a rectangle wholly right of
    // or wholly above-left of the image is refused.
    EXPECT_FALSE(clip_snapshot_rect({ 200, 0, 300, 10 }, 100, 100));
    EXPECT_FALSE(clip_snapshot_rect({ -50, -50, -1, -1 }, 100, 100));
    // Clipping rounds outward to whole pixels inside the 100 by 80 image: left -20 becomes 0,
    // right 1e12 becomes 100, top 10.5 becomes 10, bottom 20.2 becomes 21.
    auto r = clip_snapshot_rect({ -20, 10.5, 1e12, 20.2 }, 100, 80);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->left, 0);
    EXPECT_EQ(r->top, 10);
    EXPECT_EQ(r->right, 100);
    EXPECT_EQ(r->bottom, 21);
}

TEST(SnapshotBmp, SizesWhoseLengthWouldPassThirtyTwoBitsAreRefused)
{
    EXPECT_TRUE(snapshot_fits({ 0, 0, 1000, 1000 }));
    // 65536 by 65536 is refused, as are a one-row width of 1 << 20 and a zero width.
    EXPECT_FALSE(snapshot_fits({ 0, 0, 65536, 65536 }));
    EXPECT_FALSE(snapshot_fits({ 0, 0, 1 << 20, 1 }));
    EXPECT_FALSE(snapshot_fits({ 0, 0, 0, 10 }));
}

TEST(SnapshotBmp, FileLayout)
{
    auto picture = platform::gdi::Bitmap::create_section(3, 2, 24, platform::gdi::Orientation::TopDown);
    ASSERT_TRUE(picture);
    picture->set_pixel(0, 0, platform::gdi::rgb(10, 20, 30));
    picture->set_pixel(2, 1, platform::gdi::rgb(200, 100, 50));
    auto file = make_snapshot_bmp(*picture);
    ASSERT_TRUE(file);
    // Rows of 3 pixels: 9 bytes padded to 12.
    std::size_t const pixels = 12 * 2;
    // The file size is 14 header bytes + 40 info bytes + 24 pixel bytes + 100 trailing zero bytes
    // = 178.
    EXPECT_EQ(file->size(), 40 + pixels + 114);
    EXPECT_EQ((*file)[0], std::byte('B'));
    EXPECT_EQ((*file)[1], std::byte('M'));
    EXPECT_EQ(get32(*file, 2), file->size());
    EXPECT_EQ(get32(*file, 6), 0u);
    // Pixel data starts at 54, right after the 14-byte file header and the 40-byte info header.
    EXPECT_EQ(get32(*file, 10), 54u);
    for (std::size_t i = 14 + 40 + pixels; i < file->size(); ++i)
        ASSERT_EQ((*file)[i], std::byte(0)) << i;
    // A reader of bitmap files sees the picture.
    auto view = platform::gdi::parse_bitmap_file(*file);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->info.width(), 3);
    EXPECT_EQ(view->info.height(), 2);
    EXPECT_EQ(view->info.bits_per_pixel(), 24);
    auto copy = platform::gdi::bitmap_from_packed_dib(std::span(*file).subspan(14));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->pixel(0, 0), platform::gdi::rgb(10, 20, 30));
    EXPECT_EQ(copy->pixel(2, 1), platform::gdi::rgb(200, 100, 50));
    // The pixel never set reads back black.
    EXPECT_EQ(copy->pixel(1, 1), platform::gdi::rgb(0, 0, 0));
}
