/*
 * Tests CScroller, which turns text statements (to, wait, play, stop, clear) into a command list
 * and then moves a view toward each target, one Step per timer tick. FakeView converts a scale to
 * zoom units and records each state it is given. Rig owns the view, a tick counter read as a 20 ms
 * clock, and the scroller built on both. run sends a statement and returns the reply; play_out
 * advances the clock and steps until the script ends.
 */
#include "viewer/elements/scroller.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using platform::com::E_FAIL;
using platform::com::S_OK;

// A view of a ready image: unit 1 (level 0 is the image), magnification 1/64 .. 8.
struct FakeView final : IScrollerView {
    bool ready { true };
    // Current view state, read by GetViewState and replaced by each SetViewState.
    double x { 0 }, y { 0 }, z { 0 };
    double unit { 1.0 };
    double min_m { 1.0 / 64 }, max_m { 8.0 };
    int sets { 0 };

    bool GetViewState(double& ox, double& oy, double& oz) override
    {
        if (!ready) return false;
        ox = x, oy = y, oz = z;
        return true;
    }
    bool ToZoomUnits(double scale, double& oz) override
    {
        if (!ready) return false;
        // Zoom units are 256 x log2 of the magnification clamped to 1/64..8, so scale 2 gives 256
        // and scale 0.5 gives -256.
        oz = 256.0 * std::log2(std::clamp(scale * unit, min_m, max_m));
        return true;
    }
    bool SetViewState(double nx, double ny, double nz) override
    {
        if (!ready) return false;
        x = nx, y = ny, z = nz;
        ++sets;
        return true;
    }
};

// Timer D: every 20 ms of a test clock.
struct Rig {
    FakeView view;
    int ticks { 0 };
    // view and ticks are declared first so they exist when the scroller is built; the clock lambda
    // captures this and reads ticks at call time.
    CScroller scroller { view, [this] { return ticks * 0.02; } };

    CnString run(char const* statement)
    {
        CnString reply;
        // Even rejected statements must return S_OK; the failure travels in the reply text.
        EXPECT_EQ(scroller.Parse(CnString(statement), reply), S_OK) << statement;
        return reply;
    }
    // Ticks until a step answers that the script ended; -1 past `limit`.
    int play_out(int limit = 10000)
    {
        // n counts the tick on which Step returned false, so a script finishing on its first step
        // returns 1.
        for (int n = 1; n <= limit; ++n) {
            ++ticks;
            if (!scroller.Step()) return n;
        }
        return -1;
    }
};

} // namespace

// Unknown keywords are echoed in brackets. A to with other than four fields is silently ignored. A
// * keeps a coordinate but never the time. Non-numbers, empty fields and nan give #invalid arg. A
// wait needs exactly one positive number. Blanks and CRLF around fields are tolerated, as are
// signs and exponents.
TEST(Scroller, RepliesOfTheStatements)
{
    struct Case {
        char const* statement;
        char const* reply;
        std::size_t commands;
    };
    Case const cases[] = {
        { "fly 1,2", "#unknown scroller command:[fly]", 0 },
        { "", "#unknown scroller command:[]", 0 },
        { "to 1,2,3", "", 0 }, // three fields: ignored
        { "to 1,2,3,4,5", "", 0 },
        { "to 1,x,*,1", "#invalid arg", 0 },
        { "to 1,2,*,*", "#invalid arg", 0 }, // the time is never "*"
        { "to 1,,*,1", "#invalid arg", 0 },
        { "to nan,2,*,1", "#invalid arg", 0 },
        { "wait 0", "#invalid arg", 0 },
        { "wait -1", "#invalid arg", 0 },
        { "wait x", "#invalid arg", 0 },
        { "wait", "#invalid arg", 0 },
        { "wait 1,2", "#invalid arg", 0 },
        { "play", "#no action", 0 },
        { "  to\t 1 , 2 ,* , 0.5 \r\n", "", 1 },
        { "wait 0.25", "", 1 },
        { "to +3,-4e1,2,1", "", 1 },
    };
    for (auto const& c : cases) {
        Rig rig;
        EXPECT_EQ(rig.run(c.statement), c.reply) << c.statement;
        EXPECT_EQ(rig.scroller.Commands().size(), c.commands) << c.statement;
    }
}

TEST(Scroller, FieldsOfTheCommands)
{
    Rig rig;
    // The zoom is converted when parsed: scale 2 at unit 1 is stored as 256.
    rig.run("to 1.5,*,2,0.5");
    rig.run("wait 3");
    ASSERT_EQ(rig.scroller.Commands().size(), 2u);
    auto const& to = rig.scroller.Commands()[0];
    EXPECT_EQ(to.x, 1.5);
    EXPECT_EQ(to.mask, CScroller::kKeepY);
    EXPECT_DOUBLE_EQ(to.z, 256.0); // scale 2 at unit 1
    EXPECT_EQ(to.t, 0.5);
    auto const& wait = rig.scroller.Commands()[1];
    EXPECT_EQ(wait.mask, 7u);
    EXPECT_EQ(wait.t, 3.0);
}

// While busy every statement fails, gets no reply and queues nothing.
TEST(Scroller, BusyRefusesEveryStatement)
{
    Rig rig;
    rig.scroller.SetBusy(true);
    CnString reply;
    EXPECT_EQ(rig.scroller.Parse(CnString("to 1,2,*,1"), reply), E_FAIL);
    EXPECT_EQ(rig.scroller.Parse(CnString("nonsense"), reply), E_FAIL);
    EXPECT_TRUE(reply.is_empty());
    EXPECT_TRUE(rig.scroller.Commands().empty());
}

// A field equal to the previous command's value is marked kept, so only y moves here.
TEST(Scroller, FieldEqualToTheLastCommandStaysUnchanged)
{
    Rig rig;
    rig.run("to 10,20,1,1");
    rig.run("to 10,30,1,1");
    EXPECT_EQ(rig.scroller.Commands()[1].mask, CScroller::kKeepX | CScroller::kKeepZoom);
}

TEST(Scroller, MoveAfterAWaitIsNotTakenForUnchanged)
{
    // The pause holds zeros in fields it keeps: a move to 0,0 after it must still move.
    Rig rig;
    rig.view.x = 50, rig.view.y = 70;
    rig.run("wait 0.1");
    rig.run("to 0,0,*,1");
    EXPECT_EQ(rig.scroller.Commands()[1].mask, CScroller::kKeepZoom);
    rig.run("play");
    EXPECT_GT(rig.play_out(), 0);
    EXPECT_EQ(rig.view.x, 0.0);
    EXPECT_EQ(rig.view.y, 0.0);
}

// Converting a numeric zoom needs a ready view, so it is refused; a to without zoom is still
// queued, but play refuses too.
TEST(Scroller, NumericZoomBeforeAnImageIsReady)
{
    Rig rig;
    rig.view.ready = false;
    EXPECT_EQ(rig.run("to 1,2,0.5,1"), "#not ready");
    EXPECT_TRUE(rig.scroller.Commands().empty());
    EXPECT_EQ(rig.run("to 1,2,*,1"), ""); // no zoom to convert
    EXPECT_EQ(rig.run("play"), "#not ready");
    EXPECT_FALSE(rig.scroller.IsPlaying());
}

// Plain play derives time from distance, scaled by t: at t = 1 it covers 1600 pixels or one zoom
// doubling per second. play time uses t as the seconds. A target equal to the start takes t
// itself. The tick count is the first 20 ms tick at or past the end, at least one: 0.125 s takes 7
// ticks and 0.25 s takes 13.
TEST(Scroller, DurationsInTimerSteps)
{
    struct Case {
        char const* to;
        char const* play;
        double start_x, start_y;
        double seconds;
        int ticks; // 20 ms each
    };
    Case const cases[] = {
        { "to 100,200,*,1", "play", 100, 0, 0.125, 7 }, // 200 pixels at 1600 per second
        { "to 100,200,*,1", "play time", 100, 0, 1.0, 50 },
        { "to 100,200,*,2", "play", 100, 0, 0.25, 13 },
        { "to *,*,0.5,1", "play", 0, 0, 1.0, 50 }, // one doubling: a second
        { "to *,*,0.25,0.5", "play", 0, 0, 1.0, 50 }, // two doublings at half the time
        { "to 0,0,*,0.3", "play", 0, 0, 0.3, 15 }, // no movement: t itself
        { "to 0,0,*,0", "play", 0, 0, 0.0, 1 },
    };
    for (auto const& c : cases) {
        Rig rig;
        rig.view.x = c.start_x, rig.view.y = c.start_y;
        rig.run(c.to);
        EXPECT_EQ(rig.run(c.play), "");
        EXPECT_TRUE(rig.scroller.IsPlaying());
        EXPECT_NEAR(rig.scroller.SegmentDuration(), c.seconds, 1e-12) << c.to << " " << c.play;
        EXPECT_EQ(rig.play_out(), c.ticks) << c.to << " " << c.play;
        EXPECT_FALSE(rig.scroller.IsPlaying());
    }
}

TEST(Scroller, GlidesLinearlyAndLandsOnTheTarget)
{
    Rig rig;
    // Scale 2 at unit 1 gives zoom 256; distance 1600 at t = 1 gives one second.
    rig.run("to 1600,0,2,1"); // 1 s
    rig.run("play");
    std::vector<double> xs;
    while (rig.scroller.IsPlaying()) {
        ++rig.ticks;
        rig.scroller.Step();
        xs.push_back(rig.view.x);
    }
    ASSERT_EQ(xs.size(), 50u);
    EXPECT_NEAR(xs[0], 32.0, 1e-9); // 20 ms of 1600 pixels per second
    EXPECT_NEAR(xs[24], 800.0, 1e-9);
    // The last step lands exactly on the target rather than on an accumulated sum.
    EXPECT_EQ(xs.back(), 1600.0);
    EXPECT_DOUBLE_EQ(rig.view.z, 256.0);
}

// Strong mode counts steps instead of reading the clock: 75 per second of t without a zoom change
// and 50 with one, at least 1. So 0.4 gives 30 or 20, and 0.01 or a negative time gives 1.
TEST(Scroller, StrongModeCountsSteps)
{
    struct Case {
        char const* to;
        int steps;
    };
    Case const cases[] = {
        { "to 10,0,*,0.4", 30 }, // no zoom change: 75 steps a second
        { "to 10,0,2,0.4", 20 }, // a zoom change: 50
        { "to 10,0,*,0.01", 1 },
        { "to 10,0,*,-3", 1 },
        { "to 10,0,*,1", 75 },
    };
    for (auto const& c : cases) {
        Rig rig;
        rig.run(c.to);
        rig.run("play strong");
        EXPECT_TRUE(rig.scroller.IsStrong());
        EXPECT_EQ(rig.scroller.RemainingSteps(), c.steps) << c.to;
        EXPECT_EQ(rig.play_out(), c.steps) << c.to;
        EXPECT_EQ(rig.view.x, 10.0);
    }
}

// The wait holds x at 5 yet still calls SetViewState on each tick. The following move of 800
// pixels takes 0.5 s, so the whole second is 50 ticks: 24 here and 26 after.
TEST(Scroller, PausesHoldTheViewForTheirTime)
{
    Rig rig;
    rig.view.x = 5;
    rig.run("wait 0.5");
    rig.run("to 805,0,*,1"); // 0.5 s
    rig.run("play");
    int const sets_before = rig.view.sets;
    for (int i = 0; i < 24; ++i) {
        ++rig.ticks;
        ASSERT_TRUE(rig.scroller.Step());
        EXPECT_EQ(rig.view.x, 5.0);
    }
    EXPECT_EQ(rig.view.sets - sets_before, 24);
    EXPECT_EQ(rig.play_out(), 26);
    EXPECT_EQ(rig.view.x, 805.0);
}

TEST(Scroller, PlayWhilePlayingAndStop)
{
    Rig rig;
    rig.run("to 1600,0,*,1");
    rig.run("play");
    rig.ticks += 10;
    EXPECT_TRUE(rig.scroller.Step());
    double const x = rig.view.x;
    // A play statement during playback is ignored, so the running segment keeps its duration.
    EXPECT_EQ(rig.run("play time"), ""); // ignored
    EXPECT_EQ(rig.scroller.SegmentDuration(), 1.0);
    EXPECT_EQ(rig.run("stop"), "");
    ++rig.ticks;
    EXPECT_FALSE(rig.scroller.Step());
    EXPECT_EQ(rig.view.x, x); // stays where the last step put it
    // stop ends playback where the last step left the view but keeps the command list.
    EXPECT_EQ(rig.scroller.Commands().size(), 1u); // the list survives
}

TEST(Scroller, LoopRepeatsUntilStop)
{
    Rig rig;
    rig.run("to 100,0,*,1");
    rig.run("to 0,0,*,1");
    // The play option matches regardless of case; looping keeps Step running past 2000 ticks until
    // stop.
    rig.run("play LOOP");
    EXPECT_TRUE(rig.scroller.IsLooping());
    EXPECT_EQ(rig.play_out(2000), -1);
    rig.run("stop");
    ++rig.ticks;
    EXPECT_FALSE(rig.scroller.Step());
}

// clear stops playback and empties the list. A new move then plays from the view's current state
// and lands exactly on its target.
TEST(Scroller, ClearWhilePlayingStopsAndTheNextMovePlays)
{
    // The control's own animated move: "clear", "to x,y,*,0.4", "play time" during a run.
    Rig rig;
    rig.run("to 1600,0,*,1");
    rig.run("wait 1");
    rig.run("play loop");
    rig.ticks += 3;
    EXPECT_TRUE(rig.scroller.Step());
    rig.run("clear");
    EXPECT_FALSE(rig.scroller.IsPlaying());
    ++rig.ticks;
    EXPECT_FALSE(rig.scroller.Step());
    rig.run("to 300,400,*,0.4");
    EXPECT_EQ(rig.run("play time"), "");
    EXPECT_NEAR(rig.play_out(), 20, 1); // 0.4 s, give or take the clock's rounding
    EXPECT_EQ(rig.view.x, 300.0);
    EXPECT_EQ(rig.view.y, 400.0);
}

TEST(Scroller, EmptyListNeverPlays)
{
    Rig rig;
    rig.run("clear");
    // An empty list answers #no action even with loop, and Step does nothing.
    EXPECT_EQ(rig.run("play loop"), "#no action");
    EXPECT_FALSE(rig.scroller.Step());
}

// When the distance overflows, the time is too short for the distance, or the time is out of
// range, the scroller jumps to the target in a single step.
TEST(Scroller, DistancesBeyondTheDoublesJump)
{
    struct Case {
        double start_x;
        char const* to;
        char const* play;
    };
    Case const cases[] = {
        { -1e308, "to 1e308,0,*,1", "play" }, // the distance overflows
        { -1e308, "to 1e308,0,*,1", "play strong" },
        { 0, "to 1,0,*,1e-310", "play" }, // too short a time for the distance
        { 0, "to 1e300,0,*,1e300", "play" }, // a time beyond the doubles
    };
    for (auto const& c : cases) {
        Rig rig;
        rig.view.x = c.start_x;
        rig.run(c.to);
        rig.run(c.play);
        EXPECT_EQ(rig.play_out(1000), 1) << c.to;
        EXPECT_EQ(rig.view.x, rig.scroller.Commands()[0].x) << c.to;
    }
}
