#pragma once

#include <cstdint>

// The processor's identity and instruction-set extensions, read once per process with CPUID.
// The resampler chooses its SSE code by cpu_has_sse(). Any thread: the record is filled on
// first use; filling it twice gives the same values.

// Extension bits of CpuInfo.
constexpr std::uint32_t kCpuExtMmx = 1;
constexpr std::uint32_t kCpuExtSse = 2;
constexpr std::uint32_t kCpuExtSse2 = 4;
constexpr std::uint32_t kCpuExt3DNow = 8;

struct CpuInfo {
    char vendor[13] {}; // the 12 vendor characters of CPUID leaf 0 and a terminating zero
    char const* model_name { "Unknown" }; // from the name table (static text)
    int family { 0 }; // a family field of 15 becomes extended family x 16 + 15
    int model { 0 };
    int stepping { 0 };
    std::uint32_t extensions_reported { 0 };
    std::uint32_t extensions_usable { 0 };
};

// The registers of CPUID leaves, as read_cpu_info() takes them apart.
struct CpuidLeaves {
    std::uint32_t leaf0[4] {}; // eax, ebx, ecx, edx
    std::uint32_t leaf1[4] {};
    bool has_extended { false }; // leaf 0x80000001 exists
    std::uint32_t ext1[4] {};
};

// Fills `info` from the leaves; usable extensions are the reported ones that `os_usable`
// allows.
void decode_cpu_info(CpuidLeaves const& leaves, std::uint32_t os_usable, CpuInfo& info);

// Reads the processor into `info`; false (record left empty) without CPUID.
bool read_cpu_info(CpuInfo& info);
// The cached record, read on the first call.
CpuInfo const& get_cpu_info();
// The model name for a vendor text and the family and model fields as read; "Unknown" when
// the table has no entry.
char const* get_cpu_name(char const* vendor, int family, int model);
bool cpu_has_cpuid();
// True when every bit of `extension` is confirmed usable.
bool cpu_feature_usable(std::uint32_t extension);
bool cpu_has_sse();
