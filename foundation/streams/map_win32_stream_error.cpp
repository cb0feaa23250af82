/*
 * Translates platform error numbers into the stream error codes that streams store, grouping
 * related platform errors under one code; every number not listed in the switch maps to Other.
 */
#include "foundation/streams/map_win32_stream_error.h"

#include "platform/base/last_error.h"

StreamError stream_error_from_platform(uint32_t platform_error)
{
    namespace base = platform::base;
    switch (platform_error) {
    case base::ERROR_SUCCESS:
        return StreamError::None;
    case base::ERROR_FILE_NOT_FOUND:
    case base::ERROR_PATH_NOT_FOUND:
        return StreamError::NotFound;
    case base::ERROR_ACCESS_DENIED:
        return StreamError::AccessDenied;
    case base::ERROR_NOT_ENOUGH_MEMORY:
    case base::ERROR_OUTOFMEMORY:
        return StreamError::OutOfMemory;
    case base::ERROR_INVALID_DRIVE:
        return StreamError::InvalidDrive;
    case base::ERROR_WRITE_PROTECT:
        return StreamError::WriteProtected;
    case base::ERROR_NOT_READY:
        return StreamError::NotReady;
    case base::ERROR_HANDLE_DISK_FULL:
    case base::ERROR_DISK_FULL: // what a write to a full disk reports
        return StreamError::DiskFull;
    case base::ERROR_INVALID_NAME:
        return StreamError::InvalidName;
    // Unknown numbers fall back to Other rather than None, so a failure never maps to success.
    default:
        return StreamError::Other;
    }
}

// Reads the thread's last error at the moment of the call, so any platform call in between
// replaces the value that gets mapped.
StreamError map_win32_stream_error()
{
    return stream_error_from_platform(platform::base::get_last_error());
}
