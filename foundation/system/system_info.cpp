/*
 * Reads display, system-version and clock facts, caching each fixed fact in a function-local
 * static on first use. clock_seconds() uses the high-resolution counter when its frequency is
 * positive and otherwise falls back to the millisecond tick count.
 */
#include "foundation/system/system_info.h"

#include "platform/base/file_time.h"
#include "platform/base/system_facts.h"
#include "platform/gdi/device_context.h"

namespace {

struct CounterInfo {
    bool exists { false };
    double frequency { 0.0 };
};

// Queried once.
CounterInfo const& counter()
{
    static CounterInfo const s_counter = [] {
        std::int64_t const f = platform::base::high_resolution_frequency();
        return f > 0 ? CounterInfo { true, double(f) } : CounterInfo {};
    }();
    return s_counter;
}

} // namespace

int get_screen_bpp()
{
    static int const s_bpp = [] {
        auto const screen = platform::gdi::DeviceContext::create_screen();
        // If no screen context can be created this gives 0, and that 0 stays cached for the
        // process.
        return screen ? screen->device_caps(platform::gdi::BITSPIXEL) : 0;
    }();
    return s_bpp;
}

OsVersionInfo const& load_os_version()
{
    static OsVersionInfo const s_version = [] {
        auto const v = platform::base::os_version();
        return OsVersionInfo { v.major, v.minor, v.build, v.platform_id };
    }();
    return s_version;
}

bool is_windows_nt()
{
    return load_os_version().platform_id == platform::base::VER_PLATFORM_WIN32_NT;
}

std::uint32_t get_os_major_version()
{
    return load_os_version().major;
}

PlatformKind detect_platform()
{
    // Any platform id other than NT counts as Windows9x.
    static PlatformKind const s_kind = is_windows_nt() ? PlatformKind::WindowsNT : PlatformKind::Windows9x;
    return s_kind;
}

double clock_seconds()
{
    // Example: 30,000,000 counts at 10,000,000 per second give 3.0 seconds.
    if (auto const& c = counter(); c.exists)
        return double(platform::base::high_resolution_counter()) / c.frequency;
    return double(platform::base::tick_count()) * 0.001;
}

double clock_milliseconds()
{
    return clock_seconds() * 1000.0;
}
