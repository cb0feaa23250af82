// The rubber band and the navigator rectangle inside viewer controls: the host's members
// (RmMode, RmGetRect, RmRect, RmSetRect, RmClear, RmStyle, NaSetParent, NaStyle), the events
// they raise, and a navigator viewer following and steering a second viewer of the same host.
#include "platform/com/event_sink.h"
#include "platform/ui/message_queue.h"
#include "tests/platform/ui/test_window.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "viewer/control/ka_viewer.h"
#include "viewer/site/viewer_dispids.h"

#include <gtest/gtest.h>

using namespace platform::com;
using namespace std::chrono_literals;
namespace ui = platform::ui;

namespace {

struct Heard {
    DISPID id;
    // Zero for every other event.
    std::int32_t value; // RubberStateChange's state, RubberChanging's edge
    IUnknown* object; // RubberChanging's rectangle object (not held)
};

// One viewer control, in place in the host window at `rect`, with its events recorded.
class Viewer {
public:
    // Creates the control, activates it in place in parent at rect, and advises a sink on the
    // viewer events. The sink records every event. For RubberChanging it also passes the rectangle
    // object to on_changing while the event is still running, so a handler can change the
    // rectangle before the viewer goes on.
    Viewer(ui::Hwnd parent, ui::Rect rect)
    {
        EXPECT_EQ(make_object(control), S_OK);
        EXPECT_EQ(control->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, parent, &rect, 1), S_OK);
        auto points = Ptr<pexo::IKaViewer>(control.get()).query<IConnectionPointContainer>();
        Ptr<IConnectionPoint> point;
        EXPECT_EQ(points->FindConnectionPoint(pexo::DIID_IKaViewerEvents, point.put()), S_OK);
        auto sink = EventSink::create(pexo::DIID_IKaViewerEvents, [this](EventCall const& call) {
            Heard h { call.id, 0, nullptr };
            if (call.id == ka_event_dispid::RubberStateChange) h.value = call.args[0].lVal;
            if (call.id == ka_event_dispid::RubberChanging) {
                h.value = call.args[0].lVal;
                h.object = call.args[1].pdispVal;
                if (on_changing) on_changing(call.args[1].pdispVal);
            }
            heard.push_back(h);
            return S_OK;
        });
        EXPECT_EQ(point->Advise(sink.get(), &m_cookie), S_OK);
    }
    ~Viewer()
    {
        // Closing releases the control's overlays and the window it was given.
        if (control) control->Close(0);
    }

    // Sets the folder as the image and asks for an update. It then waits up to 20 seconds until
    // GetViewInfo succeeds, which is taken as the image being loaded. It returns false if either
    // call fails or the wait runs out.
    bool load(std::string const& folder)
    {
        auto url = CnString(folder.c_str()).to_wide();
        if (control->CKaViewerCore::put_ImageURL(url.c_str()) != S_OK) return false;
        if (control->CKaViewerCore::UpdateImage() != S_OK) return false;
        return ui::run_until(
            [&] {
                KaViewInfo info;
                return control->CKaViewerCore::GetViewInfo(&info) == S_OK;
            },
            20s);
    }

    pexo::IKaViewer* dispatch() const { return control.get(); }
    std::vector<std::int32_t> values(DISPID id) const
    {
        std::vector<std::int32_t> out;
        for (auto const& h : heard)
            if (h.id == id) out.push_back(h.value);
        return out;
    }
    KaViewInfo info() const
    {
        KaViewInfo i;
        EXPECT_EQ(control->CKaViewerCore::GetViewInfo(&i), S_OK);
        return i;
    }
    // Uses the current view, so points must be computed again after the view changes.
    ui::Point to_window(double x, double y) const
    {
        return control->renderer().GetGeometry().ImageToWindow(ImagePoint { x, y });
    }
    // Counts layer list 1, which holds the rubber band or navigator shape.
    std::size_t overlay_count() const { return control->renderer().GetLayerList(1)->GetCount(); }

    Ptr<CKaViewer> control;
    std::vector<Heard> heard;
    std::function<void(IDispatch*)> on_changing;

private:
    std::uint32_t m_cookie { 0 };
};

class ViewerOverlaysTest : public ::testing::Test {
protected:
    // A 700-by-300 host window, and a 600-by-400 gradient pyramid with 64-pixel raw tiles in a
    // temporary folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_host.create({ 0, 0, 700, 300 }));
        krbtest::PyramidOptions options;
        options.tile_size = 64;
        options.codec = kCodecRaw;
        m_pyramid = krbtest::build_pyramid(krbtest::gradient_picture(600, 400), m_dir.path(), options);
    }
    std::string folder() const { return m_pyramid.folder.string(); }

    krbtest::TestWindow m_host;
    krbtest::TempDir m_dir;
    krbtest::BuiltPyramid m_pyramid;
};

// Looks the property up by name and reads it. It returns dblVal without checking the variant's
// type.
double get_edge(IDispatch* rect, char16_t const* name)
{
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(dispid_of_name(rect, name, &id), S_OK);
    Variant v;
    EXPECT_EQ(invoke_by_id(rect, id, DISPATCH_PROPERTYGET, {}, &v.get()), S_OK);
    return v.get().dblVal;
}

// Presses at the first point, moves through the rest, and releases at the last. A single point is
// a click, and the press must be taken.
void drag(IOverlayInput* input, std::vector<ui::Point> const& points)
{
    ASSERT_NE(input, nullptr);
    bool taken = false;
    input->ButtonDown(0, points.front(), 0, taken);
    EXPECT_TRUE(taken);
    for (std::size_t i = 1; i < points.size(); ++i)
        input->MouseMove(points[i], 0);
    input->ButtonUp(0, points.back(), 0);
}

} // namespace

TEST_F(ViewerOverlaysTest, RubberBandMembersWithoutAndWithARubberBand)
{
    Viewer v(m_host.hwnd(), { 0, 0, 320, 240 });
    CKaViewer& c = *v.control;
    VARIANT_BOOL on = VARIANT_TRUE;
    // Before any rubber band exists, RmMode reads false.
    EXPECT_EQ(c.get_RmMode(&on), S_OK);
    EXPECT_EQ(on, VARIANT_FALSE);
    double l = 1, t = 1, r = 1, b = 1;
    VARIANT_BOOL ret = VARIANT_TRUE;
    // RmGetRect succeeds but reports, through ret, that there is no rectangle.
    EXPECT_EQ(c.RmGetRect(&l, &t, &r, &b, &ret), S_OK);
    EXPECT_EQ(ret, VARIANT_FALSE);
    // Preset to a non-null value to show that get_RmRect writes nullptr.
    IDispatch* rect = reinterpret_cast<IDispatch*>(&c);
    EXPECT_EQ(c.get_RmRect(&rect), S_FALSE);
    EXPECT_EQ(rect, nullptr);
    EXPECT_EQ(c.RmSetRect(1, 2, 3, 4), S_FALSE);
    EXPECT_EQ(c.RmClear(), S_OK);
    EXPECT_EQ(c.get_RmRect(nullptr), E_POINTER);

    // The stored style goes to the rubber band; the band's style is read back.
    std::string style;
    // The stored default style has no trailing space; the band's own write-back does.
    c.CKaViewerCore::get_RmStyle(style);
    EXPECT_EQ(style,
        "/cp-frame-color=white /cp-fill-color=black /cp-frame-size=3 /cp-frame-width=1 /cp-type=box "
        "/frame-color=red /frame-width=2");
    // The style is stored before the band exists and is handed to it when RmMode turns on.
    ASSERT_EQ(c.CKaViewerCore::put_RmStyle("/frame-color=blue"), S_OK);
    ASSERT_TRUE(v.load(folder()));
    ASSERT_EQ(c.put_RmMode(VARIANT_TRUE), S_OK);
    EXPECT_EQ(c.get_RmMode(&on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);
    EXPECT_EQ(v.overlay_count(), 1u);
    EXPECT_EQ(c.renderer().GetLayerList(0)->GetCount(), 0u);
    c.CKaViewerCore::get_RmStyle(style);
    EXPECT_EQ(style,
        "/cp-frame-color=#FFFFFF /cp-fill-color=#000000 /cp-frame-size=3 /cp-frame-width=1 /cp-type=box "
        "/frame-color=#0000FF /frame-width=2 ");

    // A fresh band has no rectangle, so RmGetRect returns S_FALSE.
    EXPECT_EQ(c.RmGetRect(&l, &t, &r, &b, &ret), S_FALSE);
    EXPECT_EQ(ret, VARIANT_FALSE);
    EXPECT_EQ(c.RmSetRect(120, 40, 20, 90), S_OK); // normalised
    EXPECT_EQ(c.RmGetRect(&l, &t, &r, &b, &ret), S_OK);
    EXPECT_EQ(ret, VARIANT_TRUE);
    EXPECT_EQ(l, 20.0);
    EXPECT_EQ(t, 40.0);
    EXPECT_EQ(r, 120.0);
    EXPECT_EQ(b, 90.0);
    // Setting the rectangle fires RubberStateChange once, with 1.
    EXPECT_EQ(v.values(ka_event_dispid::RubberStateChange), (std::vector<std::int32_t> { 1 }));

    ASSERT_EQ(c.get_RmRect(&rect), S_OK);
    ASSERT_NE(rect, nullptr);
    Ptr<IDispatch> held = Ptr<IDispatch>::adopt(rect);
    EXPECT_EQ(get_edge(held.get(), u"left"), 20.0);
    EXPECT_EQ(get_edge(held.get(), u"bottom"), 90.0);
    // A new object each time: the host's copy does not move the rubber band.
    IDispatch* second = nullptr;
    ASSERT_EQ(c.get_RmRect(&second), S_OK);
    Ptr<IDispatch> held2 = Ptr<IDispatch>::adopt(second);
    EXPECT_NE(held.get(), held2.get());

    // Clearing fires 0, and RmGetRect reports no rectangle.
    EXPECT_EQ(c.RmClear(), S_OK);
    EXPECT_EQ(c.RmGetRect(&l, &t, &r, &b, &ret), S_FALSE);
    EXPECT_EQ(v.values(ka_event_dispid::RubberStateChange), (std::vector<std::int32_t> { 1, 0 }));

    // Turning the mode off takes the shape away. The stored style keeps the band's normalised
    // form.
    ASSERT_EQ(c.put_RmMode(VARIANT_FALSE), S_OK);
    EXPECT_EQ(v.overlay_count(), 0u);
    EXPECT_EQ(c.RmSetRect(1, 2, 3, 4), S_FALSE);
    c.CKaViewerCore::get_RmStyle(style);
    EXPECT_NE(style.find("/frame-color=#0000FF"), std::string::npos);

    // Through the settings string too.
    ASSERT_EQ(c.ApplySettings("/rubber=on"), S_OK);
    EXPECT_NE(c.rubber_band(), nullptr);
    ASSERT_EQ(c.ApplySettings("/rubber=off"), S_OK);
    EXPECT_EQ(c.rubber_band(), nullptr);
}

// Shapes and frames whose window edges lie at the ends of the 32-bit range repaint the window
// without overflowing the margins around them; the picture is painted as before.
TEST_F(ViewerOverlaysTest, ShapesFarOutsideTheWindowRepaintSafely)
{
    Viewer v(m_host.hwnd(), { 0, 0, 320, 240 });
    CKaViewer& c = *v.control;
    ASSERT_TRUE(v.load(folder()));
    // Turns the rubber band on so that its frame's repaint is tried at extreme coordinates too.
    ASSERT_EQ(c.put_RmMode(VARIANT_TRUE), S_OK);
    std::u16string reply;
    for (char16_t const* script : { u"uf polygon; id b; points 1,1 5,99999999999; end",
             u"uf polygon; id c; points -99999999999,-99999999999 99999999999,5 7,7; end",
             u"uf polygon; id d; points -1e300,-1e300 1e300,1e300 3,1e300; end" }) {
        SCOPED_TRACE(std::string(script, script + std::char_traits<char16_t>::length(script)));
        EXPECT_EQ(c.CKaViewerCore::Execute(script, reply), S_OK);
        EXPECT_EQ(reply, u"");
        // Lets the repaint the script caused run before the next script.
        ui::run_until_idle();
    }
    // Edges at plus or minus 1e15 are accepted, and so is a clear afterwards.
    EXPECT_EQ(c.RmSetRect(-1e15, -1e15, 1e15, 1e15), S_OK);
    EXPECT_EQ(c.RmSetRect(10, 10, 1e15, 20), S_OK);
    EXPECT_EQ(c.RmClear(), S_OK);
    ui::run_until_idle();
    // Shape b's points read back exactly as given.
    EXPECT_EQ(c.CKaViewerCore::Execute(u"uf get b points", reply), S_OK);
    EXPECT_EQ(reply, u"1.000000,1.000000 5.000000,99999999999.000000 ");
}

TEST_F(ViewerOverlaysTest, RubberBandDragReportsToTheHostWhoMayChangeIt)
{
    Viewer v(m_host.hwnd(), { 0, 0, 320, 240 });
    CKaViewer& c = *v.control;
    ASSERT_TRUE(v.load(folder()));
    ASSERT_EQ(c.put_RmMode(VARIANT_TRUE), S_OK);
    // With only a rubber band, it is the overlay that gets the mouse.
    ASSERT_EQ(c.OverlayMouseInput(), c.RubberBandInput());

    // The host's handler pulls the left edge to image x 10.
    v.on_changing = [](IDispatch* rect) {
        DISPID id = DISPID_UNKNOWN;
        dispid_of_name(rect, u"left", &id);
        Variant const value[] = { Variant::r8(10.0) };
        invoke_by_id(rect, id, DISPATCH_PROPERTYPUT, value);
    };
    ui::Point const a = v.to_window(100, 80), b = v.to_window(200, 150);
    // Image (100,80) to (200,150), with one move in between. Each move gives a RubberChanging with
    // edge 10. The press and the first move fire 0, the second move fires nothing, and the release
    // fires 1.
    drag(c.OverlayMouseInput(), { a, { a.x + 20, a.y + 10 }, b });
    double l, t, r, bottom;
    VARIANT_BOOL ret = VARIANT_FALSE;
    ASSERT_EQ(c.RmGetRect(&l, &t, &r, &bottom, &ret), S_OK);
    EXPECT_EQ(l, 10.0);
    EXPECT_NEAR(t, 80.0, 3.0); // one window pixel holds a few image pixels
    EXPECT_NEAR(r, 200.0, 3.0);
    EXPECT_EQ(v.values(ka_event_dispid::RubberChanging), (std::vector<std::int32_t> { 10, 10 }));
    EXPECT_EQ(v.values(ka_event_dispid::RubberStateChange), (std::vector<std::int32_t> { 0, 0, 1 }));
    // One rectangle object serves every RubberChanging.
    IUnknown* first = nullptr;
    for (auto const& h : v.heard) {
        if (h.id != ka_event_dispid::RubberChanging) continue;
        if (!first) first = h.object;
        EXPECT_EQ(h.object, first);
    }
    // The drag left no mouse capture behind.
    EXPECT_EQ(c.capture_count(), 0);

    // Zooming with the bar: the host hears of the rectangle with edge 32, before ViewChange.
    v.on_changing = nullptr;
    v.heard.clear();
    // A zoom with a rectangle shown reports it with edge 32, and before the ViewChange.
    c.ZoomToBarPosition(60);
    ASSERT_GE(v.heard.size(), 2u);
    EXPECT_EQ(v.heard[0].id, ka_event_dispid::RubberChanging);
    EXPECT_EQ(v.heard[0].value, 32);
    EXPECT_EQ(v.heard[1].id, ka_event_dispid::ViewChange);
    c.RmClear();
    v.heard.clear();
    // With the rectangle cleared, the zoom fires only ViewChange.
    c.ZoomToBarPosition(20);
    EXPECT_TRUE(v.values(ka_event_dispid::RubberChanging).empty());
    EXPECT_FALSE(v.values(ka_event_dispid::ViewChange).empty());
}

TEST_F(ViewerOverlaysTest, RectangleWithoutAreaGivesNoRectangleObject)
{
    Viewer v(m_host.hwnd(), { 0, 0, 320, 240 });
    CKaViewer& c = *v.control;
    ASSERT_TRUE(v.load(folder()));
    ASSERT_EQ(c.put_RmMode(VARIANT_TRUE), S_OK);
    ui::Point const a = v.to_window(100, 80);
    // A purely horizontal drag leaves a rectangle whose top equals its bottom.
    drag(c.OverlayMouseInput(), { a, { a.x + 30, a.y } });
    double l, t, r, b;
    VARIANT_BOOL ret = VARIANT_FALSE;
    ASSERT_EQ(c.RmGetRect(&l, &t, &r, &b, &ret), S_OK);
    EXPECT_EQ(ret, VARIANT_TRUE);
    EXPECT_GT(r, l);
    EXPECT_EQ(t, b);
    IDispatch* rect = reinterpret_cast<IDispatch*>(&c);
    // Such a rectangle reads back through RmGetRect, but get_RmRect gives S_OK with a null object.
    EXPECT_EQ(c.get_RmRect(&rect), S_OK);
    EXPECT_EQ(rect, nullptr);
}

TEST_F(ViewerOverlaysTest, SysCommandSwitchesNewRectanglesOffAndOn)
{
    Viewer v(m_host.hwnd(), { 0, 0, 320, 240 });
    CKaViewer& c = *v.control;
    ASSERT_TRUE(v.load(folder()));
    std::u16string reply;
    // Without a rubber band the command has nothing to reach.
    EXPECT_EQ(c.CKaViewerCore::Execute(u"sys set rm nonew", reply), S_OK);
    ASSERT_EQ(c.put_RmMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(c.RmSetRect(100, 100, 200, 150), S_OK);
    EXPECT_EQ(c.CKaViewerCore::Execute(u"sys set rm nonew", reply), S_OK);
    bool taken = true;
    // Image (20,20) lies outside {100,100,200,150}, so with nonew the press is refused.
    c.OverlayMouseInput()->ButtonDown(0, v.to_window(20, 20), 0, taken);
    EXPECT_FALSE(taken);
    EXPECT_EQ(c.CKaViewerCore::Execute(u"sys set rm new", reply), S_OK);
    c.OverlayMouseInput()->ButtonDown(0, v.to_window(20, 20), 0, taken);
    EXPECT_TRUE(taken);
    // With new rectangles back, the click outside drops the rectangle, so RmGetRect returns
    // S_FALSE.
    c.OverlayMouseInput()->ButtonUp(0, v.to_window(20, 20), 0);
    double l, t, r, b;
    VARIANT_BOOL ret = VARIANT_TRUE;
    EXPECT_EQ(c.RmGetRect(&l, &t, &r, &b, &ret), S_FALSE);
}

TEST_F(ViewerOverlaysTest, NavigatorFollowsAndSteersAnotherViewer)
{
    Viewer nav(m_host.hwnd(), { 0, 0, 300, 240 });
    Viewer main(m_host.hwnd(), { 320, 0, 640, 240 });
    ASSERT_TRUE(nav.load(folder()));
    ASSERT_TRUE(main.load(folder()));
    KaRect zoomed { 200, 100, 300, 180 };
    // Zooms the main viewer, so its view differs from the whole image the navigator shows.
    ASSERT_EQ(main.control->CKaViewerCore::SetViewRect(&zoomed), S_OK);

    // Through IDispatch, as a script passes the other viewer.
    Variant const arg[] = { Variant::dispatch(main.dispatch()) };
    // The other viewer is passed as an IDispatch variant and the method is invoked by DISPID, as a
    // script would do it.
    ASSERT_EQ(invoke_by_id(nav.dispatch(), ka_dispid::NaSetParent, DISPATCH_METHOD, arg), S_OK);
    ASSERT_NE(nav.control->navigator(), nullptr);
    EXPECT_EQ(nav.overlay_count(), 1u);
    // The navigator itself is now the overlay that gets the mouse.
    EXPECT_EQ(nav.control->OverlayMouseInput(), static_cast<IOverlayInput*>(nav.control->navigator()));
    auto bounds = [&] { return nav.control->navigator()->shape()->GetBounds(); };
    KaViewInfo other = main.info();
    // The navigator's rectangle equals the other viewer's view rectangle in image coordinates.
    EXPECT_EQ(bounds(), (ImageRect { other.rect.left, other.rect.top, other.rect.right, other.rect.bottom }));

    // The other viewer moves: the rectangle follows.
    ASSERT_EQ(main.control->CKaViewerCore::SetViewCenter(300.0, 200.0), S_OK);
    other = main.info();
    EXPECT_EQ(bounds(), (ImageRect { other.rect.left, other.rect.top, other.rect.right, other.rect.bottom }));

    // Dragging the rectangle moves the other viewer's centre with it.
    ImageRect const before = bounds();
    double const cx = (before.left + before.right) / 2, cy = (before.top + before.bottom) / 2;
    ui::Point const grab = nav.to_window(cx, cy);
    // A drag from the rectangle's centre, 15 and 10 window pixels right and down. The other
    // viewer's centre moves more than 5 and 3 image pixels.
    drag(nav.control->OverlayMouseInput(), { grab, { grab.x + 15, grab.y + 10 } });
    KaViewInfo const moved = main.info();
    EXPECT_GT(moved.center.x, other.center.x + 5);
    EXPECT_GT(moved.center.y, other.center.y + 3);
    EXPECT_EQ(nav.control->capture_count(), 0);

    // A click beside it centres the other viewer there.
    ui::Point const beside = nav.to_window(60, 60);
    // A single-point drag is a click. The other viewer's centre lands within 40 image pixels of x
    // 60, and left of where the drag put it.
    drag(nav.control->OverlayMouseInput(), { beside });
    KaViewInfo const centred = main.info();
    EXPECT_NEAR(centred.center.x, 60.0, 40.0);
    EXPECT_LT(centred.center.x, moved.center.x);

    // Styles go to the navigator's rectangle.
    ASSERT_EQ(nav.control->CKaViewerCore::put_NaStyle("/frame-color=#00FF00"), S_OK);
    EXPECT_EQ(nav.control->navigator()->shape()->frame_color(), 0x00FF00u);

    // Something that is no viewer is refused, and uncouples.
    auto sink = EventSink::create(pexo::DIID_IKaViewerEvents, [](EventCall const&) { return S_OK; });
    // A sink has IDispatch but is no viewer. It is refused, the navigator is dropped and its shape
    // leaves the list, and the navigator style reads back with hollowbox.
    EXPECT_EQ(nav.control->NaSetParent(sink.get()), E_INVALIDARG);
    EXPECT_EQ(nav.control->navigator(), nullptr);
    EXPECT_EQ(nav.overlay_count(), 0u);
    std::string style;
    nav.control->CKaViewerCore::get_NaStyle(style);
    EXPECT_EQ(style.find("hollowbox") != std::string::npos, true);

    // Coupled again, then uncoupled by null: the other viewer's events reach it no more.
    ASSERT_EQ(nav.control->NaSetParent(main.dispatch()), S_OK);
    ASSERT_EQ(nav.control->NaSetParent(nullptr), S_OK);
    EXPECT_EQ(nav.control->navigator(), nullptr);
    EXPECT_EQ(nav.overlay_count(), 0u);
    // Moves the other viewer after uncoupling; the released navigator must not be reached.
    ASSERT_EQ(main.control->CKaViewerCore::SetViewCenter(100.0, 100.0), S_OK);
}

TEST_F(ViewerOverlaysTest, ClosingViewersDropTheirOverlays)
{
    auto nav = std::make_unique<Viewer>(m_host.hwnd(), ui::Rect { 0, 0, 300, 240 });
    auto main = std::make_unique<Viewer>(m_host.hwnd(), ui::Rect { 320, 0, 640, 240 });
    // Neither viewer has loaded an image, yet coupling and RmMode still succeed.
    ASSERT_EQ(nav->control->NaSetParent(main->dispatch()), S_OK);
    ASSERT_EQ(nav->control->put_RmMode(VARIANT_TRUE), S_OK);
    // The rubber band comes first for the mouse.
    EXPECT_EQ(nav->control->OverlayMouseInput(), nav->control->RubberBandInput());
    // The other viewer goes first; the navigator still holds it until it closes itself.
    main.reset();
    // Closing drops the rubber band and the navigator. Afterwards the members that need the site
    // return S_FALSE.
    nav->control->Close(0);
    EXPECT_EQ(nav->control->rubber_band(), nullptr);
    EXPECT_EQ(nav->control->navigator(), nullptr);
    EXPECT_EQ(nav->control->put_RmMode(VARIANT_TRUE), S_FALSE);
    // main was reset above, so this passes nullptr.
    EXPECT_EQ(nav->control->NaSetParent(main ? main->dispatch() : nullptr), S_FALSE);
}
