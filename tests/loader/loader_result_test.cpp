/*
 * Checks krbkalod_result_from_stream_error and pins the numbers of the loader result codes. Listed
 * stream errors map to fixed results. For example, 12 maps to 7 (kHostNotResolved) and 19 maps to
 * 15 (kCancelled). Any other code, including 0xFFFFFFFF, yields the fallback passed in.
 */
#include "loader/loader_result.h"

#include <gtest/gtest.h>

namespace {

struct MapCase {
    std::uint32_t stream_error;
    std::uint32_t result;
};

constexpr MapCase kMapCases[] = {
    { 0, 0 },
    { 12, 7 },
    { 13, 8 },
    { 19, 15 },
    { 21, 6 },
    { 1, 18 },
    { 2, 18 },
    { 7, 18 },
    { 11, 18 },
    { 14, 18 },
    { 24, 18 },
    { 25, 18 },
    { 0xFFFFFFFF, 18 },
};

TEST(LoaderResult, FromStreamError)
{
    for (auto const& c : kMapCases) {
        SCOPED_TRACE(c.stream_error);
        // The fallback here is kError (18), which is why every unlisted code expects 18.
        EXPECT_EQ(krbkalod_result_from_stream_error(c.stream_error, krbkalod::kError), c.result);
    }
    // A different fallback comes back unchanged, showing that the result is the argument and not a
    // fixed 18.
    EXPECT_EQ(krbkalod_result_from_stream_error(StreamError::Other, krbkalod::kDecodeFailed),
        krbkalod::kDecodeFailed);
}

TEST(LoaderResult, CodesAreFixed)
{
    using namespace krbkalod;
    // Each enumerator is tied to its number, so renumbering the enum fails here.
    constexpr std::pair<Result, std::uint32_t> kCodes[] = {
        { kOk, 0 },
        { kInvalidArgument, 1 },
        { kOutOfMemory, 2 },
        { kNotOpen, 3 },
        { kAlreadyOpen, 4 },
        { kOutOfRange, 5 },
        { kNotFound, 6 },
        { kHostNotResolved, 7 },
        { kTimedOut, 8 },
        { kWriteFailed, 10 },
        { kBadHeader, 11 },
        { kDecodeFailed, 12 },
        { kBufferTooSmall, 13 },
        { kCancelled, 15 },
        { kCopying, 16 },
        { kStarted, 17 },
        { kError, 18 },
    };
    for (auto const& [code, number] : kCodes)
        EXPECT_EQ(static_cast<std::uint32_t>(code), number);
}

} // namespace
