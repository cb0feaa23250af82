#pragma once

#include <cstdint>
#include <string>

// The per-thread last error, in the platform's numbering (the numbers the system's code,
// its error mappings and its hosts compare against). Every platform call that fails sets it;
// a call that succeeds may leave it as it was unless its comment says otherwise.
namespace platform::base {

using ErrorCode = std::uint32_t;

inline constexpr ErrorCode ERROR_SUCCESS = 0;
inline constexpr ErrorCode ERROR_INVALID_FUNCTION = 1;
inline constexpr ErrorCode ERROR_FILE_NOT_FOUND = 2;
inline constexpr ErrorCode ERROR_PATH_NOT_FOUND = 3;
inline constexpr ErrorCode ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr ErrorCode ERROR_ACCESS_DENIED = 5;
inline constexpr ErrorCode ERROR_INVALID_HANDLE = 6;
inline constexpr ErrorCode ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr ErrorCode ERROR_BAD_FORMAT = 11;
inline constexpr ErrorCode ERROR_INVALID_DATA = 13;
inline constexpr ErrorCode ERROR_OUTOFMEMORY = 14;
inline constexpr ErrorCode ERROR_INVALID_DRIVE = 15;
inline constexpr ErrorCode ERROR_NO_MORE_FILES = 18;
inline constexpr ErrorCode ERROR_WRITE_PROTECT = 19;
inline constexpr ErrorCode ERROR_NOT_READY = 21;
inline constexpr ErrorCode ERROR_SHARING_VIOLATION = 32;
inline constexpr ErrorCode ERROR_HANDLE_EOF = 38;
inline constexpr ErrorCode ERROR_HANDLE_DISK_FULL = 39;
inline constexpr ErrorCode ERROR_NOT_SUPPORTED = 50;
inline constexpr ErrorCode ERROR_FILE_EXISTS = 80;
inline constexpr ErrorCode ERROR_INVALID_PARAMETER = 87;
inline constexpr ErrorCode ERROR_BROKEN_PIPE = 109;
inline constexpr ErrorCode ERROR_DISK_FULL = 112;
inline constexpr ErrorCode ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr ErrorCode ERROR_INVALID_NAME = 123;
inline constexpr ErrorCode ERROR_NEGATIVE_SEEK = 131;
inline constexpr ErrorCode ERROR_DIR_NOT_EMPTY = 145;
inline constexpr ErrorCode ERROR_BUSY = 170;
inline constexpr ErrorCode ERROR_ALREADY_EXISTS = 183;
inline constexpr ErrorCode ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr ErrorCode WAIT_TIMEOUT = 258;
inline constexpr ErrorCode ERROR_NO_MORE_ITEMS = 259;
inline constexpr ErrorCode ERROR_DIRECTORY = 267;
inline constexpr ErrorCode ERROR_OPERATION_ABORTED = 995;
inline constexpr ErrorCode ERROR_FILE_INVALID = 1006;
inline constexpr ErrorCode ERROR_IO_DEVICE = 1117;
inline constexpr ErrorCode ERROR_NO_ASSOCIATION = 1155;
inline constexpr ErrorCode ERROR_CANT_ACCESS_FILE = 1920;
inline constexpr ErrorCode ERROR_TIMEOUT = 1460;

// The calling thread's last error.
ErrorCode get_last_error();
void set_last_error(ErrorCode code);

// The platform number for a POSIX errno value (ENOENT -> 2, ENOTDIR -> 3, EACCES -> 5,
// EEXIST -> 183, ENOSPC -> 112, ...); an errno without a closer match gives
// ERROR_INVALID_FUNCTION. ENOENT cannot tell a missing file from a missing folder: the file
// calls refine it to ERROR_PATH_NOT_FOUND themselves.
ErrorCode error_from_errno(int errno_value);
// Sets the last error from `errno_value` and returns the platform number.
ErrorCode set_last_error_from_errno(int errno_value);

// The platform's message text for `code` (e.g. "The system cannot find the file specified."),
// or an empty string when it has none.
std::string error_message(ErrorCode code);

} // namespace platform::base
