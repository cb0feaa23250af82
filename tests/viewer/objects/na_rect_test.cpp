// The navigator rectangle over a recording site, coupled to a stand-in viewer that answers its
// view and fires ViewChange; the sink on the viewer's events; the navigator's shape.
#include "platform/com/connection_point.h"
#include "platform/ui/cursor.h"
#include "tests/viewer/objects/fake_site.h"
#include "viewer/objects/na_rect.h"
#include "viewer/site/viewer_dispids.h"

#include <gtest/gtest.h>

using namespace platform::com;
using platform::gdi::Point;

namespace {

// The other viewer: its view rectangle and scale; moving or re-zooming it fires ViewChange.
class FakeViewer final : public Object<pexo::IKaViewerC, IConnectionPointContainer> {
public:
    static Ptr<FakeViewer> create() { return make_object<FakeViewer>(); }

    // Starts at (20, 20)-(80, 80), inside the site's view and in proportion to it, so coupling
    // moves nothing on the own side.
    KaRect view { 20, 20, 80, 80 };
    double scale { 1.0 };
    // Set to false, GetViewInfo fails with the E_PENDING code.
    bool answers { true };
    std::vector<KaPoint> centres;
    std::vector<KaRect> rects;

    HRESULT FindConnectionPoint(IID const& id, IConnectionPoint** out) override
    {
        ConnectionPoint* points[] = { &events };
        return find_connection_point(points, id, out);
    }
    // Records the rectangle, takes it as the view, doubles the scale and fires ViewChange.
    HRESULT SetViewRect(KaRect* rect) override
    {
        rects.push_back(*rect);
        view = *rect;
        scale *= 2;
        return fire_view_change();
    }
    HRESULT GetViewRect(KaRect* rect) override
    {
        *rect = view;
        return S_OK;
    }
    // Keeps the view's size and recentres it: the 60 x 60 view centred on (150, 160) becomes (120,
    // 130)-(180, 190).
    HRESULT SetViewCenter(KaPoint* point) override
    {
        centres.push_back(*point);
        double const hw = (view.right - view.left) / 2, hh = (view.bottom - view.top) / 2;
        view = { point->x - hw, point->y - hh, point->x + hw, point->y + hh };
        return fire_view_change();
    }
    HRESULT GetViewInfo(KaViewInfo* info) override
    {
        if (!answers) return 0x8000000A; // E_PENDING
        info->rect = view;
        info->center = { (view.left + view.right) / 2, (view.top + view.bottom) / 2 };
        info->scale = scale;
        return S_OK;
    }
    HRESULT GetImageInfo(KaImageInfo*) override { return S_FALSE; }

    HRESULT fire_view_change()
    {
        // ViewChange carries one argument, a null dispatch pointer.
        return events.fire(ka_event_dispid::ViewChange, { Variant::dispatch(nullptr) });
    }

    ConnectionPoint events { *this, pexo::DIID_IKaViewerEvents };

private:
    friend struct platform::com::ObjectAccess;
    FakeViewer() = default;
};

class NaRectTest : public ::testing::Test {
protected:
    // Records left by the coupling itself are cleared, so each test sees only its own calls.
    void couple()
    {
        ASSERT_TRUE(nav->Advise(site.get(), viewer->identity()));
        site->forget();
        site->view_rects.clear();
        site->moves.clear();
    }
    void TearDown() override { nav->Unadvise(); }

    void down(Point p, bool expect_taken = true)
    {
        // Starts opposite to the expectation, so the check fails unless ButtonDown writes the
        // flag.
        bool taken = !expect_taken;
        nav->ButtonDown(0, p, 0, taken);
        EXPECT_EQ(taken, expect_taken);
    }

    Ptr<FakeSite> site = FakeSite::create();
    Ptr<FakeViewer> viewer = FakeViewer::create();
    Ptr<CNaRect> nav = CNaRect::create();
};

} // namespace

TEST(NaRect, UncoupledCallsReachNothing)
{
    auto nav = CNaRect::create();
    // Unadvise without a coupling does nothing, and Advise with a null site or a null viewer
    // fails.
    nav->Unadvise();
    EXPECT_FALSE(nav->Advise(nullptr, nullptr));
    auto site = FakeSite::create();
    EXPECT_FALSE(nav->Advise(site.get(), nullptr));
    bool taken = true;
    nav->ButtonDown(0, { 10, 10 }, 0, taken);
    EXPECT_FALSE(taken);
    nav->MouseMove({ 10, 10 }, 0);
    nav->ButtonUp(0, { 10, 10 }, 0);
    EXPECT_EQ(nav->GetStyle(), "");
    EXPECT_TRUE(site->cursors.empty());
    EXPECT_EQ(site->capture_calls, 0);
    EXPECT_EQ(site->lists[1]->GetCount(), 0u);
}

TEST(NaRect, DeclinesAViewerWithoutTheViewInterface)
{
    auto nav = CNaRect::create();
    auto site = FakeSite::create();
    auto not_a_viewer = site; // a site is no viewer
    // The site has no IKaViewerC, so the coupling is refused and no shape goes into the second
    // list.
    EXPECT_FALSE(nav->Advise(site.get(), not_a_viewer->identity()));
    EXPECT_FALSE(nav->is_coupled());
    EXPECT_EQ(site->lists[1]->GetCount(), 0u);
}

TEST_F(NaRectTest, CouplingShowsTheOtherViewAtOnce)
{
    ASSERT_TRUE(nav->Advise(site.get(), viewer->identity()));
    EXPECT_TRUE(nav->is_coupled());
    EXPECT_EQ(viewer->events.connection_count(), 1u);
    // The shape goes into the second list only, with the other viewer's bounds, visible and
    // showing its handles.
    ASSERT_EQ(site->lists[1]->GetCount(), 1u);
    EXPECT_EQ(site->lists[0]->GetCount(), 0u);
    EXPECT_EQ(nav->shape()->GetBounds(), (ImageRect { 20, 20, 80, 80 }));
    EXPECT_EQ(nav->shape()->GetFlags(), CMarkupShape::kVisible | CMarkupShape::kControlPoints);
    // A rectangle filling between a sixth and a half of the own view, inside it: no own move.
    EXPECT_TRUE(site->view_rects.empty());
    EXPECT_TRUE(site->moves.empty());

    nav->Unadvise();
    EXPECT_FALSE(nav->is_coupled());
    EXPECT_EQ(viewer->events.connection_count(), 0u);
    // Unadvise takes the shape out of the list, drops the event connection and clears the cursor
    // with id 0.
    EXPECT_EQ(site->lists[1]->GetCount(), 0u);
    ASSERT_FALSE(site->cursors.empty());
    EXPECT_EQ(site->cursors.back(), 0);
}

TEST_F(NaRectTest, OwnViewZoomsOrMovesToKeepTheRectangleInProportion)
{
    // Too large: the 100-wide rectangle centred on 350 gets an own view of 600, six times its
    // width, about 50 to 650. Too small: the 10-wide one centred on 105 gets an own view of 20,
    // twice its width, 95 to 115. In proportion but not fully inside: the own view moves to the
    // rectangle's centre, (530, 540) or (210, 40).
    struct Case {
        char const* name;
        KaRect other;
        std::vector<KaRect> own_rects;
        std::vector<KaPoint> own_moves;
    };
    // The own view shows image (0, 0) - (200, 200): 201 pixels across.
    Case const cases[] = {
        { "too large: grow to a sixth", { 300, 300, 400, 400 }, { { 50, 50, 650, 650 } }, {} },
        { "too small: grow to a half", { 100, 100, 110, 110 }, { { 95, 95, 115, 115 } }, {} },
        { "in proportion and inside", { 20, 20, 80, 80 }, {}, {} },
        { "in proportion, outside", { 500, 500, 560, 580 }, {}, { { 530, 540 } } },
        { "in proportion, partly outside", { 180, 10, 240, 70 }, {}, { { 210, 40 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        viewer->view = c.other;
        // Each case bumps the scale, so the coupling sees a scale it has not seen before.
        viewer->scale += 1.0;
        couple();
        site->view_rects.clear();
        site->moves.clear();
        nav->Synchronise(); // the first sight of this scale was at the coupling; again: same scale
        EXPECT_TRUE(site->view_rects.empty());
        site->moves.clear();
        // Advising again, while already coupled and at the same scale, repeats the adjustment, and
        // only the calls it makes are compared.
        ASSERT_TRUE(nav->Advise(site.get(), viewer->identity()));
        ASSERT_EQ(site->view_rects.size(), c.own_rects.size());
        for (std::size_t i = 0; i < c.own_rects.size(); ++i) {
            EXPECT_EQ(site->view_rects[i].left, c.own_rects[i].left);
            EXPECT_EQ(site->view_rects[i].top, c.own_rects[i].top);
            EXPECT_EQ(site->view_rects[i].right, c.own_rects[i].right);
            EXPECT_EQ(site->view_rects[i].bottom, c.own_rects[i].bottom);
        }
        ASSERT_EQ(site->moves.size(), c.own_moves.size());
        for (std::size_t i = 0; i < c.own_moves.size(); ++i) {
            EXPECT_EQ(site->moves[i].x, c.own_moves[i].x);
            EXPECT_EQ(site->moves[i].y, c.own_moves[i].y);
        }
    }
}

TEST_F(NaRectTest, FollowsEveryViewChangeOfTheOtherViewer)
{
    couple();
    viewer->view = { 30, 40, 90, 100 };
    // Each ViewChange takes the other view's bounds for the shape and redraws.
    EXPECT_EQ(viewer->fire_view_change(), S_OK);
    EXPECT_EQ(nav->shape()->GetBounds(), (ImageRect { 30, 40, 90, 100 }));
    EXPECT_FALSE(site->redraws.empty());
    // A failing view query leaves the rectangle as it was.
    viewer->answers = false;
    viewer->view = { 0, 0, 10, 10 };
    viewer->fire_view_change();
    EXPECT_EQ(nav->shape()->GetBounds(), (ImageRect { 30, 40, 90, 100 }));
}

TEST_F(NaRectTest, PressBesideTheRectangleCentresTheOtherViewer)
{
    couple();
    // A press outside the rectangle recentres the other viewer on that point without capturing the
    // mouse; the ViewChange it fires then moves the shape to (120, 130)-(180, 190).
    down({ 150, 160 });
    ASSERT_EQ(viewer->centres.size(), 1u);
    EXPECT_EQ(viewer->centres[0].x, 150.0);
    EXPECT_EQ(viewer->centres[0].y, 160.0);
    EXPECT_EQ(site->capture_calls, 0);
    nav->ButtonUp(0, { 150, 160 }, 0);
    EXPECT_EQ(site->captures, 0);
    EXPECT_EQ(nav->shape()->GetBounds(), (ImageRect { 120, 130, 180, 190 }));
}

TEST_F(NaRectTest, DraggingTheRectangleCentresTheOtherViewerOnIt)
{
    couple();
    // The press is taken, sets the size-all cursor and captures the mouse.
    down({ 50, 20 }); // on the top middle: no handle there, the rectangle moves
    EXPECT_EQ(site->cursors.back(), platform::ui::IDC_SIZEALL);
    EXPECT_EQ(nav->drag_state(), CNaRect::Moving);
    EXPECT_EQ(site->captures, 1);
    // Moving by (10, 20) shifts the bounds by the same amount, and the other viewer is centred on
    // the new centre (60, 70).
    nav->MouseMove({ 60, 40 }, 0);
    EXPECT_EQ(nav->shape()->GetBounds(), (ImageRect { 30, 40, 90, 100 }));
    ASSERT_EQ(viewer->centres.size(), 1u);
    EXPECT_EQ(viewer->centres[0].x, 60.0);
    EXPECT_EQ(viewer->centres[0].y, 70.0);
    nav->ButtonUp(0, { 60, 40 }, 0);
    EXPECT_EQ(site->captures, 0);
    EXPECT_EQ(nav->drag_state(), CNaRect::NoDrag);
}

TEST_F(NaRectTest, CornerDragScalesAboutTheCentreWithoutCreeping)
{
    couple();
    // A press on the bottom-right corner starts sizing with the diagonal cursor.
    down({ 80, 80 });
    EXPECT_EQ(site->cursors.back(), platform::ui::IDC_SIZENWSE);
    EXPECT_EQ(nav->drag_state(), CNaRect::Sizing);
    for (int i = 0; i < 5; ++i)
        nav->MouseMove({ 80, 80 }, 0);
    EXPECT_EQ(nav->shape()->GetBounds(), (ImageRect { 20, 20, 80, 80 }));
    ASSERT_EQ(viewer->rects.size(), 5u);
    EXPECT_EQ(viewer->rects.back().right, 80.0);
    // Scaling about the centre (50, 50): the corner moving from 30 to 60 away doubles the
    // half-size, giving (-10, -10)-(110, 110).
    nav->MouseMove({ 110, 110 }, 0);
    EXPECT_EQ(nav->shape()->GetBounds(), (ImageRect { -10, -10, 110, 110 }));
    nav->ButtonUp(0, { 110, 110 }, 0);

    // The top-right corner pulled straight out keeps the aspect of a wide rectangle.
    viewer->view = { 0, 40, 100, 60 };
    viewer->fire_view_change();
    down({ 100, 40 });
    EXPECT_EQ(site->cursors.back(), platform::ui::IDC_SIZENESW);
    nav->MouseMove({ 150, 30 }, 0);
    ImageRect const b = nav->shape()->GetBounds();
    // The pull to (150, 30) scales the rectangle, so its aspect stays 5 and its centre x stays 50.
    EXPECT_DOUBLE_EQ((b.right - b.left) / (b.bottom - b.top), 5.0);
    EXPECT_DOUBLE_EQ((b.left + b.right) / 2, 50.0);
    nav->ButtonUp(0, { 150, 30 }, 0);
    EXPECT_EQ(site->captures, 0);
}

TEST_F(NaRectTest, CursorFollowsTheHitTest)
{
    couple();
    nav->MouseMove({ 20, 20 }, 0);
    nav->MouseMove({ 50, 80 }, 0);
    nav->MouseMove({ 50, 50 }, 0);
    nav->MouseMove({ 150, 150 }, 0);
    nav->MouseMove({ 86, 86 }, 0);
    // A cursor is set on every move, even when it repeats: the corner (20, 20) gives the diagonal
    // cursor, and the bottom middle, the inside and (86, 86) just past the corner give size-all.
    // Off the rectangle at (150, 150) the cursor is 0.
    EXPECT_EQ(site->cursors,
        (std::vector<int> { platform::ui::IDC_SIZENWSE, platform::ui::IDC_SIZEALL, platform::ui::IDC_SIZEALL,
            0, platform::ui::IDC_SIZEALL }));
}

TEST_F(NaRectTest, OtherButtonsAndDoubleClicksAreLeftAlone)
{
    couple();
    bool taken = true;
    // Only button 0 presses are taken, and double clicks never are.
    nav->ButtonDown(1, { 50, 50 }, 0, taken);
    EXPECT_FALSE(taken);
    nav->DoubleClick(0, { 50, 50 }, 0, taken);
    EXPECT_FALSE(taken);
    down({ 50, 50 });
    // A second press while a drag is under way is not taken.
    down({ 50, 50 }, false); // during a drag
    nav->ButtonUp(0, { 50, 50 }, 0);
}

TEST_F(NaRectTest, UncouplingDuringADragLetsTheMouseGo)
{
    couple();
    down({ 50, 50 });
    EXPECT_EQ(site->captures, 1);
    // Uncoupling mid-drag balances the capture taken by the press.
    nav->Unadvise();
    EXPECT_EQ(site->captures, 0);
}

TEST_F(NaRectTest, StyleGoesToTheShape)
{
    couple();
    // The navigator's defaults read back in this fixed order: red handles of size 3 and pen 2 with
    // default fill, hollow boxes, and a red frame of width 2.
    EXPECT_EQ(nav->GetStyle(),
        "/cp-frame-color=#FF0000 /cp-fill-color=default /cp-frame-size=3 /cp-frame-width=2 "
        "/cp-type=hollowbox "
        "/frame-color=#FF0000 /frame-width=2 ");
    nav->SetStyle("/frame-color=#00FF00 /cp-type=circle");
    // Only the two given values change; the rest keep what they were.
    EXPECT_EQ(nav->shape()->frame_color(), 0x00FF00u);
    EXPECT_EQ(nav->shape()->control_point_type(), CControlPointShape::kCircle);

    // After every parse, values left out keep what they were and values given as "default"
    // take the navigator's own defaults (red handles of pen 2 without fill), not the plain
    // rectangle's (white handles of pen 1 filled black); the style reads back what was set.
    struct Case {
        char const* style;
        char const* read_back;
    };
    // The second case leaves the frame as the first set it; the third returns every value to the
    // navigator's defaults, with "DEF" read like "default".
    Case const cases[] = {
        { "/frame-width=4",
            "/cp-frame-color=#FF0000 /cp-fill-color=default /cp-frame-size=3 /cp-frame-width=2 "
            "/cp-type=circle /frame-color=#00FF00 /frame-width=4 " },
        { "/cp-frame-color=#0000FF /cp-fill-color=#00FF00 /cp-frame-size=5 /cp-frame-width=3",
            "/cp-frame-color=#0000FF /cp-fill-color=#00FF00 /cp-frame-size=5 /cp-frame-width=3 "
            "/cp-type=circle /frame-color=#00FF00 /frame-width=4 " },
        { "/cp-frame-color=default /cp-fill-color=DEF /cp-frame-size=default /cp-frame-width=default "
          "/frame-color=default /frame-width=default /cp-type=hollowbox",
            "/cp-frame-color=#FF0000 /cp-fill-color=default /cp-frame-size=3 /cp-frame-width=2 "
            "/cp-type=hollowbox /frame-color=#FF0000 /frame-width=2 " },
    };
    for (auto const& c : cases) {
        nav->SetStyle(c.style);
        EXPECT_EQ(nav->GetStyle(), c.read_back) << c.style;
    }
}

TEST(NaRectShape, HitsInsideAndAroundButNeverTheMiddles)
{
    auto shape = CNaRectShape::create();
    auto site = FakeSite::create();
    // The FakeSite geometry is used here only to give the hit test its scale.
    auto const& g = site->geometry;
    shape->SetRect({ 20, 20, 80, 80 });
    struct Case {
        ImagePoint p;
        bool hit;
        int control_point;
    };
    // With this geometry, hits reach 8 image units beyond the edges: (12, 12) hits and (11.9, 50)
    // misses. Corner handles are numbered 0, 2, 4 and 6 clockwise from the top-left, and edge
    // middles are hit as the body, never as a handle.
    Case const cases[] = {
        { { 50, 50 }, true, -1 },
        { { 12, 12 }, true, -1 },
        { { 11.9, 50 }, false, -1 },
        { { 88, 88 }, true, -1 },
        { { 20, 20 }, true, 0 },
        { { 84, 76 }, true, 4 },
        { { 80, 20 }, true, 2 },
        { { 20, 80 }, true, 6 },
        { { 50, 20 }, true, -1 },
        { { 80, 50 }, true, -1 },
        { { 50, 80 }, true, -1 },
        { { 20, 50 }, true, -1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        EXPECT_EQ(shape->HitTest(g, c.p), c.hit);
        EXPECT_EQ(shape->HitControlPoint(g, c.p), c.control_point);
    }
    ImagePoint p;
    // Odd indices, the middle handles, do not exist.
    EXPECT_FALSE(shape->GetControlPoint(1, p));
    EXPECT_TRUE(shape->GetControlPoint(2, p));
    EXPECT_EQ(p, (ImagePoint { 80, 20 }));
    // An empty rectangle is not hit; a hidden one neither.
    shape->SetRect({ 20, 20, 20, 80 });
    EXPECT_FALSE(shape->HitTest(g, { 20, 50 }));
    shape->SetRect({ 20, 20, 80, 80 });
    shape->SetFlags(0, CMarkupShape::kVisible);
    EXPECT_FALSE(shape->HitTest(g, { 50, 50 }));
}

TEST(NaRectShape, MiddleHandlesAreIgnoredAndAZeroRectangleStays)
{
    auto shape = CNaRectShape::create();
    shape->SetRect({ 20, 20, 80, 80 });
    // Index 1 is a middle handle and 8 is out of range, so both moves are ignored.
    shape->SetControlPoint(1, { 50, 0 });
    shape->SetControlPoint(8, { 0, 0 });
    EXPECT_EQ(shape->GetBounds(), (ImageRect { 20, 20, 80, 80 }));
    shape->SetRect({ 50, 50, 50, 50 });
    // A zero-size rectangle has no distance to scale by, so a corner move leaves it as it is.
    shape->SetControlPoint(0, { 0, 0 }); // no distance to scale by
    EXPECT_EQ(shape->GetBounds(), (ImageRect { 50, 50, 50, 50 }));
}

TEST(ViewerEventSink, NamesAnswerTheirDispidsInAnyCase)
{
    struct Owner : IViewerEventOwner {
        HRESULT DispatchViewerEvent(int, std::span<VARIANT const>) override { return S_OK; }
    } owner;
    auto sink = CViewerEventSink::create(owner);
    struct Case {
        char16_t const* name;
        DISPID id;
    };
    // Names match in any case, each answering its own dispid.
    Case const cases[] = { { u"viewchange", 2 }, { u"RUBBERSTATECHANGE", 1 }, { u"RubberChanging", 3 },
        { u"imageLoaded", 4 }, { u"AsDone", 5 }, { u"initialized", 6 }, { u"event", 8 } };
    for (auto const& c : cases) {
        DISPID id = 0;
        char16_t const* names[] = { c.name };
        EXPECT_EQ(sink->GetIDsOfNames(IID {}, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, c.id);
    }
    char16_t const* names[] = { u"ViewChange", u"Zoom", u"Event" };
    DISPID ids[3] {};
    // One unknown name fails the whole call, yet known names still get their dispids and the
    // unknown one gets DISPID_UNKNOWN.
    EXPECT_EQ(sink->GetIDsOfNames(IID {}, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST(ViewerEventSink, InvokeChecksCountsAndTypesAndHandsBoundEventsOn)
{
    struct Owner : IViewerEventOwner {
        std::vector<std::pair<int, std::vector<VARTYPE>>> calls;
        HRESULT DispatchViewerEvent(int handler, std::span<VARIANT const> args) override
        {
            std::vector<VARTYPE> types;
            for (auto const& a : args)
                types.push_back(a.vt);
            calls.push_back({ handler, types });
            return 0;
        }
    } owner;
    auto sink = CViewerEventSink::create(owner);
    auto viewer = FakeViewer::create();
    // Handler 7 is bound to event 0 and handler 9 to event 7 of the same viewer; binding the same
    // pair again is refused.
    EXPECT_EQ(sink->Bind(7, viewer->identity(), 0), S_OK); // RubberStateChange
    EXPECT_EQ(sink->Bind(9, viewer->identity(), 7), S_OK); // Event
    EXPECT_EQ(sink->Bind(9, viewer->identity(), 7), E_INVALIDARG); // already bound
    EXPECT_TRUE(sink->is_advised());
    // Two bindings on one viewer share a single connection.
    EXPECT_EQ(viewer->events.connection_count(), 1u);

    auto invoke = [&](DISPID id, std::vector<VARIANT> args, std::uint32_t* arg_err = nullptr) {
        // DISPPARAMS holds its arguments last-first, so the list is reversed to let each call read
        // in natural order.
        std::reverse(args.begin(), args.end());
        DISPPARAMS params { args.data(), nullptr, std::uint32_t(args.size()), 0 };
        return sink->Invoke(id, IID {}, 0, DISPATCH_METHOD, &params, nullptr, nullptr, arg_err);
    };
    VARIANT i4 {};
    i4.vt = VT_I4;
    i4.lVal = 1;
    Variant text = Variant::text(u"12");
    Variant junk = Variant::text(u"junk");
    VARIANT none {};
    none.vt = VT_DISPATCH;

    // Dispid 1 goes to handler 7, with the text "12" converted to VT_I4. An empty list gives a bad
    // count, and "junk" gives a type mismatch naming argument 0.
    EXPECT_EQ(invoke(1, { text.get() }), S_OK); // converted to VT_I4
    EXPECT_EQ(invoke(1, {}), DISP_E_BADPARAMCOUNT);
    std::uint32_t arg_err = 99;
    EXPECT_EQ(invoke(1, { junk.get() }, &arg_err), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(arg_err, 0u);
    // Handler numbers and unknown ids are not event dispids, and dispid 2 has no handler bound, so
    // it answers S_FALSE.
    EXPECT_EQ(invoke(7, { i4 }), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(99, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(2, { none }), S_FALSE); // unbound
    // Dispid 8 reaches handler 9 with the dispatch and the first VT_I4 as sent, and the last two
    // as by-ref variants.
    EXPECT_EQ(invoke(8, { none, i4, i4, i4 }), S_OK);
    ASSERT_EQ(owner.calls.size(), 2u);
    EXPECT_EQ(owner.calls[0].first, 7);
    EXPECT_EQ(owner.calls[0].second, (std::vector<VARTYPE> { VT_I4 }));
    EXPECT_EQ(owner.calls[1].first, 9);
    EXPECT_EQ(owner.calls[1].second,
        (std::vector<VARTYPE> { VT_DISPATCH, VT_I4, VT_BYREF | VT_VARIANT, VT_BYREF | VT_VARIANT }));

    // The connection stays while any binding remains; unbinding the last one drops it.
    sink->Unbind(viewer->identity(), 0);
    EXPECT_TRUE(sink->is_advised());
    sink->Unbind(viewer->identity(), 7);
    EXPECT_FALSE(sink->is_advised());
    EXPECT_EQ(viewer->events.connection_count(), 0u);
}
