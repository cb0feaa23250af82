/*
 * Checks that the last error is kept per thread: a new thread starts at ERROR_SUCCESS, and its own
 * setting leaves the main thread's code alone.
 */
#include "platform/base/last_error.h"

#include <gtest/gtest.h>
#include <thread>

using namespace platform::base;

TEST(LastError, IsPerThread)
{
    set_last_error(ERROR_ACCESS_DENIED);
    ErrorCode seen_in_other = 99;
    std::thread other([&] {
        seen_in_other = get_last_error();
        set_last_error(ERROR_FILE_NOT_FOUND);
    });
    other.join();
    EXPECT_EQ(seen_in_other, ERROR_SUCCESS);
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
}
