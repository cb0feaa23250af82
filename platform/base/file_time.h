#pragma once

#include <cstdint>

// File times and clocks. A FILETIME counts 100-nanosecond intervals since 1601-01-01; the
// system stores it in files as two little-endian 32-bit halves, low first. Whether a value
// is UTC or local wall-clock time is up to its user (the container stores local time). The
// clocks are safe on any thread.
namespace platform::base {

struct FILETIME {
    std::uint32_t dwLowDateTime { 0 };
    std::uint32_t dwHighDateTime { 0 };

    friend bool operator==(FILETIME const&, FILETIME const&) = default;
};
static_assert(sizeof(FILETIME) == 8);

// Calendar time broken into fields, as the platform's SYSTEMTIME (16 bytes).
struct SYSTEMTIME {
    std::uint16_t wYear { 0 };
    std::uint16_t wMonth { 0 }; // 1..12
    std::uint16_t wDayOfWeek { 0 }; // 0 = Sunday
    std::uint16_t wDay { 0 }; // 1..31
    std::uint16_t wHour { 0 };
    std::uint16_t wMinute { 0 };
    std::uint16_t wSecond { 0 };
    std::uint16_t wMilliseconds { 0 };

    friend bool operator==(SYSTEMTIME const&, SYSTEMTIME const&) = default;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// 100 ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

constexpr std::uint64_t to_uint64(FILETIME time)
{
    return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
constexpr FILETIME file_time_from_uint64(std::uint64_t value)
{
    return FILETIME { std::uint32_t(value), std::uint32_t(value >> 32) };
}

// A FILETIME from Unix time (seconds and nanoseconds since 1970, UTC or local alike), and
// back. Times before 1601 clamp to 0, times past the last FILETIME to 0xFFFFFFFFFFFFFFFF.
FILETIME file_time_from_unix(std::int64_t seconds, std::int64_t nanoseconds = 0);
std::int64_t unix_seconds(FILETIME time);
std::uint32_t unix_nanoseconds(FILETIME time);

// Now, as UTC and as the local wall-clock time of the process's time zone.
FILETIME file_time_now_utc();
FILETIME file_time_now_local();

// Now, broken into fields (the platform's GetSystemTime and GetLocalTime).
SYSTEMTIME system_time_now_utc();
SYSTEMTIME system_time_now_local();

// Field conversions. system_time_to_file_time() is false (and `out` untouched) for fields out
// of range; the day of the week is ignored on input and filled on output.
bool system_time_to_file_time(SYSTEMTIME const& in, FILETIME& out);
bool file_time_to_system_time(FILETIME in, SYSTEMTIME& out);

// Between UTC and local wall-clock time, by the time-zone rules at that moment.
FILETIME utc_to_local_file_time(FILETIME utc);
FILETIME local_to_utc_file_time(FILETIME local);

// Milliseconds since an arbitrary start (the platform's tick count): the 32-bit form wraps
// after 49.7 days. Monotonic.
std::uint32_t tick_count();
std::uint64_t tick_count64();

// A monotonic high-resolution counter and its frequency in counts per second.
std::int64_t high_resolution_counter();
std::int64_t high_resolution_frequency();

} // namespace platform::base
