#pragma once

#include <cstdint>

// Small process-wide facts: the screen's colour depth, the operating-system version and the
// platform kind, and a high-resolution clock. Values are cached on first use for the life of
// the process. Any thread.

// Bits per pixel of the screen device context, read on the first call and kept.
int get_screen_bpp();

struct OsVersionInfo {
    std::uint32_t major { 0 };
    std::uint32_t minor { 0 };
    std::uint32_t build { 0 };
    std::uint32_t platform_id { 0 }; // 2: the NT family
};
// The cached version record, read on the first call.
OsVersionInfo const& load_os_version();
bool is_windows_nt();
// 0 when the version could not be read.
std::uint32_t get_os_major_version();

enum class PlatformKind { Windows9x, WindowsNT };
// The platform kind, cached (used by the wide-text case functions).
PlatformKind detect_platform();

// Seconds of a monotonic high-resolution clock, from an arbitrary start.
double clock_seconds();
// clock_seconds() x 1000.0.
double clock_milliseconds();
