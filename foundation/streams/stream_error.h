#pragma once

#include <cstdint>

// The one table of stream error codes. Every stream stores one of these after each operation
// and reports it through error(); ss_exception carries the same numbers. Values are fixed:
// callers and peers compare the numbers.
enum class StreamError : uint32_t {
    None = 0,
    OutOfMemory = 1,
    InvalidName = 2, // invalid name or address
    InvalidArgument = 3, // null buffer or count pointer, empty path
    NotReady = 4, // device not ready, or inner stream not open
    AlreadyOpen = 5,
    NotOpen = 6,
    AccessDenied = 7,
    InvalidDrive = 8,
    WriteProtected = 9,
    DiskFull = 10,
    NoSession = 11, // a URL stream without an internet handle
    HostNotResolved = 12,
    TimedOut = 13,
    UnsupportedScheme = 14,
    // 15 and 16 are not assigned.
    FixedBufferFull = 17,
    Other = 18, // any unmapped platform error
    Cancelled = 19,
    OutOfHandles = 20,
    NotFound = 21,
    CompressorFailed = 22, // compressor initialisation or compression failed
    BadGzipHeader = 23,
    BadCompressedData = 24, // bad or truncated compressed data
    ShortTransfer = 25, // short read or short write reported by the serialisation handles
};

constexpr uint32_t to_code(StreamError error)
{
    return static_cast<uint32_t>(error);
}
