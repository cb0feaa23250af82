/*
 * Tests of CMotionState: settling measured from the last Touch stamp, moving and forced flags that
 * override the time check, and Reset clearing every flag.
 */
#include "viewer/control/motion_state.h"

#include <gtest/gtest.h>

TEST(MotionState, NeverStampedIsNotSettled)
{
    CMotionState m;
    EXPECT_FALSE(m.IsSettled(1e9));
}

TEST(MotionState, SettlesStrictlyAfterThreeHundredMilliseconds)
{
    CMotionState m;
    m.Touch(1000.0);
    EXPECT_FALSE(m.IsSettled(1000.0));
    // After Touch(1000) the state is settled only strictly after 1300: 1300 is not settled, but
    // 1300.5 is.
    EXPECT_FALSE(m.IsSettled(1300.0));
    EXPECT_TRUE(m.IsSettled(1300.5));
    EXPECT_TRUE(m.IsSettled(1301.0));
}

TEST(MotionState, MovingIsNeverSettledAndForcedAlwaysIs)
{
    CMotionState m;
    m.BeginMove();
    EXPECT_TRUE(m.IsMoving());
    EXPECT_FALSE(m.IsSettled(1e12));
    m.SetForced(true);
    EXPECT_TRUE(m.IsSettled(0.0));
    m.SetForced(false);
    m.EndMove();
    EXPECT_FALSE(m.IsMoving());
    // No Touch was ever made, so the state is not settled even with both flags off.
    EXPECT_FALSE(m.IsSettled());
}

TEST(MotionState, ResetClearsEveryFlag)
{
    CMotionState m;
    m.BeginMove();
    m.SetDirectPaint(true);
    m.SetForced(true);
    m.Reset();
    EXPECT_FALSE(m.IsMoving());
    EXPECT_FALSE(m.IsDirectPaint());
    EXPECT_FALSE(m.IsForced());
    EXPECT_FALSE(m.IsSettled(1e12));
}
