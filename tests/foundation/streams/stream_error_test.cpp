/*
 * Pins the numeric code of each StreamError value, and checks that to_code and an ss_exception
 * built from that value report the same number.
 */
#include "foundation/streams/ss_exception.h"
#include "foundation/streams/stream_error.h"

#include <gtest/gtest.h>

namespace {

// The numbers are shared with ss_exception, callers and stored logs: they never move.
TEST(StreamError, CodeTable)
{
    // Codes 15 and 16 have no entry here; the listed values jump from 14 to 17.
    struct Case {
        StreamError error;
        uint32_t code;
    } const cases[] = {
        { StreamError::None, 0 },
        { StreamError::OutOfMemory, 1 },
        { StreamError::InvalidName, 2 },
        { StreamError::InvalidArgument, 3 },
        { StreamError::NotReady, 4 },
        { StreamError::AlreadyOpen, 5 },
        { StreamError::NotOpen, 6 },
        { StreamError::AccessDenied, 7 },
        { StreamError::InvalidDrive, 8 },
        { StreamError::WriteProtected, 9 },
        { StreamError::DiskFull, 10 },
        { StreamError::NoSession, 11 },
        { StreamError::HostNotResolved, 12 },
        { StreamError::TimedOut, 13 },
        { StreamError::UnsupportedScheme, 14 },
        { StreamError::FixedBufferFull, 17 },
        { StreamError::Other, 18 },
        { StreamError::Cancelled, 19 },
        { StreamError::OutOfHandles, 20 },
        { StreamError::NotFound, 21 },
        { StreamError::CompressorFailed, 22 },
        { StreamError::BadGzipHeader, 23 },
        { StreamError::BadCompressedData, 24 },
        { StreamError::ShortTransfer, 25 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(to_code(c.error), c.code);
        // The exception carries the same code as to_code, so a caught code can be compared with
        // this table directly.
        EXPECT_EQ(ss_exception(c.error).code(), c.code);
    }
    // kSsMalformed sits one past ShortTransfer, the highest code listed.
    EXPECT_EQ(kSsMalformed, 26u);
}

} // namespace
