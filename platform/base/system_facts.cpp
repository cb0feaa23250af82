/*
 * Answers machine facts: CPUID on x86 builds through the compiler's cpuid.h, physical memory from
 * sysconf, and screen size, colour depth and a memory override from process-wide atomics. The
 * setters change those atomics for every thread, and reset_system_facts puts them back to the
 * defaults declared here.
 */
#include "platform/base/system_facts.h"

#include <atomic>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define KRB_HAS_CPUID 1
#else
#define KRB_HAS_CPUID 0
#endif

namespace platform::base {

namespace {

constexpr ScreenSize kDefaultScreen { 1920, 1080 };
constexpr int kDefaultBitsPerPixel = 32;

std::atomic<int> s_screen_width { kDefaultScreen.width };
std::atomic<int> s_screen_height { kDefaultScreen.height };
std::atomic<int> s_bits_per_pixel { kDefaultBitsPerPixel };
// Zero means no override, so physical_memory_bytes asks the system on each call.
std::atomic<std::uint64_t> s_memory_override { 0 };

} // namespace

bool has_cpuid()
{
    return KRB_HAS_CPUID != 0;
}

std::optional<CpuidRegisters> cpuid(std::uint32_t leaf)
{
#if KRB_HAS_CPUID
    CpuidRegisters r;
    // __get_cpuid checks the leaf against the highest basic or extended leaf first.
    if (!__get_cpuid(leaf, &r.eax, &r.ebx, &r.ecx, &r.edx)) return std::nullopt;
    return r;
#else
    (void)leaf;
    return std::nullopt;
#endif
}

bool os_supports_simd()
{
    return KRB_HAS_CPUID != 0;
}

ScreenSize screen_size()
{
    return { s_screen_width.load(), s_screen_height.load() };
}

void set_screen_size(ScreenSize size)
{
    s_screen_width = size.width;
    s_screen_height = size.height;
}

int screen_bits_per_pixel()
{
    return s_bits_per_pixel.load();
}
void set_screen_bits_per_pixel(int bits)
{
    s_bits_per_pixel = bits;
}

std::uint64_t physical_memory_bytes()
{
    if (auto v = s_memory_override.load()) return v;
    long const pages = sysconf(_SC_PHYS_PAGES);
    long const page_size = sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 when it cannot tell, so the result is then 0 rather than a wrapped
    // product.
    if (pages <= 0 || page_size <= 0) return 0;
    // Multiplied in 64 bits: 4194304 pages of 4096 bytes give 17179869184.
    return std::uint64_t(pages) * std::uint64_t(page_size);
}

void set_physical_memory_bytes(std::uint64_t bytes)
{
    s_memory_override = bytes;
}

void reset_system_facts()
{
    set_screen_size(kDefaultScreen);
    s_bits_per_pixel = kDefaultBitsPerPixel;
    s_memory_override = 0;
}

OsVersion os_version()
{
    return { 5, 1, 2600, VER_PLATFORM_WIN32_NT };
}

} // namespace platform::base
