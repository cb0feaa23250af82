#include "viewer/control/user_settings.h"

#include <gtest/gtest.h>

TEST(UserSettings, DefaultsWhenNothingIsStored)
{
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
    for (auto c : { Case { 0, 0 }, Case { 1, -1 }, Case { 2, -2 }, Case { 3, -3 }, Case { 4, -1 },
             Case { 7, -1 }, Case { 0xFFFFFFFF, -1 } }) {
        UserSettingValues v;
        v.ltp_low = c.stored;
        EXPECT_EQ(decode_user_settings(v).LTPLow, c.expected) << c.stored;
    }
}
