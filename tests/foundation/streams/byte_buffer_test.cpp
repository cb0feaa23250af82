/*
 * Tests ByteBuffer's sizing and its value semantics: resize keeps the leading bytes, allocate
 * discards them, a zero-length assign or free leaves no storage at all, copies get storage of
 * their own, and a move leaves its source empty.
 */
#include "foundation/streams/byte_buffer.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteBuffer, ConstructAssignResizeFree)
{
    uint8_t const bytes[4] = { 1, 2, 3, 4 };
    ByteBuffer buffer(4, bytes);
    ASSERT_EQ(buffer.size(), 4u);
    EXPECT_EQ(buffer.data()[3], 4);

    ASSERT_TRUE(buffer.resize(6)); // keeps the contents
    EXPECT_EQ(buffer.size(), 6u);
    EXPECT_EQ(buffer.data()[0], 1);
    EXPECT_EQ(buffer.data()[3], 4);
    ASSERT_TRUE(buffer.resize(2));
    EXPECT_EQ(buffer.data()[1], 2);

    ASSERT_TRUE(buffer.allocate(3)); // keeps nothing
    EXPECT_EQ(buffer.size(), 3u);
    EXPECT_EQ(buffer.data()[0], 0);

    EXPECT_TRUE(buffer.assign(0, bytes));
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.data(), nullptr);

    // A null source still sizes the buffer, here to 2 bytes.
    ASSERT_TRUE(buffer.assign(2, nullptr));
    EXPECT_EQ(buffer.size(), 2u);
    buffer.free();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST(ByteBuffer, CopiesAreIndependent)
{
    uint8_t const bytes[3] = { 7, 8, 9 };
    ByteBuffer a(3, bytes);
    ByteBuffer b(a);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.data(), b.data());
    b.data()[0] = 0;
    EXPECT_EQ(a.data()[0], 7);
    ByteBuffer c;
    c = a;
    EXPECT_EQ(c, a);
    ByteBuffer d(std::move(c));
    EXPECT_EQ(d, a);
    EXPECT_TRUE(c.empty());
}

} // namespace
