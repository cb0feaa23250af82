/*
 * Checks get_message on the two exception types: it writes no more bytes than the size it is
 * given, ends with a terminator whenever that size is nonzero, and for XnWINAPI joins a fixed
 * prefix to the platform's text for the stored error code. Guarded fills the buffer with '#' so
 * that every byte written, the terminator included, can be seen.
 */
#include "foundation/threads/xn_thread_aborted.h"
#include "foundation/threads/xn_winapi.h"
#include "platform/base/last_error.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// A buffer with guard bytes: get_message must write inside the size it was given.
struct Guarded {
    static constexpr size_t kSize = 1100;
    char bytes[kSize];
    Guarded() { std::memset(bytes, '#', kSize); }
    // Bytes written, counted up to the first untouched guard byte.
    size_t written() const
    {
        size_t n = 0;
        // The terminator is not '#', so it is counted: a 15-character message with its terminator
        // reads as 16.
        while (n < kSize && bytes[n] != '#')
            ++n;
        return n;
    }
};

struct MessageCase {
    std::uint32_t size;
    std::string want; // empty with written 0: nothing written
    size_t written;
};

TEST(XnThreadAborted, MessageHonoursTheSize)
{
    // Each size keeps size - 1 characters plus a terminator, up to the full message. Size 4 gives
    // "XnT" in 4 bytes, size 1 gives only the terminator, and size 0 writes nothing.
    MessageCase const cases[] = {
        { 0, "", 0 },
        { 1, "", 1 },
        { 4, "XnT", 4 },
        { 15, "XnThreadAborte", 15 },
        { 16, "XnThreadAborted", 16 },
        { 1024, "XnThreadAborted", 16 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size);
        Guarded buffer;
        XnThreadAborted().get_message(buffer.bytes, c.size);
        EXPECT_EQ(buffer.written(), c.written);
        if (c.written > 0) {
            EXPECT_EQ(std::string(buffer.bytes), c.want);
        }
    }
}

TEST(XnWINAPI, MessageHonoursTheSize)
{
    std::string const full = "XnWINAPI:" + platform::base::error_message(2);
    // The text must be long enough that size 12 cuts inside the platform text rather than inside
    // the prefix.
    ASSERT_GT(full.size(), 10u) << "the platform has a text for error 2";
    // Size 10 exactly fits the nine-character prefix and its terminator, and size 12 keeps eleven
    // characters.
    MessageCase const cases[] = {
        { 0, "", 0 }, // no longer means 1024
        { 1, "", 1 },
        { 5, "XnWI", 5 },
        { 10, "XnWINAPI:", 10 },
        { 12, full.substr(0, 11), 12 },
        { 1024, full, full.size() + 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size);
        Guarded buffer;
        XnWINAPI(2).get_message(buffer.bytes, c.size);
        EXPECT_EQ(buffer.written(), c.written);
        if (c.written > 0) {
            EXPECT_EQ(std::string(buffer.bytes), c.want);
        }
    }
}

TEST(XnWINAPI, WithoutPlatformTextOnlyThePrefix)
{
    ASSERT_EQ(platform::base::error_message(0xDEAD), "");
    char buffer[64];
    // Code 0xDEAD has no platform text, so only the prefix is written.
    XnWINAPI(0xDEAD).get_message(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "XnWINAPI:");
}

TEST(XnWINAPI, TakesTheLastErrorAndACopyKeepsIt)
{
    platform::base::set_last_error(platform::base::ERROR_ACCESS_DENIED);
    // Construction takes the last error. Clearing it before the copy shows that the copy keeps the
    // stored code and does not read the error again.
    XnWINAPI const original;
    platform::base::set_last_error(0);
    XnWINAPI const copy = original;
    EXPECT_EQ(original.code(), 5u);
    EXPECT_EQ(copy.code(), 5u);
}

TEST(XnException, CaughtByReference)
{
    char buffer[32] = {};
    try {
        throw XnThreadAborted();
    } catch (XnException const& e) {
        // Called through the base class, get_message still yields the derived type's text.
        e.get_message(buffer, sizeof buffer);
    }
    EXPECT_STREQ(buffer, "XnThreadAborted");
    try {
        throw XnWINAPI(6);
    } catch (XnWINAPI const& e) {
        EXPECT_EQ(e.code(), 6u);
    }
}

} // namespace
