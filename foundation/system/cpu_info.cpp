/*
 * Identifies the processor from CPUID leaves 0 and 1, and from 0x80000001 when it exists.
 * read_cpu_info() gathers the raw registers into CpuidLeaves, and decode_cpu_info() turns them
 * into vendor text, family, model, stepping and extension bits. get_cpu_name() maps the vendor and
 * raw fields to a fixed name. get_cpu_info() caches one record per process, and the feature
 * queries test its usable bits.
 */
#include "foundation/system/cpu_info.h"

#include "platform/base/system_facts.h"

#include <cstring>

namespace {

bool vendor_is(char const* vendor, char const* name)
{
    return vendor && std::strcmp(vendor, name) == 0;
}

// Keeps the eax, ebx, ecx, edx order that decode_cpu_info() indexes.
void store(std::uint32_t (&out)[4], platform::base::CpuidRegisters const& r)
{
    out[0] = r.eax;
    out[1] = r.ebx;
    out[2] = r.ecx;
    out[3] = r.edx;
}

} // namespace

char const* get_cpu_name(char const* vendor, int family, int model)
{
    // Matching uses the raw family field, not the extended family stored in CpuInfo.
    if (vendor_is(vendor, "AuthenticAMD")) {
        if (family == 4) return "AMD Am486";
        if (family == 5) {
            if (model >= 0 && model <= 3) return "AMD K5";
            if (model == 6 || model == 7) return "AMD K6";
            if (model == 8) return "AMD K6-2";
            if (model >= 9 && model <= 15) return "AMD K6-3";
        }
        if (family == 6) return "AMD ATHLON";
        return "Unknown";
    }
    if (vendor_is(vendor, "GenuineIntel")) {
        if (family == 4) {
            switch (model) {
            case 0:
            case 1:
                return "INTEL 486DX";
            case 2:
                return "INTEL 486SX";
            case 3:
                return "INTEL 486DX2";
            case 4:
                return "INTEL 486SL";
            case 5:
                return "INTEL 486SX2";
            case 7:
                return "INTEL 486DX2E";
            case 8:
                return "INTEL 486DX4";
            default:
                return "Unknown";
            }
        }
        if (family == 5) {
            if (model >= 1 && model <= 3) return "INTEL Pentium";
            if (model == 4) return "INTEL Pentium-MMX";
        }
        if (family == 6) {
            switch (model) {
            case 1:
                return "INTEL Pentium-Pro";
            case 3:
            case 5:
                return "INTEL Pentium-II";
            case 6:
                return "INTEL Celeron";
            case 7:
            case 8:
            case 10:
                return "INTEL Pentium-III";
            default:
                return "Unknown";
            }
        }
        if (family == 15 && model == 0) return "INTEL Pentium-4";
        return "Unknown";
    }
    if (vendor_is(vendor, "CyrixInstead")) return "Cyrix";
    if (vendor_is(vendor, "CentaurHauls")) return "Centaur";
    return "Unknown";
}

void decode_cpu_info(CpuidLeaves const& leaves, std::uint32_t os_usable, CpuInfo& info)
{
    // Reset first so no field of an earlier decode survives.
    info = CpuInfo {};
    // Vendor text: ebx, edx, ecx of leaf 0.
    std::memcpy(info.vendor, &leaves.leaf0[1], 4);
    std::memcpy(info.vendor + 4, &leaves.leaf0[3], 4);
    std::memcpy(info.vendor + 8, &leaves.leaf0[2], 4);
    info.vendor[12] = '\0';

    std::uint32_t const signature = leaves.leaf1[0];
    int const family_field = int((signature >> 8) & 0xF);
    info.model = int((signature >> 4) & 0xF);
    info.stepping = int(signature & 0xF);
    // Example: a family field of 15 with extended family 1 gives 1 x 16 + 15 = 31. The model is
    // the 4-bit field without extended bits.
    info.family = family_field == 15 ? int((signature >> 20) & 0xFF) * 16 + 15 : family_field;
    info.model_name = get_cpu_name(info.vendor, family_field, info.model);

    std::uint32_t const features = leaves.leaf1[3];
    // Leaf 1 edx bit 23 is MMX, 25 SSE and 26 SSE2. Bit 31 of extended-leaf edx is 3DNow, tested
    // only when that leaf was fetched.
    if (features & (1u << 23)) info.extensions_reported |= kCpuExtMmx;
    if (features & (1u << 25)) info.extensions_reported |= kCpuExtSse;
    if (features & (1u << 26)) info.extensions_reported |= kCpuExtSse2;
    if (leaves.has_extended && (leaves.ext1[3] & (1u << 31))) info.extensions_reported |= kCpuExt3DNow;
    info.extensions_usable = info.extensions_reported & os_usable;
}

bool read_cpu_info(CpuInfo& info)
{
    info = CpuInfo {};
    auto const leaf0 = platform::base::cpuid(0);
    auto const leaf1 = platform::base::cpuid(1);
    // Without leaves 0 and 1 the record keeps its defaults: empty vendor, "Unknown", no
    // extensions.
    if (!leaf0 || !leaf1) return false;
    CpuidLeaves leaves;
    store(leaves.leaf0, *leaf0);
    store(leaves.leaf1, *leaf1);
    // Leaf 0x80000001 is queried only when leaf 0x80000000 reports an extended range; otherwise
    // has_extended stays false and 3DNow is never reported.
    if (auto const top = platform::base::cpuid(0x80000000); top && top->eax >= 0x80000000u)
        if (auto const ext = platform::base::cpuid(0x80000001)) {
            leaves.has_extended = true;
            store(leaves.ext1, *ext);
        }
    // An extension counts as usable when the system lets its instructions run.
    std::uint32_t const os_usable
        = platform::base::os_supports_simd() ? (kCpuExtMmx | kCpuExtSse | kCpuExtSse2 | kCpuExt3DNow) : 0;
    decode_cpu_info(leaves, os_usable, info);
    return true;
}

CpuInfo const& get_cpu_info()
{
    // The static is initialised once even if first calls race. The result of read_cpu_info is
    // ignored, so without CPUID the record stays at its defaults.
    static CpuInfo const s_info = [] {
        CpuInfo info;
        read_cpu_info(info);
        return info;
    }();
    return s_info;
}

bool cpu_has_cpuid()
{
    return platform::base::has_cpuid();
}

bool cpu_feature_usable(std::uint32_t extension)
{
    // Every requested bit must be usable, so kCpuExtSse | kCpuExtSse2 needs both; 0 asks for
    // nothing and gives false.
    return extension != 0 && (get_cpu_info().extensions_usable & extension) == extension;
}

bool cpu_has_sse()
{
    return cpu_feature_usable(kCpuExtSse);
}
