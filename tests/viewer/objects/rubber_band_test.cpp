// The rubber band over a recording site: its modes, the drag sequences with the state reports
// and RubberChanging edges they give, styles, and the host setting or clearing the rectangle.
#include "platform/ui/cursor.h"
#include "tests/viewer/objects/fake_site.h"
#include "viewer/objects/rubber_band.h"

#include <gtest/gtest.h>

using platform::com::Ptr;
using platform::gdi::Point;
using platform::gdi::Rect;

namespace {

// What the viewer fires for a state report: RubberStateChange only when the rectangle or the
// drag bit changed; 0 during a drag, else whether a rectangle exists.
std::vector<int> fired_states(FakeSite const& site)
{
    std::vector<int> out;
    // Each report yields a value only if its changed mask shares a bit with 5. For example, state
    // 4 with changed 4 (a drag starting) gives 0, and state 1 with changed 1 gives 1. The enable
    // report, state 2 with changed 2, gives nothing.
    for (auto const& s : site.states)
        if (s.changed & 5) out.push_back((s.state & 4) ? 0 : (s.state & 1));
    return out;
}

// Lists the edge code of each RubberChanging report, in order. The cases below pair 2 with a drag
// right, 4 with a drag up and 6 with one right and up. Codes of two directions are therefore their
// sum.
std::vector<int> edges(FakeSite const& site)
{
    std::vector<int> out;
    for (auto const& c : site.changing)
        out.push_back(c.edge);
    return out;
}

// Needs an attached band, because shape() is null once the band is detached.
ImageRect bounds(CRubberBand& band)
{
    return band.shape()->GetBounds();
}

// One mouse event for run(), which sends it to the band with button 0.
struct Step {
    char what; // 'd' down, 'm' move, 'u' up
    Point at;
};

// Each test starts with the band attached to a fresh FakeSite and enabled. Its records are
// cleared, so expectations see only what the test itself causes.
class RubberBandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(band->Attach(site.get()));
        band->Enable();
        // Drops the cursor and the state report that Enable just recorded (202 and state 2, as the
        // first test shows).
        site->forget();
    }
    // Detaching takes the shape out of the site's second list and lets the band drop the site.
    void TearDown() override { band->Attach(nullptr); }

    void run(std::vector<Step> const& steps)
    {
        for (auto const& s : steps) {
            // A fresh flag for each press; run() never checks whether the band took it.
            bool taken = false;
            if (s.what == 'd') band->ButtonDown(0, s.at, 0, taken);
            if (s.what == 'm') band->MouseMove(s.at, 0);
            if (s.what == 'u') band->ButtonUp(0, s.at, 0);
        }
    }

    Ptr<FakeSite> site = FakeSite::create();
    Ptr<CRubberBand> band = CRubberBand::create();
};

} // namespace

TEST(RubberBand, AttachingAndDetachingWithoutASiteHeldCallsNothing)
{
    auto band = CRubberBand::create();
    // With no site held, detaching succeeds and the mode stays Detached.
    EXPECT_TRUE(band->Attach(nullptr));
    EXPECT_EQ(band->mode(), CRubberBand::Detached);
    // Detached, the host's calls have nothing to reach and change nothing.
    band->Reset();
    band->Enable();
    band->SetRect(1, 2, 30, 40);
    band->Clear();
    EXPECT_EQ(band->mode(), CRubberBand::Detached);
    EXPECT_EQ(band->GetFlags(), 0u);

    auto site = FakeSite::create();
    EXPECT_TRUE(band->Attach(site.get()));
    EXPECT_EQ(band->mode(), CRubberBand::Attached);
    EXPECT_TRUE(site->states.empty());
    EXPECT_TRUE(site->cursors.empty());
    // The shape joins the second list only when enabled, with control points shown and hidden.
    EXPECT_EQ(site->lists[1]->GetCount(), 0u);
    ASSERT_NE(band->shape(), nullptr);
    EXPECT_EQ(band->shape()->GetFlags(), CMarkupShape::kControlPoints);
    // Each attached shape carries a non-empty id.
    EXPECT_FALSE(band->shape()->GetId().is_empty());

    band->Enable();
    EXPECT_EQ(band->mode(), CRubberBand::Active);
    EXPECT_EQ(site->lists[1]->GetCount(), 1u);
    EXPECT_EQ(site->lists[0]->GetCount(), 0u);
    // Enable sets one cursor. It is the same 202 the hit-test test gets inside the rectangle, away
    // from every edge.
    EXPECT_EQ(site->cursors, (std::vector<int> { 202 }));
    ASSERT_EQ(site->states.size(), 1u);
    // The enable report sets bit 2 in both state and changed. fired_states masks with 5, so this
    // report fires nothing.
    EXPECT_EQ(site->states[0].state, 2);
    EXPECT_EQ(site->states[0].changed, 2);

    EXPECT_TRUE(band->Attach(nullptr));
    EXPECT_EQ(band->mode(), CRubberBand::Detached);
    EXPECT_EQ(site->lists[1]->GetCount(), 0u);
    EXPECT_EQ(band->shape(), nullptr);
}

// Attach needs the site's layer lists. Without them it fails, and Enable on the detached band
// changes nothing.
TEST(RubberBand, DeclinesASiteWithoutLayerList)
{
    auto band = CRubberBand::create();
    auto site = FakeSite::create();
    site->offer_lists = false;
    EXPECT_FALSE(band->Attach(site.get()));
    EXPECT_EQ(band->mode(), CRubberBand::Detached);
    band->Enable();
    EXPECT_EQ(band->mode(), CRubberBand::Detached);
}

TEST_F(RubberBandTest, NewRectangleDrags)
{
    struct Case {
        char const* name;
        std::vector<Step> steps;
        std::vector<int> edges;
        std::vector<int> fired;
        std::uint32_t flags;
        // Bit 1 of flags marks a rectangle: 3 with one, 2 enabled without one.
        ImageRect rect; // when a rectangle exists
    };
    // For "right-down", the press at (50,50) anchors and the move to (80,90) gives edge 10 and the
    // rectangle {50,50,80,90}. The press and the move each report a drag (0), and the release
    // reports the rectangle that stays (1). For "left-up" the rectangle is normalised to
    // {20,30,50,50}. In "back to the anchor" the move onto (50,50) gives edge 0, and the later
    // move to (40,70) gives 9.
    Case const cases[] = {
        { "click", { { 'd', { 50, 50 } }, { 'u', { 50, 50 } } }, {}, { 0, 0 }, 2, {} },
        { "right-down", { { 'd', { 50, 50 } }, { 'm', { 80, 90 } }, { 'u', { 80, 90 } } }, { 10 },
            { 0, 0, 1 }, 3, { 50, 50, 80, 90 } },
        { "left-up", { { 'd', { 50, 50 } }, { 'm', { 20, 30 } }, { 'u', { 20, 30 } } }, { 5 }, { 0, 0, 1 }, 3,
            { 20, 30, 50, 50 } },
        { "right-up", { { 'd', { 50, 50 } }, { 'm', { 70, 40 } }, { 'u', { 70, 40 } } }, { 6 }, { 0, 0, 1 },
            3, { 50, 40, 70, 50 } },
        { "horizontal", { { 'd', { 50, 50 } }, { 'm', { 90, 50 } }, { 'u', { 90, 50 } } }, { 2 }, { 0, 0, 1 },
            3, { 50, 50, 90, 50 } },
        { "vertical up", { { 'd', { 50, 50 } }, { 'm', { 50, 10 } }, { 'u', { 50, 10 } } }, { 4 },
            { 0, 0, 1 }, 3, { 50, 10, 50, 50 } },
        { "back to the anchor",
            { { 'd', { 50, 50 } }, { 'm', { 60, 60 } }, { 'm', { 50, 50 } }, { 'm', { 40, 70 } },
                { 'u', { 40, 70 } } },
            { 10, 0, 9 }, { 0, 0, 0, 0, 1 }, 3, { 40, 50, 50, 70 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has to start without a rectangle, or its press would grab the previous case's
        // corner. Re-attaching and then enabling from Attached starts afresh.
        band->Attach(site.get());
        band->Enable();
        site->forget();
        run(c.steps);
        EXPECT_EQ(edges(*site), c.edges);
        EXPECT_EQ(fired_states(*site), c.fired);
        EXPECT_EQ(band->GetFlags(), c.flags);
        // After every release the drag is over and the mouse capture is released.
        EXPECT_EQ(band->drag_state(), CRubberBand::NoDrag);
        EXPECT_EQ(site->captures, 0);
        Ptr<ILayerChild> current;
        // GetCurrentShape succeeds exactly when a rectangle exists.
        EXPECT_EQ(band->GetCurrentShape(current.put()), (c.flags & 1) != 0);
        if (c.flags & 1) {
            ASSERT_TRUE(current);
            EXPECT_EQ(current->GetBounds(), c.rect);
            EXPECT_TRUE(band->shape()->is_visible());
        } else {
            EXPECT_FALSE(band->shape()->is_visible());
        }
    }
}

TEST_F(RubberBandTest, ExistingRectangleMovesAndResizes)
{
    struct Case {
        char const* name;
        std::vector<Step> steps;
        int cursor; // set at the press
        std::vector<int> edges;
        ImageRect rect;
    };
    // All cases start from {50,50,150,150}. "move by the top edge": (80,50) is on the top edge but
    // away from its corners and middle, so the whole rectangle moves by (10,20). "off by two":
    // (52,120) still grabs the left edge, and the move by (-40,-100) gives {10,-50,110,50}.
    // "top-left past the opposite corner" stops at {150,150,150,150} rather than flipping. "right
    // middle": the press one pixel outside keeps that offset, so x 121 puts the right edge at 120,
    // and only that edge moves.
    Case const cases[] = {
        { "move by the top edge", { { 'd', { 80, 50 } }, { 'm', { 90, 70 } }, { 'u', { 90, 70 } } },
            platform::ui::IDC_SIZEALL, { 16 }, { 60, 70, 160, 170 } },
        { "move by the left edge, off by two",
            { { 'd', { 52, 120 } }, { 'm', { 12, 20 } }, { 'u', { 12, 20 } } }, platform::ui::IDC_SIZEALL,
            { 16 }, { 10, -50, 110, 50 } },
        { "bottom-right corner", { { 'd', { 150, 150 } }, { 'm', { 170, 180 } }, { 'u', { 170, 180 } } },
            platform::ui::IDC_SIZENWSE, { 10 }, { 50, 50, 170, 180 } },
        { "top-left past the opposite corner",
            { { 'd', { 50, 50 } }, { 'm', { 190, 195 } }, { 'u', { 190, 195 } } }, platform::ui::IDC_SIZENWSE,
            { 5 }, { 150, 150, 150, 150 } },
        { "right middle moves only the right edge",
            { { 'd', { 151, 100 } }, { 'm', { 121, 40 } }, { 'u', { 121, 40 } } }, platform::ui::IDC_SIZEWE,
            { 2 }, { 50, 50, 120, 150 } },
        { "top middle", { { 'd', { 100, 50 } }, { 'm', { 10, 20 } }, { 'u', { 10, 20 } } },
            platform::ui::IDC_SIZENS, { 4 }, { 50, 20, 150, 150 } },
        { "top-right", { { 'd', { 150, 50 } }, { 'm', { 160, 40 } }, { 'u', { 160, 40 } } },
            platform::ui::IDC_SIZENESW, { 6 }, { 50, 40, 160, 150 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the same rectangle for each case, whatever the last case left. forget() then
        // drops the SetRect reports.
        band->SetRect(50, 50, 150, 150);
        site->forget();
        run(c.steps);
        ASSERT_FALSE(site->cursors.empty());
        // Only the first cursor is checked; it is the one chosen by the hit-test at the press.
        EXPECT_EQ(site->cursors.front(), c.cursor);
        EXPECT_EQ(edges(*site), c.edges);
        EXPECT_EQ(bounds(*band), c.rect);
        EXPECT_EQ(band->GetFlags(), 3u);
        // The press reports the drag (0), the release the rectangle that stays (1).
        EXPECT_EQ(fired_states(*site), (std::vector<int> { 0, 1 }));
        EXPECT_EQ(site->captures, 0);
    }
}

TEST_F(RubberBandTest, APressInsideAwayFromTheEdgesStartsANewRectangle)
{
    // (100,100) lies more than the edge margin inside {50,50,150,150}. The press therefore starts
    // a new rectangle, and a click without a move leaves none.
    band->SetRect(50, 50, 150, 150);
    site->forget();
    run({ { 'd', { 100, 100 } }, { 'u', { 100, 100 } } });
    EXPECT_EQ(band->GetFlags(), 2u);
    EXPECT_FALSE(band->shape()->is_visible());
    EXPECT_EQ(fired_states(*site), (std::vector<int> { 0, 0 }));
}

TEST_F(RubberBandTest, CursorFollowsTheHitTestBetweenDrags)
{
    band->SetRect(50, 50, 150, 150);
    site->forget();
    // Hover moves with no press only set the cursor. (150,150) is the corner, (100,150) the bottom
    // middle, and (100,152) two pixels outside is still the middle. (120,150) is on the bottom
    // edge away from the middle, which gives the move cursor. (100,100) is inside.
    band->MouseMove({ 150, 150 }, 0);
    band->MouseMove({ 100, 150 }, 0);
    band->MouseMove({ 100, 152 }, 0);
    band->MouseMove({ 120, 150 }, 0);
    band->MouseMove({ 100, 100 }, 0);
    EXPECT_EQ(site->cursors,
        (std::vector<int> { platform::ui::IDC_SIZENWSE, platform::ui::IDC_SIZENS, platform::ui::IDC_SIZENS,
            platform::ui::IDC_SIZEALL, 202 }));
    // Hovering never reports a change.
    EXPECT_TRUE(site->changing.empty());
}

TEST_F(RubberBandTest, NoNewStyleIgnoresPressesOutsideTheRectangle)
{
    // With NoNew, a press outside the rectangle is refused. taken is cleared even though it came
    // in true, and nothing is captured or reported.
    band->SetStyle("/_spmode=NoNew");
    band->SetRect(50, 50, 150, 150);
    site->forget();
    bool taken = true;
    band->ButtonDown(0, { 10, 10 }, 0, taken);
    EXPECT_FALSE(taken);
    band->ButtonUp(0, { 10, 10 }, 0);
    EXPECT_EQ(bounds(*band), (ImageRect { 50, 50, 150, 150 }));
    EXPECT_EQ(site->capture_calls, 0);
    EXPECT_TRUE(site->states.empty());
    // The edges still move it.
    run({ { 'd', { 80, 50 } }, { 'm', { 81, 51 } }, { 'u', { 81, 51 } } });
    // The top-edge grab moves the whole rectangle by (1,1).
    EXPECT_EQ(bounds(*band), (ImageRect { 51, 51, 151, 151 }));
    // A style without the key gives new rectangles back.
    band->SetStyle("/frame-width=3");
    band->ButtonDown(0, { 10, 10 }, 0, taken);
    EXPECT_TRUE(taken);
    band->ButtonUp(0, { 10, 10 }, 0);
    EXPECT_EQ(band->GetFlags(), 2u);
}

TEST_F(RubberBandTest, NoControlPointsRecentresOnPressesOutside)
{
    // With no control points, a press outside recentres the 100-by-100 rectangle on the point,
    // reported as edge 16 like a move. (180,190) gives {130,140,230,240}, and no capture stays
    // held.
    band->SetStyle("/cp-type=NONE");
    band->SetRect(50, 50, 150, 150);
    site->forget();
    bool taken = false;
    band->ButtonDown(0, { 180, 190 }, 0, taken);
    EXPECT_TRUE(taken);
    band->ButtonUp(0, { 180, 190 }, 0);
    EXPECT_EQ(bounds(*band), (ImageRect { 130, 140, 230, 240 }));
    EXPECT_EQ(edges(*site), (std::vector<int> { 16 }));
    EXPECT_EQ(site->captures, 0);
    EXPECT_EQ(band->GetFlags(), 3u);
    // With no control points the whole inside grabs the rectangle.
    site->forget();
    // The press is now the centre, so it grabs the whole rectangle, and the move by (-10,10) gives
    // {120,150,220,250}.
    run({ { 'd', { 180, 190 } }, { 'm', { 170, 200 } }, { 'u', { 170, 200 } } });
    EXPECT_EQ(bounds(*band), (ImageRect { 120, 150, 220, 250 }));
    EXPECT_EQ(edges(*site), (std::vector<int> { 16 }));
    // Another control-point type ends the recentring.
    band->SetStyle("/cp-type=box");
    run({ { 'd', { 10, 10 } }, { 'u', { 10, 10 } } });
    EXPECT_EQ(band->GetFlags(), 2u);
}

TEST_F(RubberBandTest, HandlerChangingNewRectMovesTheEdge)
{
    // The handler rewrites the rectangle during each RubberChanging, and the band keeps that
    // change. The new rectangle dragged from (50,50) to (80,90) therefore ends with left 10, not
    // the anchor.
    site->on_changing = [](std::int32_t, KaRect& rect) { rect.left = 10; };
    run({ { 'd', { 50, 50 } }, { 'm', { 80, 90 } }, { 'u', { 80, 90 } } });
    EXPECT_EQ(bounds(*band), (ImageRect { 10, 50, 80, 90 }));
    // Resizing the bottom-right corner: the handler's left holds again.
    site->on_changing = [](std::int32_t edge, KaRect& rect) {
        if (edge == 10) rect.left = 20;
    };
    // (80,90) is the bottom-right corner, so the reports carry edge 10. The handler's left of 20
    // holds while the corner goes to (100,100).
    run({ { 'd', { 80, 90 } }, { 'm', { 100, 100 } }, { 'u', { 100, 100 } } });
    EXPECT_EQ(bounds(*band), (ImageRect { 20, 50, 100, 100 }));
}

TEST_F(RubberBandTest, HostRectangleDuringADragEndsIt)
{
    // The drag is still open, with the mouse captured once.
    run({ { 'd', { 50, 50 } }, { 'm', { 60, 60 } } });
    EXPECT_EQ(site->captures, 1);
    site->forget();
    // A host rectangle ends the drag, releases the capture and fires once with a rectangle. The
    // later move and release no longer change it.
    band->SetRect(40, 40, 10, 10); // normalised
    EXPECT_EQ(band->drag_state(), CRubberBand::NoDrag);
    EXPECT_EQ(band->GetFlags(), 3u);
    EXPECT_EQ(site->captures, 0);
    EXPECT_EQ(fired_states(*site), (std::vector<int> { 1 }));
    EXPECT_EQ(bounds(*band), (ImageRect { 10, 10, 40, 40 }));
    band->MouseMove({ 90, 90 }, 0);
    band->ButtonUp(0, { 90, 90 }, 0);
    EXPECT_EQ(bounds(*band), (ImageRect { 10, 10, 40, 40 }));
    EXPECT_EQ(site->captures, 0);
}

TEST_F(RubberBandTest, SetRectRepaintsTheStripsAlongTheEdges)
{
    // Each edge is repainted as a strip 4 pixels either side of it. The top edge of 50..150 gives
    // {46,46,154,54}.
    band->SetRect(50, 50, 150, 150);
    EXPECT_EQ(site->redraws,
        (std::vector<Rect> {
            { 46, 46, 154, 54 }, { 46, 146, 154, 154 }, { 46, 46, 54, 154 }, { 146, 46, 154, 154 } }));
    site->forget();
    // A second SetRect first repaints the old four strips, then the new ones. So {0,0,10,10} adds
    // {-4,-4,14,4} at index 4.
    band->SetRect(0, 0, 10, 10);
    ASSERT_EQ(site->redraws.size(), 8u);
    EXPECT_EQ(site->redraws[0], (Rect { 46, 46, 154, 54 }));
    EXPECT_EQ(site->redraws[4], (Rect { -4, -4, 14, 4 }));
}

TEST_F(RubberBandTest, EmptyRectangleAndClearDropTheRectangle)
{
    band->SetRect(50, 50, 150, 150);
    // Equal left and right give no area, so the rectangle is dropped.
    band->SetRect(50, 50, 50, 90);
    EXPECT_EQ(band->GetFlags(), 2u);
    EXPECT_FALSE(band->shape()->is_visible());

    run({ { 'd', { 50, 50 } }, { 'm', { 60, 60 } } });
    // Clear during a drag also ends the drag and releases the capture.
    band->Clear();
    EXPECT_EQ(band->GetFlags(), 2u);
    EXPECT_EQ(band->drag_state(), CRubberBand::NoDrag);
    EXPECT_EQ(site->captures, 0);
    EXPECT_FALSE(band->shape()->is_visible());
}

TEST_F(RubberBandTest, DisableAndResetLetTheMouseGo)
{
    run({ { 'd', { 50, 50 } }, { 'm', { 60, 60 } } });
    // Disable during a drag releases the mouse but keeps the rectangle: flags 1, without the
    // enabled bit 2.
    band->Disable();
    EXPECT_EQ(band->mode(), CRubberBand::Inactive);
    EXPECT_EQ(band->GetFlags(), 1u);
    EXPECT_EQ(site->captures, 0);
    bool taken = true;
    // An inactive band takes no presses.
    band->ButtonDown(0, { 10, 10 }, 0, taken);
    EXPECT_FALSE(taken);
    band->Enable();
    EXPECT_EQ(band->mode(), CRubberBand::Active);
    EXPECT_EQ(band->GetFlags(), 3u);
    // Enabling from inactive keeps the rectangle; only from attached does it start afresh.
    EXPECT_EQ(bounds(*band), (ImageRect { 50, 50, 60, 60 }));

    run({ { 'd', { 100, 100 } }, { 'm', { 120, 120 } } });
    // Reset goes back to Attached, drops the rectangle and takes the shape out of the second list.
    // A later Enable starts with empty bounds.
    band->Reset();
    EXPECT_EQ(band->mode(), CRubberBand::Attached);
    EXPECT_EQ(band->GetFlags(), 0u);
    EXPECT_EQ(site->captures, 0);
    EXPECT_EQ(site->lists[1]->GetCount(), 0u);
    band->Enable();
    EXPECT_EQ(site->lists[1]->GetCount(), 1u);
    EXPECT_EQ(bounds(*band), (ImageRect {}));
}

TEST_F(RubberBandTest, OnlyTheLeftButtonOfAnActiveBandIsTaken)
{
    bool taken = true;
    // Button 1 and double clicks are left to others, and neither captures the mouse.
    band->ButtonDown(1, { 10, 10 }, 0, taken);
    EXPECT_FALSE(taken);
    band->DoubleClick(0, { 10, 10 }, 0, taken);
    EXPECT_FALSE(taken);
    EXPECT_EQ(site->capture_calls, 0);
}

TEST_F(RubberBandTest, StyleIsTheShapesWrittenBack)
{
    // Colour names come back as #RRGGBB. Each key is followed by a space, and _spmode is not
    // written back.
    band->SetStyle(
        "/cp-frame-color=white /cp-fill-color=black /cp-frame-size=3 /cp-frame-width=1 /cp-type=box "
        "/frame-color=red /frame-width=2 /_spmode=new");
    EXPECT_EQ(band->GetStyle(),
        "/cp-frame-color=#FFFFFF /cp-fill-color=#000000 /cp-frame-size=3 /cp-frame-width=1 /cp-type=box "
        "/frame-color=#FF0000 /frame-width=2 ");
    auto detached = CRubberBand::create();
    // A band that was never attached has no shape, so its style reads empty.
    EXPECT_EQ(detached->GetStyle(), "");
}

TEST(RubberBand, AHandlerMayDetachOrDropTheRubberBandWhileItReports)
{
    auto site = FakeSite::create();
    // Detached by the host while the drag reports its change.
    auto band = CRubberBand::create();
    ASSERT_TRUE(band->Attach(site.get()));
    band->Enable();
    // Detaching inside the report must still end the drag and release the capture.
    site->on_changing = [&](std::int32_t, KaRect&) { band->Attach(nullptr); };
    bool taken = false;
    band->ButtonDown(0, { 50, 50 }, 0, taken);
    band->MouseMove({ 60, 60 }, 0);
    band->ButtonUp(0, { 60, 60 }, 0);
    EXPECT_EQ(band->mode(), CRubberBand::Detached);
    EXPECT_EQ(site->captures, 0);

    // Dropped: the host's last reference goes inside the report.
    Ptr<CRubberBand> holder = CRubberBand::create();
    // Kept so the band can still be called after holder is reset. It is not used after the move
    // that drops the band.
    CRubberBand* raw = holder.get();
    ASSERT_TRUE(raw->Attach(site.get()));
    raw->Enable();
    site->on_changing = [&](std::int32_t, KaRect&) {
        // Reset before the last reference goes, so the band is detached when it is released.
        if (holder) holder->Reset();
        holder.reset();
    };
    raw->ButtonDown(0, { 50, 50 }, 0, taken);
    raw->MouseMove({ 70, 70 }, 0); // the band goes during this call and must not be touched after
    EXPECT_FALSE(holder);
    EXPECT_EQ(site->captures, 0);
}
