// The viewer control's host services as the objects over its view reach them: QueryInterface
// from the control, then every service through the interface alone.
#include "platform/com/event_sink.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "tests/platform/ui/test_window.h"
#include "viewer/control/ka_viewer.h"
#include "viewer/site/viewer_dispids.h"

#include <gtest/gtest.h>

using namespace platform::com;
namespace ui = platform::ui;

namespace {

// An overlay-like object: it holds the site it was given, as overlays do.
class FakeOverlay final : public Object<IOverlay> {
public:
    // Filled by Attach and read by the test through the overlay, so every later service call goes
    // through the site as an overlay would hold it.
    Ptr<IViewerSite> site;
    bool Attach(IViewerSite* s) override
    {
        // Replaces whatever site was held before; Attach(nullptr) at the end of the test empties
        // it again.
        site.reset(s);
        return true;
    }
    void Enable() override { }
    void Disable() override { }
    void Reset() override { }
    bool GetCurrentShape(ILayerChild** shape) override { return false; }
    std::uint32_t GetFlags() override { return 0; }
    void SetStyle(std::string const&) override { }
    std::string GetStyle() override { return {}; }
    void SetRect(double, double, double, double) override { }
};

// Gives each test a viewer that is active in a window and has an event sink advised, so services
// can be checked against the window and the events heard.
class ViewerSiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_parent.create({ 0, 0, 400, 300 }));
        ASSERT_EQ(make_object(m_viewer), S_OK);
        ui::Rect rect { 0, 0, 320, 240 };
        // In-place activation inside the 400 x 300 parent, at 320 x 240, creates the control's
        // window that capture and redraw are later checked against.
        ASSERT_EQ(m_viewer->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, m_parent.hwnd(), &rect, 1), S_OK);
        Ptr<IConnectionPointContainer> points
            = Ptr<pexo::IKaViewer>(m_viewer.get()).query<IConnectionPointContainer>();
        ASSERT_TRUE(points);
        Ptr<IConnectionPoint> point;
        ASSERT_EQ(points->FindConnectionPoint(pexo::DIID_IKaViewerEvents, point.put()), S_OK);
        // Only Event calls with exactly four arguments are recorded: the second argument's long
        // value goes to heard, and the type of the VARIANT the third points to goes to p1_types
        // (VT_EMPTY when that pointer is null).
        auto sink = EventSink::create(pexo::DIID_IKaViewerEvents, [this](EventCall const& call) {
            if (call.id == ka_event_dispid::Event && call.args.size() == 4) {
                heard.push_back(call.args[1].lVal);
                VARIANT const* p1 = call.args[2].pvarVal;
                p1_types.push_back(p1 ? VARTYPE(p1->vt) : VARTYPE(VT_EMPTY));
            }
            return S_OK;
        });
        ASSERT_EQ(point->Advise(sink.get(), &m_cookie), S_OK);
    }
    void TearDown() override
    {
        // m_viewer is empty when SetUp failed before make_object, so Close is skipped then.
        if (m_viewer) m_viewer->Close(0);
    }

    krbtest::TestWindow m_parent;
    Ptr<CKaViewer> m_viewer;
    std::uint32_t m_cookie { 0 };
    std::vector<std::int32_t> heard;
    std::vector<VARTYPE> p1_types;
};

TEST_F(ViewerSiteTest, AnOverlayReachesEveryServiceThroughTheSite)
{
    Ptr<pexo::IKaViewer> control(m_viewer.get());
    Ptr<IViewerSite> site = control.query<IViewerSite>();
    ASSERT_TRUE(site);
    // The site is the control itself.
    EXPECT_TRUE(same_object(site.get(), control.get()));

    auto overlay = make_object<FakeOverlay>();
    ASSERT_TRUE(overlay->Attach(site.get()));
    IViewerSite& s = *overlay->site;

    EXPECT_EQ(s.GetGeometry(), &m_viewer->renderer().GetGeometry());
    // Indices 0 and 1 must hand back the renderer's own layer lists; index 2 and a null
    // out-pointer must both answer false.
    for (int index : { 0, 1 }) {
        Ptr<ILayerList> list;
        ASSERT_TRUE(s.HitTest(index, list.put())) << index;
        EXPECT_EQ(list.get(), static_cast<ILayerList*>(m_viewer->renderer().GetLayerList(index).get()));
    }
    Ptr<ILayerList> none;
    EXPECT_FALSE(s.HitTest(2, none.put()));
    EXPECT_FALSE(none);
    EXPECT_FALSE(s.HitTest(0, nullptr));

    // Capture is counted: after two true calls, one false still leaves the control's window
    // holding the mouse, and only the second false releases it.
    s.CaptureMouse(true);
    s.CaptureMouse(true);
    EXPECT_EQ(ui::get_capture(), m_viewer->CKaViewerCore::window());
    s.CaptureMouse(false);
    EXPECT_EQ(ui::get_capture(), m_viewer->CKaViewerCore::window());
    s.CaptureMouse(false);
    EXPECT_EQ(ui::get_capture(), ui::Hwnd::null);

    // A known id gives a cursor, which then becomes the control's current cursor; id 0 gives none.
    EXPECT_NE(s.SetCursorById(216), ui::Hcursor::null);
    EXPECT_EQ(m_viewer->current_cursor(), s.SetCursorById(216));
    EXPECT_EQ(s.SetCursorById(0), ui::Hcursor::null);

    // The sink records the ids 77 and 78 and the first parameter's type: VT_I4 for the int32 and
    // VT_BSTR for the string.
    EXPECT_EQ(s.FireEvent(77, std::int32_t(5), {}), S_OK);
    EXPECT_EQ(s.FireEvent(78, std::u16string(u"text"), 2.5), S_OK);
    ASSERT_EQ(heard, (std::vector<std::int32_t> { 77, 78 }));
    EXPECT_EQ(p1_types, (std::vector<VARTYPE> { VT_I4, VT_BSTR }));

    // Without a rectangle object the rectangle comes back as given.
    KaRect r { 1, 2, 3, 4 };
    EXPECT_EQ(s.OnRubberChanging(1, r), S_OK);
    EXPECT_EQ(r.left, 1.0);
    EXPECT_EQ(r.bottom, 4.0);
    // No image yet: the view rectangle waits.
    EXPECT_EQ(s.SetViewRect(KaRect { 0, 0, 10, 10 }), kahr::E_PENDING);

    // Redraw of a rectangle turned inside out invalidates nothing.
    ui::validate_rect(m_viewer->CKaViewerCore::window(), std::nullopt);
    // Right 5 lies left of left 10, so the update region stays empty; the next rectangle, 20..30,
    // is expected back widened by 10 on every side, 10..40.
    s.Redraw({ 10, 10, 5, 20 }, false);
    EXPECT_TRUE(ui::get_update_region(m_viewer->CKaViewerCore::window()).is_empty());
    s.Redraw({ 20, 20, 30, 30 }, false);
    EXPECT_EQ(ui::get_update_rect(m_viewer->CKaViewerCore::window()), (ui::Rect { 10, 10, 40, 40 }));

    // Drops the overlay's hold on the site before TearDown closes the viewer.
    overlay->Attach(nullptr);
}

} // namespace
