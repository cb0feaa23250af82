/*
 * Tests FixedMemoryOutputStream, an in-memory output whose capacity is set at construction or by
 * allocate. A write longer than the space left stores what fits and still succeeds with the short
 * count; a write into an already full buffer fails with FixedBufferFull. Unallocated, closed and
 * freed streams refuse writes with NotOpen, and null pointers give InvalidArgument.
 */
#include "foundation/streams/fixed_memory_output_stream.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(FixedMemoryOutputStream, ShortWriteThenFull)
{
    FixedMemoryOutputStream stream(10);
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    uint32_t written = 0;
    // 16 bytes offered to a 10-byte buffer: 10 are stored and the call succeeds.
    ASSERT_TRUE(stream.write(16, bytes, &written));
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(stream.size(), 10u);
    EXPECT_EQ(std::memcmp(stream.data(), bytes, 10), 0);
    EXPECT_FALSE(stream.write(1, bytes, &written));
    EXPECT_EQ(stream.error(), StreamError::FixedBufferFull);
    // The failing write reports 0 bytes written.
    EXPECT_EQ(written, 0u);
}

TEST(FixedMemoryOutputStream, RefusalsTable)
{
    uint8_t byte = 0;
    uint32_t written = 0;

    FixedMemoryOutputStream unallocated;
    EXPECT_FALSE(unallocated.is_open());
    EXPECT_FALSE(unallocated.write(1, &byte, &written));
    EXPECT_EQ(unallocated.error(), StreamError::NotOpen);

    FixedMemoryOutputStream closed(4);
    closed.close();
    EXPECT_FALSE(closed.write(1, &byte, &written));
    EXPECT_EQ(closed.error(), StreamError::NotOpen);
    // reset makes a closed stream writable again.
    closed.reset();
    EXPECT_TRUE(closed.write(1, &byte, &written));

    FixedMemoryOutputStream nulls(4);
    EXPECT_FALSE(nulls.write(1, nullptr, &written));
    EXPECT_EQ(nulls.error(), StreamError::InvalidArgument);
    EXPECT_FALSE(nulls.write(1, &byte, nullptr));
    EXPECT_EQ(nulls.error(), StreamError::InvalidArgument);

    FixedMemoryOutputStream freed(4);
    freed.free();
    EXPECT_FALSE(freed.is_open());
    EXPECT_FALSE(freed.write(1, &byte, &written));
    EXPECT_EQ(freed.error(), StreamError::NotOpen);
}

TEST(FixedMemoryOutputStream, AllocateReopensWithNewCapacity)
{
    FixedMemoryOutputStream stream(2);
    uint8_t const bytes[5] = { 1, 2, 3, 4, 5 };
    uint32_t written = 0;
    ASSERT_TRUE(stream.write(5, bytes, &written));
    stream.close();
    // allocate reopens the closed stream with a capacity of 5 and drops the 2 bytes it held.
    ASSERT_TRUE(stream.allocate(5));
    EXPECT_TRUE(stream.is_open());
    EXPECT_TRUE(stream.empty());
    ASSERT_TRUE(stream.write(5, bytes, &written));
    EXPECT_EQ(written, 5u);
}

TEST(FixedMemoryOutputStream, ZeroCapacityIsFullAtOnce)
{
    FixedMemoryOutputStream stream(0);
    uint8_t byte = 0;
    uint32_t written = 0;
    // A zero capacity still counts as open, so the first byte is refused as full rather than as
    // unopened.
    EXPECT_TRUE(stream.is_open());
    EXPECT_FALSE(stream.write(1, &byte, &written));
    EXPECT_EQ(stream.error(), StreamError::FixedBufferFull);
}

} // namespace
