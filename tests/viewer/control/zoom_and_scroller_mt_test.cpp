// The loaded viewer zoomed by its zoom bar and the wheel, animated by scroller scripts on a test
// clock, and its display elements in the window's picture.
#include "foundation/strings/c_number.h"
#include "foundation/system/system_info.h"
#include "platform/base/file_time.h"
#include "platform/gdi/shapes.h"
#include "platform/ui/input.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/control/test_pyramids.h"
#include "tests/viewer/control/viewer_host.h"
#include "viewer/site/viewer_dispids.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>

using namespace std::chrono_literals;
using viewertest::folder_address;
using viewertest::make_pyramid;
using viewertest::wide;
namespace ui = platform::ui;
namespace gdi = platform::gdi;

namespace {

// A viewer with a 1200 x 800 pyramid loaded from a folder in a 320 x 240 window (view area
// 300 x 240), its clock in the test's hands.
class LoadedViewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        pyramid.emplace(make_pyramid(dir.path(), krbtest::PyramidStore::Folder, 1200, 800));
        host.viewer.SetClock([this] { return now; });
    }
    void load(double scale = 0.0)
    {
        if (scale != 0.0) host.viewer.put_ScaleFactor(scale);
        ASSERT_TRUE(host.load(wide(folder_address(*pyramid))));
        ASSERT_TRUE(host.run_until_complete());
    }
    CViewGeometry& geometry() { return host.viewer.renderer().GetGeometry(); }
    ImagePoint centre() { return geometry().GetCentre(); }
    double magnification() { return geometry().GetMagnification(); }
    std::u16string execute(std::u16string const& command)
    {
        std::u16string reply;
        EXPECT_EQ(host.viewer.Execute(command.c_str(), reply), kahr::S_OK);
        return reply;
    }
    void vscroll(std::int32_t position)
    {
        host.viewer.zoom_bar().SetPosition(position);
        ui::send_message(host.window, ui::WM_VSCROLL, 0, 0);
    }
    void wheel(int delta)
    {
        ui::send_message(host.window, ui::WM_MOUSEWHEEL, ui::WPARAM(std::uint32_t(delta) << 16),
            ui::make_lparam(100, 100));
    }
    bool run_until_as_done(std::size_t count = 1)
    {
        return host.run_until([&] { return host.viewer.count(ka_event_dispid::AsDone) >= count; }, 10s);
    }
    // MoveTo(`window_point`): one timed move of 0.4 s to its image point, which the view
    // reaches once the clock has passed it.
    void move_to_and_land(gdi::Point window_point)
    {
        ImagePoint const target = geometry().WindowToImage(window_point);
        std::size_t const done = host.viewer.count(ka_event_dispid::AsDone);
        ASSERT_TRUE(host.viewer.MoveTo(window_point));
        auto const& commands = host.viewer.scroller().Commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_DOUBLE_EQ(commands[0].x, target.x);
        EXPECT_DOUBLE_EQ(commands[0].y, target.y);
        EXPECT_EQ(commands[0].mask, CScroller::kKeepZoom);
        EXPECT_DOUBLE_EQ(host.viewer.scroller().SegmentDuration(), 0.4);
        now += 1.0;
        ASSERT_TRUE(run_until_as_done(done + 1));
        EXPECT_NEAR(centre().x, target.x, 1.0);
        EXPECT_NEAR(centre().y, target.y, 1.0);
    }

    krbtest::TempDir dir;
    std::optional<krbtest::BuiltPyramid> pyramid;
    double now { 0.0 };
    ViewerHost host { 320, 240 };
};

} // namespace

TEST_F(LoadedViewer, ZoomBarIsSetUpFromTheLevels)
{
    load();
    auto& bar = host.viewer.zoom_bar();
    auto const& g = geometry();
    double const top = 40 * std::log2(g.GetMaxMagnification());
    EXPECT_EQ(bar.GetRangeMin(), std::int32_t(40 * std::log2(g.GetMinMagnification()) + 0.5));
    EXPECT_EQ(bar.GetRangeMax(), std::int32_t(top + 0.5));
    std::vector<std::int32_t> ticks;
    for (std::int32_t t = 0; t < top; t += 40)
        ticks.push_back(t);
    EXPECT_EQ(bar.GetTicks(), ticks);
    EXPECT_EQ(bar.GetMark(), 40 * std::int32_t(std::log2(g.GetUnit())));
    EXPECT_EQ(bar.GetUpperLimit(), 40 * std::int32_t(g.GetZoomCapLevel()));
    EXPECT_EQ(bar.GetPosition(), std::int32_t(40 * std::log2(g.GetMagnification()) + 0.5));
}

TEST_F(LoadedViewer, BarPositionsZoomFortyPositionsADoubling)
{
    load();
    auto& bar = host.viewer.zoom_bar();
    KaRect before {};
    host.viewer.GetViewRect(&before);
    for (std::int32_t p : { bar.GetUpperLimit(), bar.GetMark(), bar.GetMark() - 40, bar.GetRangeMin() }) {
        std::size_t const zooms = host.viewer.count(8, ka_event_id::ZoomChanged);
        vscroll(p);
        ASSERT_EQ(bar.GetPosition(), p);
        // The zoom is 2^(p / 40), snapped so that a tile is a whole number of window pixels.
        EXPECT_NEAR(std::log2(magnification()), p / 40.0, 0.02) << p;
        ASSERT_EQ(host.viewer.count(8, ka_event_id::ZoomChanged), zooms + 1) << p;
        EXPECT_EQ(std::get<double>(host.viewer.events.back().p1), geometry().GetScale());
        KaRect after {};
        host.viewer.GetViewRect(&after);
        EXPECT_NE(after.right - after.left, before.right - before.left) << p;
        before = after;
    }
    // The same position again changes nothing and fires nothing.
    std::size_t const zooms = host.viewer.count(8, ka_event_id::ZoomChanged);
    vscroll(bar.GetRangeMin());
    EXPECT_EQ(host.viewer.count(8, ka_event_id::ZoomChanged), zooms);
}

TEST_F(LoadedViewer, WheelNotchesAreFourPositionsAndHalfNotchesAddUp)
{
    load();
    std::int32_t const p = host.viewer.zoom_bar().GetMark();
    auto zoom_at = [&](std::int32_t position) {
        vscroll(position);
        return magnification();
    };
    double const m_less = zoom_at(p - 4), m_more = zoom_at(p + 8);
    double const m0 = zoom_at(p);

    wheel(120); // away from the user: zooms out
    EXPECT_EQ(magnification(), m_less);
    EXPECT_NEAR(host.viewer.zoom_bar().GetPosition(), p - 4, 1);

    zoom_at(p);
    wheel(60);
    EXPECT_EQ(magnification(), m0);
    wheel(60);
    EXPECT_EQ(magnification(), m_less);

    zoom_at(p);
    wheel(-240);
    EXPECT_EQ(magnification(), m_more);

    // A half notch one way and then the other cancel out; so does a turn that reverses.
    zoom_at(p);
    wheel(60);
    wheel(-60);
    wheel(60);
    EXPECT_EQ(magnification(), m0);
}

TEST_F(LoadedViewer, ClicksOnTheZoomBar)
{
    host.viewer.put_ZoomBarStyle("/pb-visible=true");
    load();
    auto& bar = host.viewer.zoom_bar();
    ui::run_until_idle();
    // The button "pb" fires Event 9.
    auto const& pb = *bar.GetButtons()[1];
    gdi::Point const middle { (pb.rect.left + pb.rect.right) / 2, (pb.rect.top + pb.rect.bottom) / 2 };
    ASSERT_TRUE(ui::inject_mouse(bar.window(), ui::WM_LBUTTONDOWN, middle));
    ui::inject_mouse(bar.window(), ui::WM_LBUTTONUP, middle);
    ui::run_until_idle();
    EXPECT_EQ(host.viewer.count(8, ka_event_id::ZoomBarButton), 1u);

    // A click on the shaft far from the thumb jumps there and zooms.
    auto const shaft = bar.GetShaftRect();
    auto const thumb = bar.GetThumbRect();
    std::int32_t const y
        = thumb.top - shaft.top > shaft.bottom - thumb.bottom ? shaft.top + 6 : shaft.bottom - 6;
    std::int32_t const expected = bar.YToPosition(y);
    KaRect before {};
    host.viewer.GetViewRect(&before);
    ASSERT_TRUE(ui::inject_mouse(bar.window(), ui::WM_LBUTTONDOWN, { 10, y }));
    ui::inject_mouse(bar.window(), ui::WM_LBUTTONUP, { 10, y });
    ui::run_until_idle();
    EXPECT_EQ(bar.GetPosition(), expected);
    EXPECT_NEAR(std::log2(magnification()), expected / 40.0, 0.02);
    KaRect after {};
    host.viewer.GetViewRect(&after);
    EXPECT_NE(after.right - after.left, before.right - before.left);
}

TEST_F(LoadedViewer, ScriptedMoveTakesItsTimeOnTheClock)
{
    load(1.0);
    ImagePoint const start = centre();
    ASSERT_EQ(execute(u"scroller clear;scroller to " + wide(std::to_string(int(start.x))) + u","
                  + wide(std::to_string(int(start.y) + 200)) + u",*,1;scroller play"),
        u";;");
    ASSERT_TRUE(host.viewer.scroller().IsPlaying());
    // 200 image pixels at 1600 pixels a second.
    EXPECT_DOUBLE_EQ(host.viewer.scroller().SegmentDuration(), 0.125);
    EXPECT_TRUE(host.viewer.motion().IsMoving());
    EXPECT_TRUE(host.viewer.timer('D').is_running());

    now = 0.0625;
    // Timer D's next step finds half the time gone (however late a loaded machine runs it).
    EXPECT_TRUE(host.run_until([&] { return std::fabs(centre().y - (int(start.y) + 100)) <= 2.0; }, 10s));
    ui::run_for(60ms);
    EXPECT_NEAR(centre().y, int(start.y) + 100, 2.0);
    EXPECT_EQ(host.viewer.count(ka_event_dispid::AsDone), 0u);

    now = 0.2;
    ASSERT_TRUE(run_until_as_done());
    EXPECT_NEAR(centre().y, int(start.y) + 200, 1.0);
    EXPECT_NEAR(centre().x, int(start.x), 1.0);
    EXPECT_FALSE(host.viewer.motion().IsMoving());
    EXPECT_FALSE(host.viewer.scroller().IsPlaying());
    ui::run_for(60ms);
    EXPECT_EQ(host.viewer.count(ka_event_dispid::AsDone), 1u);

    // With the option "time" t is the duration itself; a zoom-only move lasts a second per
    // doubling times t.
    execute(u"scroller clear;scroller to *,*,*,1;scroller play time");
    EXPECT_DOUBLE_EQ(host.viewer.scroller().SegmentDuration(), 1.0);
    execute(u"scroller stop");
    double const z = 256 * std::log2(magnification());
    double target = 0;
    ASSERT_TRUE(host.viewer.ToZoomUnits(0.5, target));
    execute(u"scroller clear;scroller to *,*,0.5,1;scroller play");
    EXPECT_NEAR(host.viewer.scroller().SegmentDuration(), std::fabs(target - z) / 256.0, 1e-9);
    now = 10.0;
    // Each play fires its own AsDone: the one "stop" ended, and the one that ran its script.
    ASSERT_TRUE(run_until_as_done(3));
    ui::run_for(60ms);
    EXPECT_EQ(host.viewer.count(ka_event_dispid::AsDone), 3u);
    EXPECT_EQ(host.viewer.play_end(), pexo::PlayEnd::Done);
    EXPECT_NEAR(geometry().GetScale(), 0.5, 0.02);
}

// Every end of a play fires AsDone, once, with how it ended told before: a second play started
// in the middle of one, another image, the window destroyed during a plain, looping or
// blocking play (also from a handler inside the blocking run).
TEST_F(LoadedViewer, EveryEndOfAPlayFiresOneAsDone)
{
    enum class End { SecondPlay, OtherImage, Destroy, DestroyFromHandler, OtherImageFromHandler };
    struct Case {
        char const* name;
        char const* play; // the option of "scroller play"
        End end;
        std::vector<pexo::PlayEnd> ends; // play_end() at each AsDone, in order
    };
    using pexo::PlayEnd;
    std::vector<Case> const cases {
        { "a second play in the middle of a plain one", "", End::SecondPlay,
            { PlayEnd::Stopped, PlayEnd::Done } },
        { "a second play in the middle of a looping one", "loop", End::SecondPlay,
            { PlayEnd::Stopped, PlayEnd::Done } },
        { "another image during a plain play", "", End::OtherImage, { PlayEnd::Stopped } },
        { "another image during a looping play", "loop", End::OtherImage, { PlayEnd::Stopped } },
        { "the window destroyed during a plain play", "", End::Destroy, { PlayEnd::Stopped } },
        { "the window destroyed during a looping play", "loop", End::Destroy, { PlayEnd::Stopped } },
        { "the window destroyed by a handler in a blocking play", "strong", End::DestroyFromHandler,
            { PlayEnd::Stopped } },
        { "another image loaded by a handler in a blocking play", "strong", End::OtherImageFromHandler,
            { PlayEnd::Stopped } },
    };
    krbtest::TempDir other_dir;
    auto const other = make_pyramid(other_dir.path(), krbtest::PyramidStore::Folder, 600, 400, "other");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerHost local { 320, 240 };
        double clock = 0.0;
        local.viewer.SetClock([&] { return clock += 0.005; });
        std::vector<PlayEnd> ends;
        bool acted = false;
        local.viewer.on_event = [&](ViewerEvent const& e) {
            if (e.dispid == ka_event_dispid::AsDone) ends.push_back(local.viewer.play_end());
            // The blocking run's first step moves the view: its handler acts there.
            if (e.dispid != ka_event_dispid::ViewChange || acted || !local.viewer.scroller().IsPlaying())
                return;
            if (c.end == End::DestroyFromHandler) {
                acted = true;
                ui::destroy_window(local.window);
            } else if (c.end == End::OtherImageFromHandler) {
                acted = true;
                local.load(wide(folder_address(other)));
            }
        };
        ASSERT_TRUE(local.load(wide(folder_address(*pyramid))));
        ASSERT_TRUE(local.run_until_complete());
        ImagePoint const start = local.viewer.renderer().GetGeometry().GetCentre();
        std::u16string const to = u"scroller to " + wide(std::to_string(int(start.x) + 300)) + u","
            + wide(std::to_string(int(start.y))) + u",*,100";
        std::u16string reply;
        ASSERT_EQ(local.viewer.Execute(
                      (u"scroller clear;" + to + u";scroller play " + wide(c.play)).c_str(), reply),
            kahr::S_OK);
        switch (c.end) {
        case End::SecondPlay:
            ASSERT_TRUE(local.viewer.scroller().IsPlaying());
            local.run_until([] { return false; }, 60ms);
            ASSERT_EQ(local.viewer.Execute(
                          u"scroller clear;scroller to *,*,*,1;scroller wait 0.1;scroller play", reply),
                kahr::S_OK);
            clock += 100.0;
            break;
        case End::OtherImage:
            local.run_until([] { return false; }, 60ms);
            ASSERT_TRUE(local.load(wide(folder_address(other))));
            break;
        case End::Destroy:
            local.run_until([] { return false; }, 60ms);
            ui::destroy_window(local.window);
            break;
        case End::DestroyFromHandler:
        case End::OtherImageFromHandler:
            break;
        }
        local.run_until(
            [&] { return ends.size() >= c.ends.size() && !local.viewer.scroller().IsPlaying(); }, 10s);
        ui::run_for(100ms);
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(local.viewer.count(ka_event_dispid::AsDone), c.ends.size());
        EXPECT_FALSE(local.viewer.scroller().IsPlaying());
        EXPECT_FALSE(local.viewer.motion().IsMoving());
    }
}

TEST_F(LoadedViewer, ClearWhilePlayingStopsTheScript)
{
    load(1.0);
    ImagePoint const start = centre();
    execute(u"scroller to 100,100,*,1;scroller wait 5;scroller play loop");
    ASSERT_TRUE(host.viewer.scroller().IsPlaying());
    EXPECT_EQ(execute(u"scroller clear"), u"");
    EXPECT_FALSE(host.viewer.scroller().IsPlaying());
    ASSERT_TRUE(run_until_as_done());
    EXPECT_EQ(centre(), start);
    // The control's own move runs at once after that.
    EXPECT_TRUE(host.viewer.MoveTo({ 10, 20 }));
    EXPECT_TRUE(host.viewer.scroller().IsPlaying());
}

TEST_F(LoadedViewer, StrongModeRunsItsStepsBlocking)
{
    load(1.0);
    now = 0.0;
    // A clock that moves on at every look, so that the 25 ms between steps pass.
    host.viewer.SetClock([this] { return now += 0.005; });
    ImagePoint const start = centre();
    double const tx = int(start.x) + 150, ty = int(start.y) - 60;
    std::size_t const views = host.viewer.count(ka_event_dispid::ViewChange);
    execute(u"scroller to " + wide(std::to_string(int(tx))) + u"," + wide(std::to_string(int(ty)))
        + u",*,0.4;scroller play strong");
    ASSERT_TRUE(run_until_as_done());
    // t = 0.4 without a zoom change: 0.4 x 75 = 30 steps, each moving the view.
    EXPECT_EQ(host.viewer.count(ka_event_dispid::ViewChange) - views, 30u);
    EXPECT_NEAR(centre().x, tx, 1.0);
    EXPECT_NEAR(centre().y, ty, 1.0);
    EXPECT_EQ(host.viewer.count(ka_event_dispid::AsDone), 1u);
    EXPECT_EQ(ui::get_capture(), ui::Hwnd::null);
    EXPECT_FALSE(host.viewer.motion().IsMoving());
    EXPECT_TRUE(host.viewer.timer('C').is_running());

    // Escape held down ends the run after its first step.
    ui::set_key_state(ui::VK_ESCAPE, ui::KeyState::Down);
    std::size_t const views2 = host.viewer.count(ka_event_dispid::ViewChange);
    execute(u"scroller clear;scroller to " + wide(std::to_string(int(start.x))) + u","
        + wide(std::to_string(int(start.y))) + u",*,0.4;scroller play strong");
    bool const done = run_until_as_done(2);
    ui::set_key_state(ui::VK_ESCAPE, ui::KeyState::Up);
    ASSERT_TRUE(done);
    EXPECT_EQ(host.viewer.count(ka_event_dispid::ViewChange) - views2, 1u);
    EXPECT_FALSE(host.viewer.scroller().IsPlaying());
}

// Between its steps the blocking run sleeps rather than spinning: it looks at the clock a few
// times for each step, not thousands.
TEST_F(LoadedViewer, StrongModeSleepsBetweenItsSteps)
{
    load(1.0);
    std::size_t looks = 0;
    host.viewer.SetClock([&] {
        ++looks;
        return clock_seconds();
    });
    ImagePoint const start = centre();
    std::size_t const views = host.viewer.count(ka_event_dispid::ViewChange);
    // t = 0.14 without a zoom change: 10 steps, 25 ms apart.
    execute(u"scroller to " + wide(std::to_string(int(start.x) + 100)) + u","
        + wide(std::to_string(int(start.y))) + u",*,0.14;scroller play strong");
    ASSERT_TRUE(run_until_as_done());
    std::size_t const steps = host.viewer.count(ka_event_dispid::ViewChange) - views;
    EXPECT_EQ(steps, 10u);
    EXPECT_LE(looks, steps * 12) << looks << " looks at the clock for " << steps << " steps";
}

// A blocking run holds the thread a minute at most; one cut short there has not finished its
// script: it says so, and still fires AsDone (a host waits for it), once, with how it ended
// already told.
TEST_F(LoadedViewer, StrongModeHoldsTheThreadAMinuteAtMost)
{
    std::vector<pexo::PlayEnd> ends_at_as_done;
    host.viewer.on_event = [&](ViewerEvent const& e) {
        if (e.dispid == ka_event_dispid::AsDone) ends_at_as_done.push_back(host.viewer.play_end());
    };
    load(1.0);
    // Ten seconds pass at every look at the clock.
    host.viewer.SetClock([this] { return now += 10.0; });
    ImagePoint const start = centre();
    std::size_t const views = host.viewer.count(ka_event_dispid::ViewChange);
    std::size_t const done = host.viewer.count(ka_event_dispid::AsDone);
    // 1000 s of steps (75000): the run ends after a minute.
    execute(u"scroller to " + wide(std::to_string(int(start.x) + 100)) + u","
        + wide(std::to_string(int(start.y))) + u",*,1000;scroller play strong");
    EXPECT_EQ(host.viewer.play_end(), pexo::PlayEnd::None);
    ASSERT_TRUE(host.run_until([&] { return host.viewer.play_end() != pexo::PlayEnd::None; }, 10s));
    EXPECT_EQ(host.viewer.play_end(), pexo::PlayEnd::CutAtLimit);
    EXPECT_EQ(host.viewer.count(ka_event_dispid::AsDone), done + 1);
    EXPECT_EQ(ends_at_as_done, std::vector<pexo::PlayEnd> { pexo::PlayEnd::CutAtLimit });
    EXPECT_LE(host.viewer.count(ka_event_dispid::ViewChange) - views, 7u);
    EXPECT_FALSE(host.viewer.scroller().IsPlaying());
    EXPECT_FALSE(host.viewer.motion().IsMoving());
    EXPECT_EQ(ui::get_capture(), ui::Hwnd::null);
}

// The host's deadline ends a blocking run as it stops waiting for a plain play: the run ends
// then, cut short, with the thread, the capture and the repaint timer given back, and AsDone
// fired once, with how it ended already told.
TEST_F(LoadedViewer, StrongModeEndsAtTheHostsDeadline)
{
    std::vector<pexo::PlayEnd> ends_at_as_done;
    host.viewer.on_event = [&](ViewerEvent const& e) {
        if (e.dispid == ka_event_dispid::AsDone) ends_at_as_done.push_back(host.viewer.play_end());
    };
    load(1.0);
    host.viewer.SetClock([] { return clock_seconds(); });
    ImagePoint const start = centre();
    std::size_t const done = host.viewer.count(ka_event_dispid::AsDone);
    host.viewer.SetPlayDeadline(platform::base::tick_count64() + 200);
    execute(u"scroller to " + wide(std::to_string(int(start.x) + 100)) + u","
        + wide(std::to_string(int(start.y))) + u",*,1000;scroller play strong");
    ASSERT_TRUE(host.run_until([&] { return host.viewer.play_end() != pexo::PlayEnd::None; }, 30s));
    EXPECT_EQ(host.viewer.play_end(), pexo::PlayEnd::CutAtDeadline);
    EXPECT_EQ(host.viewer.count(ka_event_dispid::AsDone), done + 1);
    EXPECT_EQ(ends_at_as_done, std::vector<pexo::PlayEnd> { pexo::PlayEnd::CutAtDeadline });
    EXPECT_FALSE(host.viewer.scroller().IsPlaying());
    EXPECT_FALSE(host.viewer.motion().IsMoving());
    EXPECT_EQ(ui::get_capture(), ui::Hwnd::null);
    EXPECT_TRUE(host.viewer.timer('C').is_running());

    // A script that ends before the deadline is done, as without one.
    host.viewer.SetPlayDeadline(platform::base::tick_count64() + 600000);
    execute(u"scroller clear;scroller to " + wide(std::to_string(int(start.x))) + u","
        + wide(std::to_string(int(start.y))) + u",*,0.1;scroller play strong");
    ASSERT_TRUE(run_until_as_done(done + 2));
    EXPECT_EQ(host.viewer.play_end(), pexo::PlayEnd::Done);
}

TEST_F(LoadedViewer, MoveToGlidesToTheWindowPoint)
{
    load(1.0);
    move_to_and_land({ 40, 50 });
}

TEST(ViewerElements, LogoAndMessageWhenNoImageIsShown)
{
    krbtest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "nothing");
    ViewerHost host(420, 300);
    host.viewer.put_BackStyle("/background-color=#203040 /logo-color=#F0E010");
    ASSERT_TRUE(host.load(wide((dir.path() / "nothing").string())));
    ASSERT_TRUE(host.run_until([&] { return host.viewer.count(8, ka_event_id::HeaderNotFound) > 0; }));
    ui::invalidate_rect(host.window, std::nullopt, ui::Erase::No);
    ui::update_window(host.window);
    auto surface = ui::get_window_surface(host.window);
    ASSERT_TRUE(surface && surface->surface);
    auto pixel
        = [&](int x, int y) { return surface->surface->pixel(surface->origin.x + x, surface->origin.y + y); };

    // The logo, recoloured, centred in the view area (400 x 300); the message lies over its
    // lower part.
    CnImg const* logo = host.viewer.logo().Recoloured();
    ASSERT_NE(logo, nullptr);
    ASSERT_EQ(logo->width(), 285);
    ASSERT_EQ(logo->height(), 110);
    int const left = (400 - 285 + 1) / 2, top = (300 - 110 + 1) / 2;
    int wrong = 0, ink = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 285; ++x) {
            gdi::COLORREF const expected = gdi::get_pixel(*logo->dc(), x, y);
            if (pixel(left + x, top + y) != expected) ++wrong;
            if (expected == gdi::rgb(0xF0, 0xE0, 0x10)) ++ink;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(ink, 2000);
    // Outside it, the background.
    EXPECT_EQ(pixel(left - 2, top + 50), gdi::rgb(0x20, 0x30, 0x40));
    // The message's lines below the centre: text pixels in rows around 150 + 60.
    int text_pixels = 0;
    for (int y = 150 + 60 - 30; y < 150 + 60 + 30 && y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            if (pixel(x, y) != gdi::rgb(0x20, 0x30, 0x40) && (y < top || y >= top + 110)) ++text_pixels;
    EXPECT_GT(text_pixels, 50);
}

TEST(ViewerElements, ProgressBarAtTheBottomRightWhileTilesAreMissing)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), krbtest::PyramidStore::Folder, 600, 400);
    krbtest::PyramidServer server(p);
    server.stall(p.served_path(p.tile_path(p.finest(), 4, 3)));
    ViewerHost host(320, 240);
    host.viewer.put_ScaleFactor(1.0);
    host.viewer.put_ProgressStyle("/background-color=#FF0000 /progress-color=#0000FF /alpha=255");
    ASSERT_TRUE(host.load(wide(server.url(p.options.name + "/"))));
    ASSERT_TRUE(
        host.run_until([&] { return host.viewer.progress().IsVisible() && server.stalled_now() > 0; }));
    ui::run_for(250ms);
    ui::update_window(host.window);
    auto surface = ui::get_window_surface(host.window);
    ASSERT_TRUE(surface && surface->surface);
    auto pixel
        = [&](int x, int y) { return surface->surface->pixel(surface->origin.x + x, surface->origin.y + y); };
    // Right and bottom 3 pixels inside the view area (300 x 240): the bar spans x 177..296,
    // y 225..236.
    gdi::Rect bar;
    host.viewer.progress().GetBarRect(bar, { 0, 0, 300, 240 });
    EXPECT_EQ(bar, (gdi::Rect { 177, 225, 297, 237 }));
    EXPECT_EQ(pixel(bar.right - 1, bar.top + 5), gdi::rgb(0, 0, 255)); // the frame
    EXPECT_EQ(pixel(bar.right - 3, bar.top + 5), gdi::rgb(255, 0, 0)); // not yet filled
    EXPECT_EQ(pixel(bar.left + 1, bar.top + 5), gdi::rgb(0, 0, 255)); // filled
    EXPECT_NE(pixel(bar.left - 1, bar.top + 5), gdi::rgb(0, 0, 255));
    EXPECT_NE(pixel(bar.right - 3, bar.bottom), gdi::rgb(255, 0, 0));

    // Translucent, the bar is repainted by the repaint timer and keeps its look: what lies
    // under it is painted afresh before it blends.
    // (Compared over a second in which the progress itself stood still: a tile still arriving
    // on a loaded machine moves the fill.)
    host.viewer.put_ProgressStyle("/alpha=100");
    auto progress = [&] { return std::pair(host.viewer.progress().done(), host.viewer.progress().total()); };
    std::vector<gdi::COLORREF> first, later;
    for (int attempt = 0; attempt < 10; ++attempt) {
        ui::invalidate_rect(host.window, std::nullopt, ui::Erase::No);
        ui::update_window(host.window);
        auto const before = progress();
        first.clear();
        for (int x = bar.left; x < bar.right; ++x)
            first.push_back(pixel(x, bar.top + 5));
        ui::run_for(1s);
        ui::update_window(host.window);
        later.clear();
        for (int x = bar.left; x < bar.right; ++x)
            later.push_back(pixel(x, bar.top + 5));
        if (progress() == before) break;
    }
    EXPECT_EQ(later, first);
    server.release_stalls();
}

namespace {

// Switches LC_NUMERIC to a German locale made by localedef in a temporary folder (its
// decimal separator is a comma) for the life of the object.
class CommaLocale {
public:
    CommaLocale()
    {
        std::string const command
            = "localedef -i de_DE -f UTF-8 " + (m_dir.path() / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
        m_made = std::system(command.c_str()) == 0;
        if (!m_made) return;
        char const* old = std::getenv("LOCPATH");
        if (old) m_old_path = old;
        setenv("LOCPATH", m_dir.path().c_str(), 1);
        m_active = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocale()
    {
        std::setlocale(LC_NUMERIC, "C");
        if (m_old_path)
            setenv("LOCPATH", m_old_path->c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    bool active() const { return m_made && m_active; }

private:
    krbtest::TempDir m_dir;
    bool m_made { false };
    bool m_active { false };
    std::optional<std::string> m_old_path;
};

} // namespace

TEST_F(LoadedViewer, BuiltCommandsKeepTheirPointInACommaLocale)
{
    load(1.0);
    CommaLocale locale;
    ASSERT_TRUE(locale.active()) << "localedef could not make de_DE.UTF-8";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");
    EXPECT_EQ(c_number::point(1.5, -2.25), "1.500000,-2.250000");

    move_to_and_land({ 250, 200 });

    // The image points of mouse events as well.
    EXPECT_EQ(execute(u"sys set mouseevent on"), u"");
    ImagePoint const p = geometry().WindowToImage(gdi::Point { 10, 20 });
    ui::send_message(host.window, ui::WM_MOUSEMOVE, 0, ui::make_lparam(10, 20));
    ASSERT_GE(host.viewer.count(8, ka_event_id::MouseAction), 1u);
    auto const& e = host.viewer.events.back();
    ASSERT_EQ(e.id, ka_event_id::MouseAction);
    std::string const expected = c_number::point(p.x, p.y);
    EXPECT_EQ(std::get<std::u16string>(e.p2), std::u16string(expected.begin(), expected.end()));
    EXPECT_EQ(std::count(expected.begin(), expected.end(), ','), 1);

    // And the points the markup script answers.
    EXPECT_EQ(execute(u"uf polygon; id c; points 1.5 2 10 2 10 9.25; end"), u"");
    EXPECT_EQ(execute(u"uf get c points"), u"1.500000,2.000000 10.000000,2.000000 10.000000,9.250000 ");
}

TEST(ViewerElements, ConnectingLineWalksItsLitDotWhileTheHeaderLoads)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), krbtest::PyramidStore::Folder, 600, 400);
    krbtest::PyramidServer server(p);
    server.stall_all();
    ViewerHost host(320, 240);
    host.viewer.put_BackStyle("/background-color=#000000");
    host.viewer.put_TextStyle("/text-color=#FF0000 /dot-color=#00FF00");
    ASSERT_TRUE(host.load(wide(server.url(p.options.name + "/"))));
    std::set<int> lit;
    ASSERT_TRUE(host.run_until(
        [&] {
            if (host.viewer.status_text().IsVisible()) lit.insert(host.viewer.status_text().dot_index());
            return lit.size() == 4;
        },
        5s));
    // Drawn straight into the window: the text and the lit dot in the text colour, the other
    // dots in the dot colour, on a line 45 pixels below the middle of the view area.
    auto surface = ui::get_window_surface(host.window);
    ASSERT_TRUE(surface && surface->surface);
    int red = 0, green = 0, elsewhere = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 300; ++x) {
            gdi::COLORREF const c = surface->surface->pixel(surface->origin.x + x, surface->origin.y + y);
            bool const on_line = y >= 120 + 45 - 12 && y <= 120 + 45 + 12;
            if (c == gdi::rgb(255, 0, 0)) ++(on_line ? red : elsewhere);
            if (c == gdi::rgb(0, 255, 0)) ++(on_line ? green : elsewhere);
        }
    EXPECT_GT(red, 50);
    EXPECT_GT(green, 20);
    EXPECT_EQ(elsewhere, 0);
    server.release_stalls();
}
