// The viewer's mouse and keys over a loaded image: scroll modes, the modal drag loop in both
// styles and the ways it ends, keys, cursors and the mouse events. Input is played into the
// window from its own message loop, so that it reaches the drag loop while that loop runs.
#include "platform/registry/settings_store.h"
#include "platform/ui/input.h"
#include "platform/ui/input_playback.h"
#include "tests/platform/ui/test_window.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/control/viewer_host.h"
#include "viewer/common/user_settings.h"
#include "viewer/site/viewer_dispids.h"

#include <gtest/gtest.h>

namespace ui = platform::ui;
using namespace std::chrono_literals;
using ui::InputStep;

namespace {

std::u16string wide(std::string const& text)
{
    return CnString(text.c_str()).to_wide();
}

// Large enough that a 320 x 240 view at scale 1 moves freely around its centre.
krbtest::BuiltPyramid const& pyramid()
{
    static krbtest::TempDir dir;
    static krbtest::BuiltPyramid p = [] {
        krbtest::PyramidOptions options;
        options.tile_size = 64;
        return krbtest::build_pyramid(krbtest::gradient_picture(1200, 900), dir.path(), options);
    }();
    return p;
}

// A viewer at scale 1 on the middle of the image, loaded and complete, with a clock of the
// test's own (seconds) that moves only when the test says.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<ViewerHost>(320, 240);
        host->viewer.SetClock([this] { return clock_s; });
        ASSERT_EQ(host->viewer.put_ScaleFactor(1.0), kahr::S_OK);
        ASSERT_TRUE(host->load(wide(pyramid().folder.string())));
        ASSERT_TRUE(host->run_until_complete());
        host->viewer.events.clear();
    }
    void TearDown() override { host.reset(); }

    ImagePoint centre()
    {
        KaViewInfo info;
        EXPECT_EQ(host->viewer.GetViewInfo(&info), kahr::S_OK);
        return { info.center.x, info.center.y };
    }
    // Plays `steps` and runs the loop until they are done and the view is at rest again. A
    // quit that comes back out of the loop is taken and its code answered.
    std::optional<int> play(std::vector<InputStep> steps)
    {
        std::optional<int> quit_code;
        auto playback = ui::InputPlayback::start(host->window, std::move(steps));
        EXPECT_TRUE(playback);
        if (!playback) return quit_code;
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (!playback->is_done() && std::chrono::steady_clock::now() < deadline) {
            host->run_until([&] { return playback->is_done(); }, 10s);
            ui::Message quit;
            if (ui::peek_message(quit, ui::Hwnd::null, ui::WM_QUIT, ui::WM_QUIT, ui::PM_REMOVE))
                quit_code = int(quit.wparam);
        }
        EXPECT_TRUE(playback->is_done());
        host->run_until([] { return false; }, 50ms);
        EXPECT_FALSE(host->viewer.motion().IsMoving());
        return quit_code;
    }
    bool send(ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam)
    {
        ui::LRESULT result = 0;
        return host->viewer.ProcessWindowMessage(host->window, message, wparam, lparam, result);
    }
    bool send(ui::UINT message, ui::WPARAM wparam, ui::Point p)
    {
        return send(message, wparam, ui::lparam_from_point(p));
    }
    std::vector<std::u16string> mouse_actions() const
    {
        std::vector<std::u16string> actions;
        for (auto const& e : host->viewer.events)
            if (e.dispid == ka_event_dispid::Event && e.id == ka_event_id::MouseAction)
                actions.push_back(std::get<std::u16string>(e.p1));
        return actions;
    }
    void mouse_events_on()
    {
        std::u16string reply;
        ASSERT_EQ(host->viewer.Execute(u"sys set mouseevent on", reply), kahr::S_OK);
    }

    double clock_s { 1000.0 };
    std::unique_ptr<ViewerHost> host;
};

TEST_F(InputTest, LeftButtonWithoutModeOrOverlayIsUnhandledAndOnlyDownFires)
{
    mouse_events_on();
    host->viewer.events.clear();
    ImagePoint const before = centre();
    EXPECT_FALSE(send(ui::WM_LBUTTONDOWN, ui::MK_LBUTTON, { 100, 100 }));
    EXPECT_EQ(mouse_actions(), std::vector<std::u16string> { u"down" });
    EXPECT_FALSE(send(ui::WM_LBUTTONUP, 0, { 100, 100 }));
    EXPECT_EQ(mouse_actions(), (std::vector<std::u16string> { u"down", u"up" }));
    EXPECT_EQ(centre(), before);
}

TEST_F(InputTest, MouseEventsCarryTheImagePointInTheCLocale)
{
    mouse_events_on();
    host->viewer.events.clear();
    // The zoom bar takes 20 pixels on the right: window (150, 120) is the view's centre, image
    // (600, 450).
    send(ui::WM_MOUSEMOVE, 0, { 150, 120 });
    send(ui::WM_MOUSEMOVE, 0, { 151, 118 });
    ASSERT_EQ(host->viewer.events.size(), 2u);
    EXPECT_EQ(std::get<std::u16string>(host->viewer.events[0].p1), u"move");
    EXPECT_EQ(std::get<std::u16string>(host->viewer.events[0].p2), u"600.000000,450.000000");
    EXPECT_EQ(std::get<std::u16string>(host->viewer.events[1].p2), u"601.000000,448.000000");
    std::u16string reply;
    host->viewer.Execute(u"sys set mouseevent off", reply);
    send(ui::WM_MOUSEMOVE, 0, { 160, 120 });
    EXPECT_EQ(host->viewer.events.size(), 2u);
}

TEST_F(InputTest, RightButtonModesTable)
{
    struct Case {
        std::int16_t mode;
        bool down_handled;
        bool dblclk_handled;
    };
    // 1 and 3 drag (the button is not down here: the loop ends at once) and centre; 2 animates.
    for (auto c : { Case { 0, false, false }, Case { 1, true, true }, Case { 2, true, true },
             Case { 3, true, true } }) {
        ASSERT_EQ(host->viewer.put_RBtnScrollMode(c.mode), kahr::S_OK);
        EXPECT_EQ(send(ui::WM_RBUTTONDOWN, 0, { 100, 100 }), c.down_handled) << c.mode;
        EXPECT_EQ(send(ui::WM_RBUTTONDBLCLK, 0, { 100, 100 }), c.dblclk_handled) << c.mode;
        std::u16string reply;
        host->viewer.Execute(u"scroller stop", reply);
    }
}

TEST_F(InputTest, DoubleClickCentresInTheDragModes)
{
    ASSERT_EQ(host->viewer.put_LBtnScrollMode(1), kahr::S_OK);
    ImagePoint const before = centre();
    EXPECT_TRUE(send(ui::WM_LBUTTONDBLCLK, 0, { 200, 150 }));
    ImagePoint const after = centre();
    // The view area's centre is (150, 120): the zoom bar takes 20 pixels on the right.
    EXPECT_EQ(after.x - before.x, 50.0);
    EXPECT_EQ(after.y - before.y, 30.0);
}

TEST_F(InputTest, AVelocityPressWithoutMovementScrollsNothing)
{
    ASSERT_EQ(host->viewer.put_LBtnScrollMode(1), kahr::S_OK);
    ImagePoint const before = centre();
    play({
        InputStep::mouse(ui::WM_LBUTTONDOWN, { 100, 100 }),
        InputStep::run([this] { clock_s += 0.2; }),
        InputStep::pause(50ms),
        InputStep::run([this] { clock_s += 0.3; }),
        InputStep::pause(50ms),
        InputStep::mouse(ui::WM_LBUTTONUP, { 100, 100 }),
    });
    EXPECT_EQ(centre(), before);
    EXPECT_EQ(host->viewer.count(ka_event_dispid::ViewChange), 0u);
}

// The velocity drag scrolls the pointer's offset from the press point times the time passed
// (ms) times ScrollSens times 0.01; a pass counts at most 500 ms.
TEST_F(InputTest, VelocityDragFollowsTimeOffsetAndScrollSens)
{
    struct Case {
        std::optional<std::uint32_t> stored; // ScrollSens in thousandths
        double advance_s;
        double want_dx, want_dy; // offset (+30, -20)
    };
    Case const cases[] = {
        { std::nullopt, 0.1, 30, -20 }, // 100 ms x 1.0 x 0.01 = 1
        { 2000, 0.1, 60, -40 }, { 500, 0.2, 30, -20 }, { std::nullopt, 2.0, 150, -100 }, // clamped to 500 ms
    };
    for (auto const& c : cases) {
        auto key = platform::registry::Key::create(platform::registry::Hive::CurrentUser, kViewerSettingsKey);
        ASSERT_TRUE(key);
        if (c.stored)
            key->set_dword(kScrollSensValue, *c.stored);
        else
            key->delete_value(kScrollSensValue);
        SetUp();
        SCOPED_TRACE(c.stored ? *c.stored : 0);
        ASSERT_EQ(host->viewer.put_LBtnScrollMode(1), kahr::S_OK);
        ImagePoint const before = centre();
        play({
            InputStep::mouse(ui::WM_LBUTTONDOWN, { 100, 100 }),
            InputStep::mouse(ui::WM_MOUSEMOVE, { 130, 80 }),
            InputStep::run([this, &c] { clock_s += c.advance_s; }),
            InputStep::pause(50ms),
            InputStep::mouse(ui::WM_LBUTTONUP, { 130, 80 }),
        });
        ImagePoint const after = centre();
        EXPECT_EQ(after.x - before.x, c.want_dx);
        EXPECT_EQ(after.y - before.y, c.want_dy);
        EXPECT_GE(host->viewer.count(ka_event_dispid::ViewChange), 1u);
        key->delete_value(kScrollSensValue);
    }
}

TEST_F(InputTest, GrabDragMovesTheImageWithThePointer)
{
    ASSERT_EQ(host->viewer.put_LBtnScrollMode(3), kahr::S_OK);
    ImagePoint const before = centre();
    ui::Hcursor during = ui::Hcursor::null;
    bool repaint_during = true;
    play({
        InputStep::mouse(ui::WM_LBUTTONDOWN, { 100, 100 }),
        InputStep::mouse(ui::WM_MOUSEMOVE, { 120, 105 }),
        InputStep::mouse(ui::WM_MOUSEMOVE, { 140, 115 }),
        InputStep::mouse(ui::WM_MOUSEMOVE, { 150, 120 }),
        InputStep::run([&] {
            during = host->viewer.current_cursor();
            repaint_during = host->viewer.timer('C').is_running();
        }),
        InputStep::mouse(ui::WM_LBUTTONUP, { 150, 120 }),
    });
    ImagePoint const after = centre();
    EXPECT_EQ(after.x - before.x, -50.0);
    EXPECT_EQ(after.y - before.y, -20.0);
    // The grabbing hand while it moved; the old cursor back afterwards.
    auto const info = ui::get_cursor_info(during);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, 217);
    EXPECT_EQ(host->viewer.current_cursor(), ui::Hcursor::null);
    EXPECT_EQ(ui::get_capture(), ui::Hwnd::null);
    // The repaint timer rests while the view moves and runs again after.
    EXPECT_FALSE(repaint_during);
    EXPECT_TRUE(host->viewer.timer('C').is_running());
}

// The last moves and the release queued together, as a slow machine hands them over: the
// grabbed image still ends where the pointer let go.
TEST_F(InputTest, AGrabDragWhoseMovesAndReleaseComeTogetherEndsAtTheRelease)
{
    ASSERT_EQ(host->viewer.put_LBtnScrollMode(3), kahr::S_OK);
    ImagePoint const before = centre();
    play({
        InputStep::mouse(ui::WM_LBUTTONDOWN, { 100, 100 }),
        InputStep::run([this] {
            ui::inject_mouse(host->window, ui::WM_MOUSEMOVE, { 130, 110 });
            ui::inject_mouse(host->window, ui::WM_MOUSEMOVE, { 160, 125 });
            ui::inject_mouse(host->window, ui::WM_LBUTTONUP, { 160, 125 });
        }),
    });
    ImagePoint const after = centre();
    EXPECT_EQ(after.x - before.x, -60.0);
    EXPECT_EQ(after.y - before.y, -25.0);
    EXPECT_EQ(ui::get_capture(), ui::Hwnd::null);
}

// Every way out of the drag loop besides the release: the loop ends, the view comes to rest
// and the capture is given back.
TEST_F(InputTest, TheDragLoopEndsWithoutItsRelease)
{
    krbtest::TestWindow other;
    ASSERT_TRUE(other.create({ 400, 0, 500, 100 }));
    struct Case {
        char const* name;
        std::function<void()> action;
        bool quits;
    };
    Case const cases[] = {
        { "capture taken", [&] { ui::set_capture(other.hwnd()); }, false },
        { "capture released", [] { ui::release_capture(); }, false },
        { "cancel mode", [this] { ui::post_message(host->window, ui::WM_CANCELMODE, 0, 0); }, false },
        { "button no longer down", [] { ui::set_key_state(ui::VK_LBUTTON, ui::KeyState::Up); }, false },
        { "quit", [] { ui::post_quit_message(7); }, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::int16_t mode : { 1, 3 }) {
            ASSERT_EQ(host->viewer.put_LBtnScrollMode(mode), kahr::S_OK);
            bool moving_inside = false;
            bool still_moving = true;
            auto const quit = play({
                InputStep::mouse(ui::WM_LBUTTONDOWN, { 100, 100 }),
                InputStep::run([&] { moving_inside = host->viewer.motion().IsMoving(); }),
                InputStep::run(c.action),
                InputStep::pause(50ms),
                InputStep::run([&] { still_moving = host->viewer.motion().IsMoving(); }),
            });
            EXPECT_TRUE(moving_inside);
            EXPECT_FALSE(still_moving);
            if (ui::get_capture() == other.hwnd()) ui::release_capture();
            EXPECT_NE(ui::get_capture(), host->window);
            // A quit seen by the loop is the outer loop's: it comes back out.
            EXPECT_EQ(quit, c.quits ? std::optional<int>(7) : std::nullopt);
            ui::set_key_state(ui::VK_LBUTTON, ui::KeyState::Up);
        }
    }
}

TEST_F(InputTest, KeysFireEventsAndEscapeWithoutOverlaysOnlyThat)
{
    ui::set_focus(host->window);
    play({
        InputStep::key_event(ui::WM_KEYDOWN, ui::VK_ESCAPE),
        InputStep::key_event(ui::WM_KEYUP, ui::VK_ESCAPE),
        InputStep::key_event(ui::WM_KEYDOWN, 'A'),
    });
    std::vector<std::pair<std::int32_t, std::int32_t>> fired;
    for (auto const& e : host->viewer.events)
        if (e.dispid == ka_event_dispid::Event) fired.emplace_back(e.id, std::get<std::int32_t>(e.p1));
    EXPECT_EQ(
        fired, (std::vector<std::pair<std::int32_t, std::int32_t>> { { 0, 27 }, { 1, 27 }, { 0, 'A' } }));
}

TEST_F(InputTest, SetCursorAnswersForItsOwnWindowOnlyWithACursorSet)
{
    krbtest::TestWindow other;
    ASSERT_TRUE(other.create({ 400, 0, 500, 100 }));
    auto const set_cursor = [&](ui::Hwnd over) {
        return send(ui::WM_SETCURSOR, ui::to_wparam(over), ui::make_lparam(ui::HTCLIENT, ui::WM_MOUSEMOVE));
    };
    EXPECT_FALSE(set_cursor(host->window));
    ui::Hcursor const hand = host->viewer.SetCursorById(216);
    ui::set_cursor(ui::Hcursor::null);
    EXPECT_FALSE(set_cursor(other.hwnd()));
    EXPECT_TRUE(set_cursor(host->window));
    EXPECT_EQ(ui::get_cursor(), hand);
}

} // namespace
