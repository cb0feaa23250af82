/*
 * Checks MemoryInputStream and UncheckedMemoryInputStream over fixed byte arrays. The tests cover
 * reads that shrink at the end of the range, rejection of null pointers and bad ranges, and the
 * open, close and reopen cycle. Each check pairs the boolean result with error(), because a failed
 * call records its cause there.
 */
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/stream_reader.h"

#include <gtest/gtest.h>

namespace {

TEST(MemoryInputStream, ReadsThenEndsWithZeroBytes)
{
    uint8_t const data[5] = { 1, 2, 3, 4, 5 };
    MemoryInputStream stream(data, data + 5);
    uint8_t buffer[8] = {};
    uint32_t got = 0;
    ASSERT_TRUE(stream.read(3, buffer, &got));
    EXPECT_EQ(got, 3u);
    // Only two of the five bytes remain after the first read, so asking for eight gives got = 2,
    // and the buffer starts with the fourth byte.
    ASSERT_TRUE(stream.read(8, buffer, &got));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buffer[0], 4);
    // At the end, a read still succeeds with got = 0 and error() stays None, so running out of
    // bytes is not an error for the stream itself.
    ASSERT_TRUE(stream.read(8, buffer, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream.error(), StreamError::None);

    StreamReader reader(stream);
    try {
        reader.read_exact(1, buffer);
        FAIL() << "no exception";
    } catch (ss_exception const& e) {
        // 25 is ShortTransfer: read_exact turns the zero-byte read that the stream accepted into a
        // failure.
        EXPECT_EQ(e.code(), 25u);
    }
}

TEST(MemoryInputStream, NullCountPointerCopiesNothing)
{
    uint8_t const data[2] = { 9, 9 };
    MemoryInputStream stream(data, data + 2);
    uint8_t buffer[2] = {};
    // With nowhere to report the count, nothing is copied, so buffer keeps its zero.
    EXPECT_FALSE(stream.read(2, buffer, nullptr));
    EXPECT_EQ(stream.error(), StreamError::InvalidArgument);
    EXPECT_EQ(buffer[0], 0);
    uint32_t got = 0;
    EXPECT_FALSE(stream.read(2, nullptr, &got));
    EXPECT_EQ(stream.error(), StreamError::InvalidArgument);
}

TEST(MemoryInputStream, OpenTable)
{
    uint8_t const data[4] = {};
    struct Case {
        uint8_t const* begin;
        uint8_t const* end;
        bool ok;
        StreamError error;
    } const cases[] = {
        { data, data + 4, true, StreamError::None },
        { data, data, true, StreamError::None }, // empty range: open, at its end
        { nullptr, nullptr, false, StreamError::InvalidArgument },
        { data + 4, data, false, StreamError::InvalidArgument },
        { data, nullptr, false, StreamError::InvalidArgument },
    };
    for (auto const& c : cases) {
        UncheckedMemoryInputStream stream;
        EXPECT_FALSE(stream.is_open());
        // An empty range opens. A null begin, a reversed range or a null end leaves the stream
        // closed with InvalidArgument.
        EXPECT_EQ(stream.open(c.begin, c.end), c.ok);
        EXPECT_EQ(stream.error(), c.error);
        EXPECT_EQ(stream.is_open(), c.ok);
    }
}

TEST(MemoryInputStream, OpenTwiceCloseAndReopen)
{
    uint8_t const data[4] = { 1, 2, 3, 4 };
    MemoryInputStream stream;
    uint8_t buffer[4];
    uint32_t got = 0;
    EXPECT_FALSE(stream.read(4, buffer, &got));
    EXPECT_EQ(stream.error(), StreamError::NotOpen);
    ASSERT_TRUE(stream.open(data, data + 4));
    EXPECT_FALSE(stream.open(data, data + 4));
    EXPECT_EQ(stream.error(), StreamError::AlreadyOpen);
    // close clears the earlier AlreadyOpen error back to None.
    stream.close();
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(stream.error(), StreamError::None);
    ASSERT_TRUE(stream.open(data + 2, data + 4));
    ASSERT_TRUE(stream.read(4, buffer, &got));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buffer[0], 3);
}

TEST(MemoryInputStream, ConstructorWithBadRangeIsClosed)
{
    uint8_t const data[4] = {};
    MemoryInputStream backwards(data + 4, data);
    EXPECT_FALSE(backwards.is_open());
    MemoryInputStream null_begin(nullptr, data);
    EXPECT_FALSE(null_begin.is_open());
}

} // namespace
