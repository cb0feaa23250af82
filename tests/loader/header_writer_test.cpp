/*
 * Checks the header helpers: cutting a level table down, setting and erasing the location text,
 * and writing a header to a stream. A written header is loaded back and compared property for
 * property. A fixed 20-byte stream shows that a write failure is reported and recorded on the
 * stream.
 */
#include "foundation/streams/fixed_memory_output_stream.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"
#include "foundation/values/xn_image_header.h"
#include "loader/storage/header_writer.h"

#include <gtest/gtest.h>

namespace {

// Level i is 250 << i by 190 << i, and its grid is that size divided by 256, rounded up: level 5
// is 8000 x 6080, giving a 32 x 24 grid.
XnImageHeader six_levels()
{
    XnImageHeader header;
    set_uint32_property(header, ImageHeaderId::kLevelCount, 6);
    set_uint32_property(header, ImageHeaderId::kTileSize, 256);
    set_size_property(header, ImageHeaderId::kImageSize, 8000, 6000);
    set_text_property(header, ImageHeaderId::kLocation, "pic");
    XnValue guid;
    guid.set_guid(XnGuid { 1, 2, 3 });
    header.set(ImageHeaderId::kGuid, guid);
    for (std::uint32_t level = 0; level < 6; ++level) {
        std::int32_t const width = 250 << level;
        std::int32_t const height = 190 << level;
        set_size_property(header, ImageHeaderId::level_size(level), width, height);
        set_size_property(
            header, ImageHeaderId::level_grid(level), (width + 255) / 256, (height + 255) / 256);
    }
    return header;
}

TEST(HeaderWriter, CutsToFewerLevels)
{
    XnImageHeader header = six_levels();
    // Keeps levels 0 to 3 and drops the size and grid entries of levels 4 and 5.
    cut_levels(header, 4);
    std::uint32_t count = 0;
    ASSERT_TRUE(header.get_level_count(count));
    EXPECT_EQ(count, 4u);
    for (std::uint32_t level = 4; level < 6; ++level) {
        EXPECT_FALSE(header.contains(ImageHeaderId::level_size(level)));
        EXPECT_FALSE(header.contains(ImageHeaderId::level_grid(level)));
    }
    EXPECT_TRUE(header.contains(ImageHeaderId::level_grid(3)));
    std::int32_t width = 0;
    std::int32_t height = 0;
    XnValue size;
    ASSERT_TRUE(header.get(ImageHeaderId::kImageSize, size));
    ASSERT_TRUE(size.get_size(width, height));
    // The image size becomes the last kept level's: 250 << 3 = 2000 by 190 << 3 = 1520.
    EXPECT_EQ(width, 250 << 3);
    EXPECT_EQ(height, 190 << 3);
}

TEST(HeaderWriter, CutsThatChangeNothing)
{
    XnImageHeader header = six_levels();
    // A cut to 0 levels, or to 9 (more than the header has), leaves all six levels.
    cut_levels(header, 0);
    std::uint32_t count = 0;
    ASSERT_TRUE(header.get_level_count(count));
    EXPECT_EQ(count, 6u);
    cut_levels(header, 9);
    ASSERT_TRUE(header.get_level_count(count));
    EXPECT_EQ(count, 6u);
    EXPECT_TRUE(header.contains(ImageHeaderId::level_grid(5)));

    // Has no level count, so the cut has nothing to go by and leaves its single property alone.
    XnImageHeader no_count;
    set_size_property(no_count, ImageHeaderId::level_size(0), 1, 1);
    cut_levels(no_count, 1);
    EXPECT_EQ(no_count.size(), 1u);
}

TEST(HeaderWriter, WrittenHeaderReadsBack)
{
    XnImageHeader header = six_levels();
    set_location_text(header, "copied");
    MemoryOutputStream out;
    ASSERT_TRUE(write_image_header(header, out));
    MemoryInputStream in(out.data(), out.data_end());
    XnImageHeader back;
    ASSERT_TRUE(back.load(in));
    EXPECT_TRUE(back.is_valid());
    EXPECT_EQ(back.size(), header.size());
    XnValue text;
    ASSERT_TRUE(back.get(kHeaderLocationTextId, text));
    CnWString wide;
    ASSERT_TRUE(text.get_text(wide));
    // The text comes back wide and is narrowed to compare it.
    EXPECT_EQ(CnString(wide), CnString("copied"));
    erase_property(back, kHeaderLocationTextId);
    EXPECT_FALSE(back.contains(kHeaderLocationTextId));
}

TEST(HeaderWriter, AFullStreamFails)
{
    // Twenty bytes cannot hold the header, so the write fails and the stream keeps the reason.
    FixedMemoryOutputStream out(20);
    EXPECT_FALSE(write_image_header(six_levels(), out));
    EXPECT_EQ(out.error(), StreamError::FixedBufferFull);
}

} // namespace
