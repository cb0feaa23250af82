/*
 * Converts between FILETIME ticks, Unix seconds with nanoseconds, and calendar fields, and reads
 * the system clocks. Every conversion to FILETIME goes through file_time_from_unix(), so clamping
 * happens in one place. Calendar fields pass through timegm() and gmtime_r() as UTC, and local
 * time is made by adding the offset that localtime_r() reports. Wall-clock readings use
 * CLOCK_REALTIME and counters use CLOCK_MONOTONIC.
 */
#include "platform/base/file_time.h"

#include <cstdint>
#include <ctime>
#include <time.h>

namespace platform::base {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Seconds east of UTC in effect at `at`; 0 when localtime_r() fails, so a failed lookup treats
// local time as UTC.
std::int64_t local_offset_seconds(std::time_t at)
{
    struct tm local { };
    if (!localtime_r(&at, &local)) return 0;
    return local.tm_gmtoff;
}

timespec clock_now(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return now;
}

} // namespace

FILETIME file_time_from_unix(std::int64_t seconds, std::int64_t nanoseconds)
{
    // The Unix second of 1601-01-01 is -11644473600; anything earlier clamps to FILETIME 0.
    std::int64_t const min_seconds = -std::int64_t(kFileTimeUnixEpoch / kTicksPerSecond);
    if (seconds < min_seconds) return {};
    // Past the last FILETIME (about the year 60056) the value saturates: file times come
    // from outside and must not overflow.
    std::uint64_t const since_1601 = std::uint64_t(seconds) - std::uint64_t(min_seconds);
    // Largest second count whose ticks leave room for one more second within 64 bits; beyond it
    // the result saturates.
    std::uint64_t const kMaxSeconds = UINT64_MAX / kTicksPerSecond - 1;
    if (since_1601 > kMaxSeconds) return file_time_from_uint64(UINT64_MAX);
    std::int64_t const fraction = nanoseconds / 100;
    std::uint64_t const whole = since_1601 * kTicksPerSecond;
    // A negative fraction is subtracted, stopping at 0 rather than wrapping.
    if (fraction < 0)
        return file_time_from_uint64(whole < std::uint64_t(-fraction) ? 0 : whole - std::uint64_t(-fraction));
    std::uint64_t const ticks = whole + std::uint64_t(fraction);
    return file_time_from_uint64(ticks < whole ? UINT64_MAX : ticks);
}

// Whole seconds only; FILETIME 0 gives -11644473600.
std::int64_t unix_seconds(FILETIME time)
{
    return std::int64_t(to_uint64(time) / kTicksPerSecond)
        - std::int64_t(kFileTimeUnixEpoch / kTicksPerSecond);
}

std::uint32_t unix_nanoseconds(FILETIME time)
{
    return std::uint32_t(to_uint64(time) % kTicksPerSecond) * 100;
}

FILETIME file_time_now_utc()
{
    timespec now = clock_now(CLOCK_REALTIME);
    return file_time_from_unix(now.tv_sec, now.tv_nsec);
}

FILETIME file_time_now_local()
{
    timespec now = clock_now(CLOCK_REALTIME);
    return file_time_from_unix(now.tv_sec + local_offset_seconds(now.tv_sec), now.tv_nsec);
}

SYSTEMTIME system_time_now_utc()
{
    SYSTEMTIME out;
    file_time_to_system_time(file_time_now_utc(), out);
    return out;
}

SYSTEMTIME system_time_now_local()
{
    SYSTEMTIME out;
    file_time_to_system_time(file_time_now_local(), out);
    return out;
}

bool system_time_to_file_time(SYSTEMTIME const& in, FILETIME& out)
{
    static constexpr int kDaysInMonth[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (in.wYear < 1601 || in.wYear > 30827 || in.wMonth < 1 || in.wMonth > 12 || in.wDay < 1 || in.wHour > 23
        || in.wMinute > 59 || in.wSecond > 59 || in.wMilliseconds > 999)
        return false;
    // Gregorian rule: 2000 is a leap year and 1900 is not, so 1900-02-29 is refused.
    bool leap = (in.wYear % 4 == 0 && in.wYear % 100 != 0) || in.wYear % 400 == 0;
    int days_in_month = kDaysInMonth[in.wMonth - 1] + (in.wMonth == 2 && leap ? 1 : 0);
    if (in.wDay > days_in_month) return false;
    struct tm fields { };
    fields.tm_year = in.wYear - 1900;
    fields.tm_mon = in.wMonth - 1;
    fields.tm_mday = in.wDay;
    fields.tm_hour = in.wHour;
    fields.tm_min = in.wMinute;
    fields.tm_sec = in.wSecond;
    // timegm() reads the fields as UTC and ignores wDayOfWeek; the milliseconds are added as
    // nanoseconds, so 5 ms becomes 5,000,000.
    std::time_t seconds = timegm(&fields);
    out = file_time_from_unix(seconds, std::int64_t(in.wMilliseconds) * 1'000'000);
    return true;
}

bool file_time_to_system_time(FILETIME in, SYSTEMTIME& out)
{
    // Values with the top bit set are refused before any field is written, so `out` keeps its
    // contents, as it does when gmtime_r() fails.
    if (to_uint64(in) >= 0x8000000000000000ull) return false;
    std::time_t seconds = unix_seconds(in);
    struct tm fields { };
    if (!gmtime_r(&seconds, &fields)) return false;
    out.wYear = std::uint16_t(fields.tm_year + 1900);
    out.wMonth = std::uint16_t(fields.tm_mon + 1);
    out.wDayOfWeek = std::uint16_t(fields.tm_wday);
    out.wDay = std::uint16_t(fields.tm_mday);
    out.wHour = std::uint16_t(fields.tm_hour);
    out.wMinute = std::uint16_t(fields.tm_min);
    out.wSecond = std::uint16_t(fields.tm_sec);
    out.wMilliseconds = std::uint16_t(unix_nanoseconds(in) / 1'000'000);
    return true;
}

FILETIME utc_to_local_file_time(FILETIME utc)
{
    std::int64_t seconds = unix_seconds(utc);
    return file_time_from_unix(seconds + local_offset_seconds(seconds), unix_nanoseconds(utc));
}

FILETIME local_to_utc_file_time(FILETIME local)
{
    // The offset that applies is the one at the UTC moment; one correction step finds it
    // except within the hour a clock change repeats or skips.
    std::int64_t seconds = unix_seconds(local);
    // Example: local 12:00 at UTC+1 gives a first guess of 11:00 UTC; the second line takes the
    // offset in effect at that guess instead of at the local reading.
    std::int64_t guess = seconds - local_offset_seconds(seconds);
    guess = seconds - local_offset_seconds(guess);
    return file_time_from_unix(guess, unix_nanoseconds(local));
}

std::uint32_t tick_count()
{
    return std::uint32_t(tick_count64());
}

std::uint64_t tick_count64()
{
    timespec now = clock_now(CLOCK_MONOTONIC);
    // Milliseconds are whole seconds times 1000 plus the nanoseconds divided down, truncated.
    return std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1'000'000u;
}

std::int64_t high_resolution_counter()
{
    timespec now = clock_now(CLOCK_MONOTONIC);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t high_resolution_frequency()
{
    // Matches the nanosecond units of high_resolution_counter().
    return 1'000'000'000;
}

} // namespace platform::base
