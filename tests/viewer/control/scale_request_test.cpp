/*
 * Tests of requested_scale: negative inputs map to levels, zero to kWholeImageScale, positive
 * values are kept, and non-finite values yield an empty result.
 */
#include "viewer/control/scale_request.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

TEST(ScaleRequest, LevelTable)
{
    struct Case {
        double put;
        double stored;
    };
    // In these rows -n maps to -2^(n-1) (-3 gives -4, -32 gives -2^31), -33 and -34 repeat -1 and
    // -2, -1.9 gives -1, and -0.5 gives -2^31.
    for (auto c : { Case { -1.0, -1.0 }, Case { -2.0, -2.0 }, Case { -3.0, -4.0 }, Case { -4.0, -8.0 },
             Case { -1.9, -1.0 }, Case { -32.0, -2147483648.0 }, Case { -33.0, -1.0 }, Case { -34.0, -2.0 },
             Case { -0.5, -2147483648.0 }, Case { -1e300, -1.0 } }) {
        auto s = requested_scale(c.put);
        ASSERT_TRUE(s) << c.put;
        EXPECT_EQ(*s, c.stored) << c.put;
    }
}

TEST(ScaleRequest, ZeroIsTheWholeImageAndPositiveValuesStay)
{
    // Both signed zeros give the whole-image value.
    EXPECT_EQ(requested_scale(0.0), kWholeImageScale);
    EXPECT_EQ(requested_scale(-0.0), kWholeImageScale);
    EXPECT_EQ(requested_scale(2.5), 2.5);
    EXPECT_EQ(requested_scale(1e-9), 1e-9);
}

TEST(ScaleRequest, NonFiniteValuesAreRefused)
{
    EXPECT_FALSE(requested_scale(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(requested_scale(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(requested_scale(-std::numeric_limits<double>::infinity()));
}
