// The viewer's hot spots over a site of the test's own: a real layer list of polygons and a
// real view geometry that shows image pixels one to one.
#include "viewer/markup/polygon_shape.h"
#include "viewer/objects/child_object.h"
#include "viewer/render/layer_list.h"

#include <gtest/gtest.h>

using platform::com::Ptr;
namespace gdi = platform::gdi;

namespace {

// One event the fake site received: its id and the text of its first argument, or "?" when that
// argument is not a string.
struct Fired {
    std::int32_t id;
    std::u16string text;
};

// The site the child object is attached to: it offers its one layer list at index 0, records every
// cursor id and fired event, and ignores redraws, capture, rubber band and view moves.
class FakeSite final : public platform::com::Object<IViewerSite> {
public:
    Ptr<CLayerList> layer { CLayerList::create() };
    // Set to false, HitTest refuses index 0 as well, so Attach fails and the object stays
    // detached.
    bool offer_layer { true };
    CViewGeometry geometry;
    std::vector<int> cursors; // every SetCursorById
    std::vector<Fired> fired;

    // A 400 x 300 window centred on a 400 x 300 image at scale 1.0 maps window points to the same
    // image points, so a press at (20, 20) lands on square a.
    FakeSite()
    {
        geometry.SetWindow({ 0, 0, 400, 300 });
        geometry.SetUp(400, 300, 1);
        geometry.SetCentre(200, 150);
        geometry.SetScale(1.0);
    }

    void InvalidateArea(KaRect const&, bool) override { }
    void Redraw(gdi::Rect const&, bool) override { }
    platform::ui::Hcursor SetCursorById(int id) override
    {
        cursors.push_back(id);
        return platform::ui::Hcursor::null;
    }
    CViewGeometry* GetGeometry() override { return &geometry; }
    // The out pointer is nulled first, so it is null on every false return; only index 0 yields
    // the list.
    bool HitTest(int index, ILayerList** list) override
    {
        *list = nullptr;
        if (index != 0 || !offer_layer) return false;
        *list = Ptr<ILayerList>(layer.get()).detach();
        return true;
    }
    void CaptureMouse(bool) override { }
    platform::com::HRESULT OnRubberState(std::uint8_t, std::uint8_t) override { return 0; }
    platform::com::HRESULT OnRubberChanging(std::int32_t, KaRect&) override { return 0; }
    // Every event's second argument must be empty; the first is kept as text so
    // EventsCarryTheTextParameterElseTheId can compare it.
    platform::com::HRESULT FireEvent(std::int32_t id, ViewerEventArg p1, ViewerEventArg p2) override
    {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(p2));
        auto const* text = std::get_if<std::u16string>(&p1);
        fired.push_back({ id, text ? *text : u"?" });
        return 0;
    }
    platform::com::HRESULT MoveViewTo(KaPoint const&) override { return 0; }
    platform::com::HRESULT SetViewRect(KaRect const&) override { return 0; }
};

// A square hot spot at (x, y) of side `side`, with an id and, when given, a "text" parameter.
void add_square(
    CLayerList& layer, char16_t const* id, double x, double y, double side, char16_t const* text = nullptr)
{
    auto shape = CPolygonShape::create();
    shape->SetId(CnWString(id));
    ImagePoint const points[] = { { x, y }, { x + side, y }, { x + side, y + side }, { x, y + side } };
    // ASSERT_TRUE in a void helper ends only the helper, so the test goes on without this square
    // once the failure is reported.
    ASSERT_TRUE(shape->SetPoints(points));
    shape->SetFlags(CMarkupShape::kVisible, 0);
    if (text) shape->Set(CnWString(u"text"), CnWString(text));
    ASSERT_TRUE(layer.Add(shape.get()));
}

class ChildObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        site = platform::com::make_object<FakeSite>();
        // Square a spans (10, 10)-(60, 60) and b spans (60, 10)-(110, 60), so (20, 20) is on a,
        // (70, 20) on b and (200, 200) on neither; only b has a "text" parameter.
        add_square(*site->layer, u"a", 10, 10, 50);
        add_square(*site->layer, u"b", 60, 10, 50, u"Harbour");
        child = CChildObject::create();
        ASSERT_TRUE(child->Attach(site.get()));
    }
    // Detaching releases the site at the end of each test; the null check covers a SetUp that
    // stopped before the child was made.
    void TearDown() override
    {
        if (child) child->Attach(nullptr);
    }
    void move(int x, int y) { child->MouseMove({ x, y }, 0); }
    bool down(int x, int y)
    {
        // Starts true, so the caller reads false only if ButtonDown clears it.
        bool taken = true;
        child->ButtonDown(0, { x, y }, 0, taken);
        return taken;
    }
    void up(int x, int y) { child->ButtonUp(0, { x, y }, 0); }
    bool dblclk(int x, int y)
    {
        bool taken = true;
        child->DoubleClick(0, { x, y }, 0, taken);
        return taken;
    }
    std::vector<std::int32_t> fired_ids() const
    {
        std::vector<std::int32_t> ids;
        for (auto const& f : site->fired)
            ids.push_back(f.id);
        return ids;
    }

    Ptr<FakeSite> site;
    Ptr<CChildObject> child;
};

// Attach leaves the object attached with no flags; Enable sets kEnabled, and hovering adds
// kHovered.
TEST_F(ChildObjectTest, LifecycleStatesAndFlags)
{
    EXPECT_EQ(child->state(), CChildObject::State::Attached);
    EXPECT_EQ(child->GetFlags(), 0u);
    child->Enable();
    EXPECT_EQ(child->state(), CChildObject::State::Enabled);
    EXPECT_EQ(child->GetFlags(), CChildObject::kEnabled);
    move(20, 20);
    EXPECT_EQ(child->GetFlags(), CChildObject::kEnabled | CChildObject::kHovered);
    Ptr<ILayerChild> shape;
    ASSERT_TRUE(child->GetCurrentShape(shape.put()));
    EXPECT_EQ(shape->GetId(), CnWString(u"a"));
    // The image closes: back to attached, nothing hovered, the cursor cleared.
    site->cursors.clear();
    child->Reset();
    EXPECT_EQ(child->state(), CChildObject::State::Attached);
    EXPECT_EQ(child->GetFlags(), 0u);
    EXPECT_FALSE(child->GetCurrentShape(shape.put()));
    // Reset clears the cursor with id 0 exactly once, because square a was hovered.
    EXPECT_EQ(site->cursors, std::vector<int> { 0 });
    EXPECT_TRUE(child->Attach(nullptr));
    EXPECT_EQ(child->state(), CChildObject::State::Detached);
    // Detached, nothing reaches the site.
    site->cursors.clear();
    // Once detached, Enable leaves the state unchanged and a move over a sets no cursor.
    child->Enable();
    move(20, 20);
    EXPECT_EQ(child->state(), CChildObject::State::Detached);
    EXPECT_TRUE(site->cursors.empty());
}

// This site refuses its first layer list, so Attach returns false.
TEST_F(ChildObjectTest, ASiteWithoutAFirstLayerIsDeclined)
{
    auto other = platform::com::make_object<FakeSite>();
    other->offer_layer = false;
    auto c = CChildObject::create();
    EXPECT_FALSE(c->Attach(other.get()));
    EXPECT_EQ(c->state(), CChildObject::State::Detached);
}

TEST_F(ChildObjectTest, BeforeTheFirstTileNothingHoversAndNothingFires)
{
    // Without Enable the object is only attached: a move over a hovers nothing, and presses and
    // double clicks are not taken.
    move(20, 20);
    EXPECT_FALSE(down(20, 20));
    up(20, 20);
    EXPECT_FALSE(dblclk(20, 20));
    EXPECT_TRUE(site->cursors.empty());
    EXPECT_TRUE(site->fired.empty());
}

TEST_F(ChildObjectTest, HoverAndCursorTable)
{
    child->Enable();
    struct Step {
        gdi::Point at;
        std::vector<int> cursors; // cursor calls this move makes
        bool hovered;
    };
    // Cursor 213 is set on entering any item, even when moving straight from a to b; cursor 0 only
    // on leaving every item; no call while the hovered item stays the same.
    Step const steps[] = {
        { { 200, 200 }, {}, false }, // over nothing
        { { 20, 20 }, { 213 }, true }, // onto a
        { { 30, 30 }, {}, true }, // still a: nothing changes
        { { 70, 20 }, { 213 }, true }, // straight onto b: no clearing in between
        { { 200, 200 }, { 0 }, false }, // off: cleared
        { { 210, 210 }, {}, false },
    };
    for (auto const& s : steps) {
        site->cursors.clear();
        move(s.at.x, s.at.y);
        EXPECT_EQ(site->cursors, s.cursors) << s.at.x << "," << s.at.y;
        EXPECT_EQ((child->GetFlags() & CChildObject::kHovered) != 0, s.hovered) << s.at.x << "," << s.at.y;
    }
}

// References held on an object, as a count.
std::uint32_t refs(ILayerChild* item)
{
    item->AddRef();
    return item->Release();
}

// Hovering holds one extra reference on the hovered item; moving onto b or onto nothing gives it
// back.
TEST_F(ChildObjectTest, TheItemLeftForAnotherIsReleased)
{
    child->Enable();
    Ptr<ILayerChild> a = site->layer->Find(CnWString(u"a"));
    std::uint32_t const resting = refs(a.get());
    move(20, 20);
    EXPECT_EQ(refs(a.get()), resting + 1);
    move(70, 20);
    EXPECT_EQ(refs(a.get()), resting);
    move(20, 20);
    move(200, 200);
    EXPECT_EQ(refs(a.get()), resting);
}

// Event 5 fires only when press and release fall on the same item, and event 6 only for a double
// click on an item.
TEST_F(ChildObjectTest, ClickAndDoubleClickTable)
{
    child->Enable();
    struct Gesture {
        char const* name;
        gdi::Point press, release;
        bool taken;
        std::vector<std::int32_t> fired;
    };
    Gesture const gestures[] = {
        { "click on a", { 20, 20 }, { 25, 25 }, true, { 5 } },
        { "press and release over nothing", { 200, 200 }, { 210, 210 }, false, {} },
        // The press is not taken (the view drags); the release over an item is no click.
        { "press on nothing, release on a", { 200, 200 }, { 20, 20 }, false, {} },
        { "press on a, release on b", { 20, 20 }, { 70, 20 }, true, {} },
        { "press on a, release outside", { 20, 20 }, { 200, 200 }, true, {} },
        { "click on b", { 70, 20 }, { 70, 25 }, true, { 5 } },
    };
    for (auto const& g : gestures) {
        site->fired.clear();
        // A move to each point comes first, as the mouse would send, so the item under the pointer
        // is the hovered one.
        move(g.press.x, g.press.y);
        EXPECT_EQ(down(g.press.x, g.press.y), g.taken) << g.name;
        move(g.release.x, g.release.y);
        up(g.release.x, g.release.y);
        EXPECT_EQ(fired_ids(), g.fired) << g.name;
    }
    site->fired.clear();
    move(20, 20);
    EXPECT_TRUE(dblclk(20, 20));
    move(200, 200);
    EXPECT_FALSE(dblclk(200, 200));
    EXPECT_EQ(fired_ids(), std::vector<std::int32_t> { 6 });
}

TEST_F(ChildObjectTest, EventsCarryTheTextParameterElseTheId)
{
    // Square a has no "text" parameter, so its click carries its id "a"; b's double click carries
    // "Harbour".
    child->Enable();
    move(20, 20);
    down(20, 20);
    up(20, 20);
    move(70, 20);
    dblclk(70, 20);
    ASSERT_EQ(site->fired.size(), 2u);
    EXPECT_EQ(site->fired[0].text, u"a");
    EXPECT_EQ(site->fired[1].text, u"Harbour");
}

// Reset between press and release drops the pending press, so a release over a after re-enabling
// fires nothing.
TEST_F(ChildObjectTest, AReleaseAfterTheImageClosedIsNoClick)
{
    child->Enable();
    move(20, 20);
    EXPECT_TRUE(down(20, 20));
    child->Reset();
    child->Enable();
    move(20, 20);
    up(20, 20);
    EXPECT_TRUE(site->fired.empty());
}

} // namespace
