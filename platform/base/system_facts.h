#pragma once

#include <cstdint>
#include <optional>

// Facts about the machine that the system asks for: processor identification (CPUID), physical
// memory, the screen's size and colour depth, and the operating-system version. The screen and
// memory figures can be set by tests and host programs; the version answers are fixed (the
// system runs as on an NT-family version 5.1). Any thread.
namespace platform::base {

// The four result registers of one CPUID leaf.
struct CpuidRegisters {
    std::uint32_t eax { 0 };
    std::uint32_t ebx { 0 };
    std::uint32_t ecx { 0 };
    std::uint32_t edx { 0 };
};

// True when the processor has the CPUID instruction (x86 processors of this build).
bool has_cpuid();
// The leaf's registers; nullopt without CPUID or when the leaf is beyond the processor's
// highest basic (or, for 0x8000xxxx, extended) leaf.
std::optional<CpuidRegisters> cpuid(std::uint32_t leaf);
// Whether the operating system lets programs run the instructions of an extension that CPUID
// reports (MMX, SSE, SSE2, 3DNow!): true on x86 here, where the kernel saves their state.
bool os_supports_simd();

struct ScreenSize {
    int width { 0 };
    int height { 0 };
};
// The virtual screen (all monitors); 1920 x 1080 unless set.
ScreenSize screen_size();
void set_screen_size(ScreenSize size);
// Bits per pixel of the screen; 32 unless set.
int screen_bits_per_pixel();
void set_screen_bits_per_pixel(int bits);

// Installed memory in bytes, read from the system unless set.
std::uint64_t physical_memory_bytes();
// 0 goes back to the system's figure.
void set_physical_memory_bytes(std::uint64_t bytes);

// Puts the screen and memory figures back to their defaults.
void reset_system_facts();

constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;

struct OsVersion {
    std::uint32_t major { 0 };
    std::uint32_t minor { 0 };
    std::uint32_t build { 0 };
    std::uint32_t platform_id { 0 };
};
// 5.1, build 2600, NT platform.
OsVersion os_version();

} // namespace platform::base
