// The viewer control in a host: the child object's hot spots over a loaded image, and the zoom
// bar's information-page button with and without the host's web browser. (The settings store
// and the control's registration come from the environment of this program's control tests.)
#include "platform/com/control_container.h"
#include "platform/registry/settings_store.h"
#include "platform/shell/shell_open.h"
#include "platform/ui/input.h"
#include "platform/ui/input_playback.h"
#include "platform/ui/message_queue.h"
#include "tests/platform/ui/test_window.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "viewer/common/user_settings.h"
#include "viewer/control/ka_viewer.h"
#include "viewer/markup/polygon_shape.h"
#include "viewer/site/viewer_dispids.h"

#include <gtest/gtest.h>

using namespace platform::com;
namespace ui = platform::ui;
using namespace std::chrono_literals;
using ui::InputStep;

namespace {

// One event heard from the control through the sink: its dispatch id, and for the generic event
// its id and text argument. Other events keep eid at -1 and empty text, so hot_spot_events never
// picks them up.
struct Heard {
    DISPID id;
    std::int32_t eid { -1 };
    std::u16string text;
};

// Each test gets a 400 x 300 host window holding the viewer control at 320 x 240, with every sink
// call recorded in heard. site and viewer both point into that one control, so both must be
// dropped before the container closes it.
class HostedViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_host.create({ 0, 0, 400, 300 }));
        HRESULT hr = E_FAIL;
        c = ControlContainer::create(
            u"pexoViewer.KaViewer.1", { m_host.hwnd(), { 0, 0, 320, 240 }, 100 }, &hr);
        ASSERT_EQ(hr, S_OK);
        c->sink_events(pexo::DIID_IKaViewerEvents, [this](EventCall const& call) {
            Heard h { call.id, -1, {} };
            // Only the generic event with four arguments carries an id and text. The id comes from
            // the second argument, and the text only when the third points to a string variant;
            // other shapes are recorded with their dispid alone.
            if (call.id == ka_event_dispid::Event && call.args.size() == 4) {
                h.eid = call.args[1].lVal;
                VARIANT const* p1 = call.args[2].pvarVal;
                if (p1 && p1->vt == VT_BSTR) h.text = std::u16string(string_view(p1->bstrVal));
            }
            heard.push_back(h);
            return S_OK;
        });
        site = c->query<IViewerSite>();
        ASSERT_TRUE(site);
        viewer = dynamic_cast<CKaViewer*>(site.get());
        ASSERT_TRUE(viewer);
    }
    void TearDown() override
    {
        // The shell hook and the information-page value outlive a test, in process and registry
        // state. Both are reset here so the next test sees the default page and no hook.
        platform::shell::set_shell_hook({});
        if (auto key
            = platform::registry::Key::create(platform::registry::Hive::CurrentUser, kViewerSettingsKey))
            key->delete_value(kInfoPageValue);
    }

    void load()
    {
        // Static, so the 1200 x 900 pyramid with 64-pixel tiles is built once for all tests in the
        // program, and its folder lasts until exit.
        static krbtest::TempDir dir;
        static krbtest::BuiltPyramid const p = [] {
            krbtest::PyramidOptions options;
            options.tile_size = 64;
            return krbtest::build_pyramid(krbtest::gradient_picture(1200, 900), dir.path(), options);
        }();
        ASSERT_EQ(c->put_property(ka_dispid::ScaleFactor, Variant::r8(1.0)), S_OK);
        ASSERT_EQ(c->put_property(ka_dispid::ImageURL, Variant::text_utf8(p.folder.string())), S_OK);
        ASSERT_EQ(c->call_method(ka_dispid::UpdateImage), S_OK);
        // An idle report before ImageLoaded does not count. The loop waits for LoadersIdle after
        // the load event, so the loaders have gone idle with the new image in place.
        ASSERT_TRUE(ui::run_until(
            [&] {
                bool loaded = false;
                for (auto const& h : heard) {
                    if (h.id == ka_event_dispid::ImageLoaded) loaded = true;
                    if (loaded && h.eid == ka_event_id::LoadersIdle) return true;
                }
                return false;
            },
            20s));
        // Cleared so each test sees only the events its own input causes.
        heard.clear();
    }
    // A square hot spot of image pixels around (x, y).
    void add_hot_spot(char16_t const* id, double x, double y, double half)
    {
        Ptr<ILayerList> list;
        // Hot spots go into the list at index 0. The code asserts the control hands it out even
        // before an image is loaded, as NothingHoversBeforeAnImage relies on.
        ASSERT_TRUE(site->HitTest(0, list.put()));
        auto shape = CPolygonShape::create();
        shape->SetId(CnWString(id));
        // Corners go round the square. With half 20 around (600, 450) they span image 580..620 by
        // 430..470, which is window 130..170 by 100..140 at scale 1.
        ImagePoint const points[] = { { x - half, y - half }, { x + half, y - half }, { x + half, y + half },
            { x - half, y + half } };
        ASSERT_TRUE(shape->SetPoints(points));
        shape->SetFlags(CMarkupShape::kVisible, 0);
        ASSERT_TRUE(list->Add(shape.get()));
    }
    void play(std::vector<InputStep> steps)
    {
        auto playback = ui::InputPlayback::start(c->window(), std::move(steps));
        ASSERT_TRUE(playback);
        ASSERT_TRUE(ui::run_until([&] { return playback->is_done(); }, 10s));
        // The extra 50 ms lets messages posted by the last step be handled before the test checks
        // state.
        ui::run_for(50ms);
    }
    std::vector<std::pair<std::int32_t, std::u16string>> hot_spot_events() const
    {
        std::vector<std::pair<std::int32_t, std::u16string>> out;
        for (auto const& h : heard)
            if (h.eid == ka_event_id::HotSpotClick || h.eid == ka_event_id::HotSpotDoubleClick)
                out.emplace_back(h.eid, h.text);
        return out;
    }
    int cursor_id() const
    {
        auto info = ui::get_cursor_info(viewer->current_cursor());
        // Zero when the viewer has set no cursor, which the tests read as nothing hovered.
        return info ? info->id : 0;
    }

    krbtest::TestWindow m_host;
    std::unique_ptr<ControlContainer> c;
    Ptr<IViewerSite> site;
    // Raw pointer from a dynamic_cast of site. It must not be used once the control is closed,
    // which is why ClosedInTheMiddleOfADrag nulls it first.
    CKaViewer* viewer { nullptr };
    std::vector<Heard> heard;
};

// The view area is 300 x 240 (the zoom bar takes 20 pixels): window (150, 120) shows image
// (600, 450) at scale 1.
TEST_F(HostedViewerTest, HotSpotsHoverClickAndDoubleClick)
{
    ASSERT_TRUE(viewer->child_object());
    load();
    add_hot_spot(u"harbour", 600, 450, 20); // window (130..170, 100..140)
    add_hot_spot(u"lighthouse", 650, 450, 20); // window (180..220, 100..140)
    // Window (10, 10) lies outside both squares, so no hover cursor is set.
    play({ InputStep::mouse(ui::WM_MOUSEMOVE, { 10, 10 }) });
    EXPECT_EQ(cursor_id(), 0);
    play({ InputStep::mouse(ui::WM_MOUSEMOVE, { 150, 120 }) });
    EXPECT_EQ(cursor_id(), 213);
    // Trace: the press and release at harbour give one event, and the double click with its
    // release gives a second. The next two presses start and end on different items or on nothing,
    // so they give none. The last press and release on lighthouse give the third.
    play({
        InputStep::mouse(ui::WM_LBUTTONDOWN, { 150, 120 }),
        InputStep::mouse(ui::WM_LBUTTONUP, { 152, 121 }),
        InputStep::mouse(ui::WM_LBUTTONDBLCLK, { 152, 121 }),
        InputStep::mouse(ui::WM_LBUTTONUP, { 152, 121 }),
        // Pressed on one item, released on another: no click.
        InputStep::mouse(ui::WM_LBUTTONDOWN, { 150, 120 }),
        InputStep::mouse(ui::WM_MOUSEMOVE, { 200, 120 }),
        InputStep::mouse(ui::WM_LBUTTONUP, { 200, 120 }),
        // Pressed over nothing, released on an item: no click.
        InputStep::mouse(ui::WM_MOUSEMOVE, { 10, 10 }),
        InputStep::mouse(ui::WM_LBUTTONDOWN, { 10, 10 }),
        InputStep::mouse(ui::WM_MOUSEMOVE, { 200, 120 }),
        InputStep::mouse(ui::WM_LBUTTONUP, { 200, 120 }),
        InputStep::mouse(ui::WM_LBUTTONDOWN, { 200, 120 }),
        InputStep::mouse(ui::WM_LBUTTONUP, { 200, 120 }),
    });
    using E = std::pair<std::int32_t, std::u16string>;
    EXPECT_EQ(
        hot_spot_events(), (std::vector<E> { { 5, u"harbour" }, { 6, u"harbour" }, { 5, u"lighthouse" } }));
    play({ InputStep::mouse(ui::WM_MOUSEMOVE, { 10, 200 }) });
    EXPECT_EQ(cursor_id(), 0);
}

TEST_F(HostedViewerTest, ADragThatEndsOverAHotSpotIsNoClick)
{
    double clock_s = 100.0;
    // The test's own clock starts at 100 s and moves only in the run step below, so the velocity
    // scroll is exactly one pass of 100 ms.
    viewer->SetClock([&] { return clock_s; });
    load();
    ASSERT_EQ(c->put_property(ka_dispid::LBtnScrollMode, Variant::i2(1)), S_OK);
    // Where the view runs to: under the pointer once the drag has scrolled (50, 60).
    add_hot_spot(u"harbour", 650, 510, 20);
    // Pressed at (100, 60) and held at (150, 120) makes an offset of (50, 60). 100 ms at the
    // default sensitivity scrolls the offset once (100 x 1.0 x 0.01 = 1), moving the centre from
    // (600, 450) to (650, 510). That point then sits under the pointer at the view's centre.
    play({
        InputStep::mouse(ui::WM_MOUSEMOVE, { 100, 60 }),
        InputStep::mouse(ui::WM_LBUTTONDOWN, { 100, 60 }),
        InputStep::mouse(ui::WM_MOUSEMOVE, { 150, 120 }),
        InputStep::run([&] { clock_s += 0.1; }),
        InputStep::pause(50ms),
        InputStep::mouse(ui::WM_LBUTTONUP, { 150, 120 }),
    });
    KaViewInfo info;
    ASSERT_EQ(viewer->GetViewInfo(&info), S_OK);
    EXPECT_EQ(info.center.x, 650.0);
    EXPECT_EQ(info.center.y, 510.0);
    // The hot spot came under the pointer, but the press was not on it.
    EXPECT_EQ(cursor_id(), 213);
    EXPECT_TRUE(hot_spot_events().empty());
}

// The rubber band comes before the child object: while it is on, the hot spots get no press.
TEST_F(HostedViewerTest, TheRubberBandSeesTheMouseBeforeTheHotSpots)
{
    load();
    add_hot_spot(u"harbour", 600, 450, 20);
    ASSERT_EQ(c->put_property(ka_dispid::RmMode, Variant::boolean(true)), S_OK);
    play({
        InputStep::mouse(ui::WM_MOUSEMOVE, { 150, 120 }),
        InputStep::mouse(ui::WM_LBUTTONDOWN, { 150, 120 }),
        InputStep::mouse(ui::WM_LBUTTONUP, { 150, 120 }),
    });
    EXPECT_TRUE(hot_spot_events().empty());
    // With the rubber band off, the same press and release reach the child object and give one
    // hot-spot event.
    ASSERT_EQ(c->put_property(ka_dispid::RmMode, Variant::boolean(false)), S_OK);
    play({
        InputStep::mouse(ui::WM_MOUSEMOVE, { 151, 120 }),
        InputStep::mouse(ui::WM_LBUTTONDOWN, { 151, 120 }),
        InputStep::mouse(ui::WM_LBUTTONUP, { 151, 120 }),
    });
    EXPECT_EQ(hot_spot_events().size(), 1u);
}

// The host lets the control go in the middle of a drag: the loop ends with the window, and the
// control lives until it has.
TEST_F(HostedViewerTest, ClosedInTheMiddleOfADrag)
{
    load();
    for (std::int16_t mode : { 1, 3 }) {
        // The first pass uses the control from SetUp. After the close and reset below, the second
        // pass builds a new control and loads again.
        if (!c) SetUp(), load();
        ASSERT_EQ(c->put_property(ka_dispid::LBtnScrollMode, Variant::i2(mode)), S_OK);
        ui::Hwnd const window = c->window();
        auto playback = ui::InputPlayback::start(window,
            { InputStep::mouse(ui::WM_LBUTTONDOWN, { 100, 100 }),
                InputStep::mouse(ui::WM_MOUSEMOVE, { 120, 110 }), InputStep::run([this] {
                    // site and viewer are dropped before close so nothing points into the released
                    // control. The move that follows goes to a window that no longer exists.
                    site.reset();
                    viewer = nullptr;
                    c->close();
                }),
                InputStep::mouse(ui::WM_MOUSEMOVE, { 130, 110 }) });
        ASSERT_TRUE(playback);
        EXPECT_TRUE(ui::run_until([&] { return playback->is_done(); }, 10s));
        EXPECT_FALSE(ui::is_window(window));
        EXPECT_NE(ui::get_capture(), window);
        // Playback leaves the simulated left button down, so it is put back up before the next
        // pass or test.
        ui::set_key_state(ui::VK_LBUTTON, ui::KeyState::Up);
        c.reset();
    }
}

TEST_F(HostedViewerTest, NothingHoversBeforeAnImage)
{
    // The square covers image -990..1010 on both axes, so any mapped point would be on it. With no
    // image loaded there is still no hover cursor and no event.
    add_hot_spot(u"harbour", 10, 10, 1000);
    play({
        InputStep::mouse(ui::WM_MOUSEMOVE, { 150, 120 }),
        InputStep::mouse(ui::WM_LBUTTONDOWN, { 150, 120 }),
        InputStep::mouse(ui::WM_LBUTTONUP, { 150, 120 }),
    });
    EXPECT_EQ(cursor_id(), 0);
    EXPECT_TRUE(hot_spot_events().empty());
}

TEST_F(HostedViewerTest, InformationPageGoesToTheHostsBrowser)
{
    std::vector<std::pair<std::u16string, std::u16string>> navigated;
    // The container's browser callback takes the navigation, so the shell hook, which would return
    // 42, must never run.
    c->set_web_browser([&](std::u16string_view url, std::u16string_view target) {
        navigated.emplace_back(url, target);
        return S_OK;
    });
    int shell_calls = 0;
    platform::shell::set_shell_hook([&](platform::shell::ShellRequest const&) {
        ++shell_calls;
        return 42;
    });
    // Sent, not posted, so the request has been made by the time send_message returns and the
    // checks run.
    ui::send_message(c->window(), ui::WM_COMMAND, 100, 0);
    ASSERT_EQ(navigated.size(), 1u);
    EXPECT_EQ(navigated[0].first, CnString(kDefaultInformationPage).to_wide());
    EXPECT_EQ(navigated[0].second, u"_BLANK");
    EXPECT_EQ(shell_calls, 0);
}

TEST_F(HostedViewerTest, InformationPageWithoutABrowserGoesToTheShell)
{
    auto key = platform::registry::Key::create(platform::registry::Hive::CurrentUser, kViewerSettingsKey);
    ASSERT_TRUE(key);
    std::vector<platform::shell::ShellRequest> requests;
    platform::shell::set_shell_hook([&](platform::shell::ShellRequest const& r) {
        requests.push_back(r);
        return 42;
    });
    ui::send_message(c->window(), ui::WM_COMMAND, 100, 0);
    // The value is written between the two commands, so the second request shows it is read at
    // each command rather than once.
    key->set_string(kInfoPageValue, "https://info.example/viewer");
    ui::send_message(c->window(), ui::WM_COMMAND, 100, 0);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].verb, "open");
    EXPECT_EQ(requests[0].file, kDefaultInformationPage);
    // The request is owned by the control's window and asks for a normal show.
    EXPECT_EQ(requests[0].owner, c->window());
    EXPECT_EQ(requests[0].show, platform::shell::SW_SHOWNORMAL);
    EXPECT_EQ(requests[1].file, "https://info.example/viewer");
}

} // namespace
