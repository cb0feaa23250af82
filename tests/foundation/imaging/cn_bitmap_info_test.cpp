#include "foundation/imaging/cn_img.h"

#include <gtest/gtest.h>

// Images deeper than 8 bits have no colour table and are never gray by their description,
// whatever their pixels hold; at 8 bits and below the table decides.
TEST(CnBitmapInfo, DeeperThanEightBitsIsNeverGray)
{
    for (int bpp : { 16, 24, 32 }) {
        CnImg img;
        ASSERT_TRUE(img.create(4, 4, bpp)) << bpp;
        EXPECT_EQ(img.bitmap_info().color_count(), 0) << bpp;
        EXPECT_FALSE(img.bitmap_info().is_gray()) << bpp;
    }
    CnImg gray;
    platform::gdi::RGBQUAD levels[2] = {};
    levels[1].rgbRed = levels[1].rgbGreen = levels[1].rgbBlue = 255;
    ASSERT_TRUE(gray.create(4, 4, 1, levels));
    EXPECT_TRUE(gray.bitmap_info().is_gray());
}
