/*
 * Tests the GUID helpers: guid, which parses at compile time, the in-memory byte layout,
 * conversion to and from text in both character types, and hashing for unordered containers.
 */
#include "platform/com/guid.h"

#include <cstring>
#include <gtest/gtest.h>
#include <unordered_set>

using namespace platform::com;

namespace {

constexpr GUID kViewer = guid("{48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111}");
// These asserts prove guid parses at compile time, with the braces optional and hex case ignored.
static_assert(kViewer.Data1 == 0x48B35AC2 && kViewer.Data2 == 0xCFCE && kViewer.Data3 == 0x4DF7);
static_assert(kViewer.Data4[0] == 0x8B && kViewer.Data4[7] == 0x11);
static_assert(guid("48b35ac2-cfce-4df7-8b39-c3eb6f5dd111") == kViewer);

// Compares the raw bytes with a fixed table, so any change in field order, width or padding fails.
TEST(Guid, StoredLayoutIsThePlatformRecord)
{
    unsigned char bytes[16];
    std::memcpy(bytes, &kViewer, 16);
    unsigned char const want[16]
        = { 0xC2, 0x5A, 0xB3, 0x48, 0xCE, 0xCF, 0xF7, 0x4D, 0x8B, 0x39, 0xC3, 0xEB, 0x6F, 0x5D, 0xD1, 0x11 };
    EXPECT_EQ(std::memcmp(bytes, want, 16), 0);
}

TEST(Guid, TextFormsBothWays)
{
    EXPECT_EQ(to_string(kViewer), "{48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111}");
    EXPECT_EQ(to_u16string(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
    struct Case {
        char const* text;
        bool ok;
    };
    // Only the 36-character form, or the 38-character braced form, with hyphens in place and hex
    // digits elsewhere, parses. A lone brace, a short or misplaced group, a non-hex character, an
    // empty text or a dotted name are refused.
    Case const cases[] = {
        { "{48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111}", true },
        { "48b35ac2-cfce-4df7-8b39-c3eb6f5dd111", true },
        { "{48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111", false },
        { "48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD11", false },
        { "{48B35AC2CCFCE-4DF7-8B39-C3EB6F5DD111}", false },
        { "{48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD11G}", false },
        { "", false },
        { "pexoViewer.KaViewer.1", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = guid_from_string(std::string_view(c.text));
        EXPECT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*parsed, kViewer);
        }
    }
    EXPECT_EQ(guid_from_string(u"{48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111}"), kViewer);
    // A non-ASCII character in a digit position is refused as well.
    EXPECT_FALSE(guid_from_string(u"{48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD1\u00E9}"));
}

TEST(Guid, HashesApart)
{
    // Three distinct GUIDs must stay as three entries, which needs both the hash and equality.
    std::unordered_set<GUID> set { kViewer, GUID_NULL, guid("E947D055-D0AB-4515-86CF-2A07D176EFD0") };
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.contains(kViewer));
}

} // namespace
