/*
 * Checks processor identification three ways: the fixed name table keyed by vendor, family and
 * model; the decoding of raw CPUID register values into a CpuInfo; and the cached description of
 * the machine running the tests. leaves_for builds the register set that decode_cpu_info reads, so
 * the decoding test needs no real processor.
 */
#include "foundation/system/cpu_info.h"
#include "platform/base/system_facts.h"

#include <cstring>
#include <gtest/gtest.h>

// The Unknown rows sit beside known models of the same vendor and family. The last two rows cover
// an unlisted vendor and an empty vendor string.
TEST(CpuInfo, NameTable)
{
    struct Case {
        char const* vendor;
        int family;
        int model;
        char const* name;
    } const cases[] = {
        { "AuthenticAMD", 4, 9, "AMD Am486" },
        { "AuthenticAMD", 5, 0, "AMD K5" },
        { "AuthenticAMD", 5, 3, "AMD K5" },
        { "AuthenticAMD", 5, 4, "Unknown" },
        { "AuthenticAMD", 5, 7, "AMD K6" },
        { "AuthenticAMD", 5, 8, "AMD K6-2" },
        { "AuthenticAMD", 5, 15, "AMD K6-3" },
        { "AuthenticAMD", 6, 11, "AMD ATHLON" },
        { "AuthenticAMD", 15, 0, "Unknown" },
        { "GenuineIntel", 4, 1, "INTEL 486DX" },
        { "GenuineIntel", 4, 2, "INTEL 486SX" },
        { "GenuineIntel", 4, 6, "Unknown" },
        { "GenuineIntel", 4, 8, "INTEL 486DX4" },
        { "GenuineIntel", 5, 2, "INTEL Pentium" },
        { "GenuineIntel", 5, 4, "INTEL Pentium-MMX" },
        { "GenuineIntel", 6, 1, "INTEL Pentium-Pro" },
        { "GenuineIntel", 6, 5, "INTEL Pentium-II" },
        { "GenuineIntel", 6, 6, "INTEL Celeron" },
        { "GenuineIntel", 6, 10, "INTEL Pentium-III" },
        { "GenuineIntel", 6, 9, "Unknown" },
        { "GenuineIntel", 15, 0, "INTEL Pentium-4" },
        { "GenuineIntel", 15, 1, "Unknown" },
        { "CyrixInstead", 9, 9, "Cyrix" },
        { "CentaurHauls", 0, 0, "Centaur" },
        { "HygonGenuine", 6, 1, "Unknown" },
        { "", 6, 1, "Unknown" },
    };
    for (auto const& c : cases)
        EXPECT_STREQ(get_cpu_name(c.vendor, c.family, c.model), c.name)
            << c.vendor << " " << c.family << " " << c.model;
    // A null vendor also gives "Unknown".
    EXPECT_STREQ(get_cpu_name(nullptr, 6, 1), "Unknown");
}

namespace {

// Reads 12 vendor bytes and stores them in leaf 0 in CPUID's order, four each in EBX, EDX and ECX
// (slots 1, 3, 2). The signature goes in leaf 1's EAX and the feature flags in its EDX. When
// asked, it sets only bit 31 of the extended leaf's EDX, the 3DNow flag.
CpuidLeaves leaves_for(char const* vendor, std::uint32_t signature, std::uint32_t edx, bool ext3dnow)
{
    CpuidLeaves l;
    std::memcpy(&l.leaf0[1], vendor, 4);
    std::memcpy(&l.leaf0[3], vendor + 4, 4);
    std::memcpy(&l.leaf0[2], vendor + 8, 4);
    l.leaf1[0] = signature;
    l.leaf1[3] = edx;
    l.has_extended = true;
    l.ext1[3] = ext3dnow ? 0x80000000u : 0;
    return l;
}

} // namespace

TEST(CpuInfo, DecodingTheLeaves)
{
    CpuInfo info;
    // Family field 15 with extended family 0x08: 8 x 16 + 15; the name uses the family as read.
    decode_cpu_info(
        leaves_for("GenuineIntel", 0x00800F03u, (1u << 23) | (1u << 25) | (1u << 26), false), 0xFF, info);
    EXPECT_STREQ(info.vendor, "GenuineIntel");
    // 0x00800F03 has stepping 3 in bits 0-3, model 0 in bits 4-7, family 15 in bits 8-11 and
    // extended family 8 in bits 20-27.
    EXPECT_EQ(info.family, 8 * 16 + 15);
    EXPECT_EQ(info.model, 0);
    EXPECT_EQ(info.stepping, 3);
    EXPECT_STREQ(info.model_name, "INTEL Pentium-4");
    // EDX bits 23, 25 and 26 are MMX, SSE and SSE2; the allowed mask 0xFF keeps all three usable.
    EXPECT_EQ(info.extensions_reported, kCpuExtMmx | kCpuExtSse | kCpuExtSse2);
    EXPECT_EQ(info.extensions_usable, info.extensions_reported);

    // 0x00000586 decodes to family 5, model 8 and stepping 6, which the table names "AMD K6-2".
    // The allowed mask holds only MMX, so the reported 3DNow flag is left out of the usable set.
    decode_cpu_info(leaves_for("AuthenticAMD", 0x00000586u, 1u << 23, true), kCpuExtMmx, info);
    EXPECT_EQ(info.family, 5);
    EXPECT_EQ(info.model, 8);
    EXPECT_EQ(info.stepping, 6);
    EXPECT_STREQ(info.model_name, "AMD K6-2");
    EXPECT_EQ(info.extensions_reported, kCpuExtMmx | kCpuExt3DNow);
    EXPECT_EQ(info.extensions_usable, kCpuExtMmx); // only what the system allows
}

TEST(CpuInfo, ThisProcessor)
{
    CpuInfo const& info = get_cpu_info();
    // get_cpu_info hands back the same object on every call.
    EXPECT_EQ(&info, &get_cpu_info());
    EXPECT_EQ(cpu_has_cpuid(), platform::base::has_cpuid());
    // Without CPUID nothing is detected, so SSE must read as absent and the remaining checks do
    // not apply.
    if (!cpu_has_cpuid()) {
        EXPECT_FALSE(cpu_has_sse());
        return;
    }
    EXPECT_EQ(std::strlen(info.vendor), 12u);
#if defined(__x86_64__)
    // Every x86-64 processor has SSE and SSE2.
    EXPECT_TRUE(cpu_has_sse());
    EXPECT_TRUE(cpu_feature_usable(kCpuExtSse | kCpuExtSse2));
#endif
    // An empty feature mask reports false.
    EXPECT_FALSE(cpu_feature_usable(0));
    // read_cpu_info reads the processor afresh into a separate object, which must agree with the
    // cached one.
    CpuInfo again;
    ASSERT_TRUE(read_cpu_info(again));
    EXPECT_STREQ(again.vendor, info.vendor);
    EXPECT_EQ(again.family, info.family);
}
