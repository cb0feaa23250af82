/*
 * Tests the Windows-style last-error codes: their fixed numeric values, the mapping from errno
 * values, and the messages for some codes.
 */
#include "platform/base/last_error.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace platform::base;

TEST(LastError, KeepsPlatformNumbers)
{
    // The codes must keep the platform's numeric values, and this is checked at compile time.
    static_assert(ERROR_FILE_NOT_FOUND == 2 && ERROR_PATH_NOT_FOUND == 3 && ERROR_ACCESS_DENIED == 5);
    static_assert(ERROR_ALREADY_EXISTS == 183 && ERROR_FILE_EXISTS == 80 && ERROR_INVALID_NAME == 123);
    set_last_error(ERROR_ALREADY_EXISTS);
    EXPECT_EQ(get_last_error(), 183u);
    set_last_error(ERROR_SUCCESS);
    EXPECT_EQ(get_last_error(), 0u);
}

TEST(LastError, MapsErrno)
{
    struct Case {
        int errno_value;
        ErrorCode want;
    };
    constexpr Case kCases[] = {
        { 0, ERROR_SUCCESS },
        { ENOENT, ERROR_FILE_NOT_FOUND },
        { ENOTDIR, ERROR_PATH_NOT_FOUND },
        { EACCES, ERROR_ACCESS_DENIED },
        { EPERM, ERROR_ACCESS_DENIED },
        { EEXIST, ERROR_ALREADY_EXISTS },
        { ENOSPC, ERROR_DISK_FULL },
        { ENOMEM, ERROR_NOT_ENOUGH_MEMORY },
        { EBADF, ERROR_INVALID_HANDLE },
        { EINVAL, ERROR_INVALID_PARAMETER },
        { ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE },
        { ENOTEMPTY, ERROR_DIR_NOT_EMPTY },
        { EROFS, ERROR_WRITE_PROTECT },
        { EDOM, ERROR_INVALID_FUNCTION },
    };
    // Both the pure mapping and the setter are checked, and the setter must also store the code it
    // returns.
    for (auto const& c : kCases) {
        EXPECT_EQ(error_from_errno(c.errno_value), c.want) << c.errno_value;
        EXPECT_EQ(set_last_error_from_errno(c.errno_value), c.want);
        EXPECT_EQ(get_last_error(), c.want);
    }
}

TEST(LastError, MessagesForTheCodesTheSystemShows)
{
    EXPECT_EQ(error_message(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
    EXPECT_EQ(error_message(ERROR_ACCESS_DENIED), "Access is denied.");
    EXPECT_FALSE(error_message(ERROR_PATH_NOT_FOUND).empty());
    // A code with no known message gives an empty string.
    EXPECT_TRUE(error_message(0xDEADBEEF).empty());
}
