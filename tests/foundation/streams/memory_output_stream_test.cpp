#include "foundation/streams/memory_output_stream.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct GrowthCase {
    int64_t step;
    std::vector<uint32_t> appends;
    uint32_t capacity;
};

TEST(MemoryOutputStream, GrowthTable)
{
    GrowthCase const cases[] = {
        { 32768, { 10 }, 32768 }, // first append takes the growth step
        { 32768, { 40000 }, 80000 }, // more than the step: twice what is needed
        { -1, { 1 }, 32768 }, // -1 means the default step
        { 100, { 60, 60 }, 200 }, // second append doubles
        { 100, { 60, 300 }, 720 }, // doubling not enough: 2 x (size + count)
        { 0, { 5 }, 10 }, // no step: twice what is needed
        { 100, { 100, 0 }, 100 }, // an empty append into a full buffer does not grow
    };
    for (auto const& c : cases) {
        MemoryOutputStream stream(c.step);
        std::vector<uint8_t> expected;
        for (uint32_t n : c.appends) {
            std::vector<uint8_t> bytes(n + 1, static_cast<uint8_t>(expected.size() + 7));
            bytes.pop_back(); // keeps data() non-null for an empty append
            uint32_t written = 99;
            ASSERT_TRUE(stream.write(n, bytes.data(), &written));
            EXPECT_EQ(written, n);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(stream.capacity(), c.capacity) << "step " << c.step;
        ASSERT_EQ(stream.size(), expected.size());
        EXPECT_EQ(stream.data_end() - stream.data(), static_cast<ptrdiff_t>(expected.size()));
        if (!expected.empty()) {
            EXPECT_EQ(std::memcmp(stream.data(), expected.data(), expected.size()), 0);
        }
    }
}

TEST(MemoryOutputStream, FreshStreamIsOpenAndEmpty)
{
    MemoryOutputStream stream;
    EXPECT_TRUE(stream.is_open());
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(stream.data(), nullptr);
    EXPECT_EQ(stream.error(), StreamError::None);
}

TEST(MemoryOutputStream, NullPointersAreInvalidArguments)
{
    MemoryOutputStream stream;
    uint8_t byte = 1;
    uint32_t written = 0;
    EXPECT_FALSE(stream.write(1, nullptr, &written));
    EXPECT_EQ(stream.error(), StreamError::InvalidArgument);
    EXPECT_FALSE(stream.write(1, &byte, nullptr));
    EXPECT_EQ(stream.error(), StreamError::InvalidArgument);
    EXPECT_TRUE(stream.empty());
}

TEST(MemoryOutputStream, CheckedRefusesAfterCloseUncheckedAccepts)
{
    uint8_t const bytes[3] = { 1, 2, 3 };
    uint32_t written = 0;

    MemoryOutputStream checked;
    ASSERT_TRUE(checked.write(3, bytes, &written));
    checked.close();
    EXPECT_EQ(checked.error(), StreamError::None);
    EXPECT_FALSE(checked.write(3, bytes, &written));
    EXPECT_EQ(checked.error(), StreamError::NotOpen);
    EXPECT_EQ(checked.size(), 3u); // the buffer stays after close

    UncheckedMemoryOutputStream unchecked;
    unchecked.close();
    EXPECT_TRUE(unchecked.write(3, bytes, &written));
    EXPECT_EQ(unchecked.size(), 3u);
}

TEST(MemoryOutputStream, ResetReopensEmptyAndKeepsCapacity)
{
    MemoryOutputStream stream(64);
    uint8_t const bytes[10] = {};
    uint32_t written = 0;
    ASSERT_TRUE(stream.write(10, bytes, &written));
    stream.close();
    stream.reset();
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(stream.capacity(), 64u);
    EXPECT_TRUE(stream.write(10, bytes, &written));
    EXPECT_EQ(stream.error(), StreamError::None);
}

// Growth is computed in 64 bits: a size that would pass the 32-bit limit is refused before a
// single byte is copied (the claimed count is far larger than the caller's buffer).
TEST(MemoryOutputStream, GrowthPastThe32BitLimitIsRefused)
{
    MemoryOutputStream stream;
    uint8_t bytes[100] = {};
    uint32_t written = 7;
    ASSERT_TRUE(stream.write(100, bytes, &written));
    EXPECT_FALSE(stream.write(0xFFFFFFF0u, bytes, &written));
    EXPECT_EQ(stream.error(), StreamError::OutOfMemory);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(stream.size(), 100u);
    // The stream stays usable.
    EXPECT_TRUE(stream.write(100, bytes, &written));
    EXPECT_EQ(stream.size(), 200u);
}

} // namespace
