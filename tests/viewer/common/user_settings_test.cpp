/*
 * Checks how stored user settings become CUserSettings values. decode_user_settings turns raw
 * UserSettingValues into clamped or mapped fields, and LoadUserSettings reads those raw values
 * from the settings store under kViewerSettingsKey before the same mapping applies. The first
 * tests feed the decoder directly from case tables. The later tests use StoreScope to point the
 * store at a temporary file, write real values into it, and load them.
 */
#include "platform/registry/settings_store.h"
#include "tests/support/temp_dir.h"
#include "viewer/common/user_settings.h"

#include <gtest/gtest.h>

TEST(UserSettings, DefaultsWhenNothingIsStored)
{
    // An empty value set stands for nothing stored and yields 40, 1.0 and -1.
    auto s = decode_user_settings({});
    EXPECT_EQ(s.CacheMByte, 40u);
    EXPECT_DOUBLE_EQ(s.ScrollSens, 1.0);
    EXPECT_EQ(s.LTPLow, -1);
}

TEST(UserSettings, CacheBudgetHasAFloorOfTenAndNoCeiling)
{
    struct Case {
        std::uint32_t stored;
        std::uint32_t expected;
    };
    // Only a lower bound applies: 0, 3 and 9 are raised to 10, while 41 and the largest 32-bit
    // value pass through unchanged.
    for (auto c : { Case { 0, 10 }, Case { 3, 10 }, Case { 9, 10 }, Case { 10, 10 }, Case { 41, 41 },
             Case { 0xFFFFFFFF, 0xFFFFFFFF } }) {
        UserSettingValues v;
        v.cache_mbyte = c.stored;
        EXPECT_EQ(decode_user_settings(v).CacheMByte, c.expected) << c.stored;
    }
}

TEST(UserSettings, ScrollSensitivityIsThousandthsWithinLimits)
{
    struct Case {
        std::uint32_t stored;
        double expected;
    };
    // The stored number is divided by 1000 and clamped to the range 0.001 to 100. For example,
    // 2000 gives 2.0, 0 gives 0.001 rather than zero, and 4000000000 gives 100.
    for (auto c : { Case { 0, 0.001 }, Case { 1, 0.001 }, Case { 1000, 1.0 }, Case { 2000, 2.0 },
             Case { 100000, 100.0 }, Case { 4000000000u, 100.0 } }) {
        UserSettingValues v;
        v.scroll_sens = c.stored;
        EXPECT_DOUBLE_EQ(decode_user_settings(v).ScrollSens, c.expected) << c.stored;
    }
}

TEST(UserSettings, LowPriorityMapsZeroToThreeElseMinusOne)
{
    struct Case {
        std::uint32_t stored;
        std::int32_t expected;
    };
    // Stored 0 to 3 become their negation (2 becomes -2). Every other value, including 4 and the
    // largest 32-bit value, becomes -1.
    for (auto c : { Case { 0, 0 }, Case { 1, -1 }, Case { 2, -2 }, Case { 3, -3 }, Case { 4, -1 },
             Case { 7, -1 }, Case { 0xFFFFFFFF, -1 } }) {
        UserSettingValues v;
        v.ltp_low = c.stored;
        EXPECT_EQ(decode_user_settings(v).LTPLow, c.expected) << c.stored;
    }
}

namespace {

// Points the settings store at a file of a temporary folder while it lives.
struct StoreScope {
    krbtest::TempDir dir;
    // The destructor body runs before the TempDir member is destroyed, so the store is pointed
    // back at the empty path before its folder goes away.
    StoreScope() { platform::registry::set_store_path((dir.path() / "settings.reg").string()); }
    ~StoreScope() { platform::registry::set_store_path({}); }
};

} // namespace

TEST(UserSettings, NoKeyGivesTheDefaults)
{
    StoreScope store;
    // The fields are seeded with non-default values so the test proves that loading overwrites
    // them.
    CUserSettings s { 1, 2.0, 3 };
    LoadUserSettings(s);
    EXPECT_EQ(s.CacheMByte, 40u);
    EXPECT_DOUBLE_EQ(s.ScrollSens, 1.0);
    EXPECT_EQ(s.LTPLow, -1);
}

TEST(UserSettings, ReadFromTheStore)
{
    StoreScope store;
    auto key = platform::registry::Key::create(platform::registry::Hive::CurrentUser, kViewerSettingsKey);
    ASSERT_TRUE(key);
    // A cache budget of 3 is raised to the floor of 10, and 7 is outside 0 to 3, so LTPLow becomes
    // -1.
    key->set_dword("CacheMByte", 3);
    key->set_dword("ScrollSens", 2000);
    key->set_dword("LTPLow", 7);
    CUserSettings s;
    LoadUserSettings(s);
    EXPECT_EQ(s.CacheMByte, 10u);
    EXPECT_DOUBLE_EQ(s.ScrollSens, 2.0);
    EXPECT_EQ(s.LTPLow, -1);
    // Loading the same object again picks up the rewritten values. CacheMByte is not rewritten and
    // stays at 10 from the store.
    key->set_dword("ScrollSens", 4000000000u);
    key->set_dword("LTPLow", 2);
    LoadUserSettings(s);
    EXPECT_DOUBLE_EQ(s.ScrollSens, 100.0);
    EXPECT_EQ(s.LTPLow, -2);
    key->set_dword("ScrollSens", 0);
    LoadUserSettings(s);
    EXPECT_DOUBLE_EQ(s.ScrollSens, 0.001);
}

TEST(UserSettings, ValuesNotOfFourBytesCountAsAbsent)
{
    StoreScope store;
    auto key = platform::registry::Key::create(platform::registry::Hive::CurrentUser, kViewerSettingsKey);
    ASSERT_TRUE(key);
    // Neither string is four bytes long, so the loader ignores both and falls back to the defaults
    // instead of reading the bytes.
    key->set_string("CacheMByte", "1000000"); // eight bytes with its zero
    key->set_string("LTPLow", "ab"); // three bytes
    CUserSettings s;
    LoadUserSettings(s);
    EXPECT_EQ(s.CacheMByte, 40u);
    EXPECT_EQ(s.LTPLow, -1);
}
