#include "raster/kx_mem_file.h"

#include <gtest/gtest.h>

// With nothing open a memory file answers Tell and Size as every file of the interface does:
// -1, not a position or a length of 0 that a reader would take for an empty file.
TEST(KxMemFileState, TellAndSizeWithNothingOpen)
{
    KxMemFile never;
    EXPECT_EQ(never.Tell(), -1);
    EXPECT_EQ(never.Size(), -1);

    KxMemFile closed;
    ASSERT_TRUE(closed.Open());
    EXPECT_EQ(closed.Tell(), 0);
    EXPECT_EQ(closed.Size(), 0);
    unsigned char const byte = 7;
    ASSERT_EQ(closed.Write(&byte, 1, 1), 1u);
    EXPECT_EQ(closed.Tell(), 1);
    EXPECT_EQ(closed.Size(), 1);
    ASSERT_TRUE(closed.Close());
    EXPECT_EQ(closed.Tell(), -1);
    EXPECT_EQ(closed.Size(), -1);
}
