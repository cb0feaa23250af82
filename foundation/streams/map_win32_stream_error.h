#pragma once

#include "foundation/streams/stream_error.h"

#include <cstdint>

// The StreamError for a platform error number: 0 -> None, 2 and 3 -> NotFound, 5 ->
// AccessDenied, 8 and 14 -> OutOfMemory, 15 -> InvalidDrive, 19 -> WriteProtected, 21 ->
// NotReady, 39 and 112 (disk full) -> DiskFull, 123 -> InvalidName, any other -> Other.
StreamError stream_error_from_platform(uint32_t platform_error);

// The StreamError for the calling thread's last platform error. Call it right after the
// failing platform call.
StreamError map_win32_stream_error();
