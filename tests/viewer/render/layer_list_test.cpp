/*
 * Tests the layer list and the view bitmap. A fake layer child records its id in a shared vector
 * whenever it is drawn and hit-tests against its own bounds, so the tests can see which children
 * the list draws and in what order. geometry() builds the one fixed view that both layer-list
 * tests measure against. The view-bitmap test takes one bitmap through preparation, state changes,
 * reset, hold and destruction, and checks the state after each call.
 */
#include "platform/gdi/shapes.h"
#include "viewer/render/layer_list.h"
#include "viewer/render/view_bitmap.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using platform::gdi::Point;
using platform::gdi::Rect;

namespace {

using platform::com::Ptr;

// Layer child whose Draw only appends its narrowed id to the vector it was made with; only the
// pointer is kept, so the vector must outlive the child.
class Child final : public platform::com::Object<ILayerChild> {
public:
    static Ptr<Child> make(char16_t const* id, ImageRect bounds, std::vector<std::string>* drawn)
    {
        return platform::com::make_object<Child>(id, bounds, drawn);
    }
    CnWString GetId() override { return m_id; }
    ImageRect GetBounds() override { return m_bounds; }
    void Draw(platform::gdi::DeviceContext&, CViewGeometry const&) override
    {
        m_drawn->push_back(m_id.to_narrow());
    }
    bool HitTest(CViewGeometry const&, ImagePoint i) override
    {
        // Half-open bounds: { 460, 460, 470, 470 } takes 460..469 on each axis, and a point on the
        // right or bottom edge misses.
        return i.x >= m_bounds.left && i.x < m_bounds.right && i.y >= m_bounds.top && i.y < m_bounds.bottom;
    }

private:
    friend struct platform::com::ObjectAccess;
    Child(char16_t const* id, ImageRect bounds, std::vector<std::string>* drawn)
        : m_id(id)
        , m_bounds(bounds)
        , m_drawn(drawn)
    { }

    CnWString m_id;
    ImageRect m_bounds;
    std::vector<std::string>* m_drawn;
};

// A 1000 x 1000 image at one window pixel per image pixel in a 100 x 100 window centred on
// (500, 500): the window shows image 450..550 on both axes.
CViewGeometry geometry()
{
    CViewGeometry g;
    g.SetWindow({ 0, 0, 100, 100 });
    g.SetUp(1000, 1000, 3);
    g.SetMagnification(4);
    g.SetCentre(500, 500);
    return g;
}

} // namespace

TEST(LayerList, NamesFlagsAndOrder)
{
    std::vector<std::string> drawn;
    Ptr<CLayerList> list = CLayerList::create();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list.query<ILayerList>());
    list->SetName(CnWString(u"markup"));
    EXPECT_EQ(list->GetName().compare(u"markup"), 0);
    auto a = Child::make(u"a", ImageRect { 460, 460, 470, 470 }, &drawn);
    auto b = Child::make(u"b", ImageRect { 465, 465, 480, 480 }, &drawn);
    EXPECT_TRUE(list->Add(a.get()));
    EXPECT_TRUE(list->Add(b.get()));
    EXPECT_FALSE(list->Add(Child::make(u"a", ImageRect {}, &drawn).get())); // id taken
    EXPECT_FALSE(list->Add(nullptr));
    EXPECT_EQ(list->GetNames().compare(u"a;b"), 0);
    EXPECT_EQ(list->Find(CnWString(u"b")).get(), b.get());
    EXPECT_FALSE(list->Find(CnWString(u"c")));
    // ChangeFlags sets the first mask's bits, clears the second's and returns the result: 0 | 5 =
    // 5, then (5 | 2) with 4 cleared gives 3, then everything cleared gives 0.
    EXPECT_EQ(list->ChangeFlags(5, 0), 5u);
    EXPECT_EQ(list->ChangeFlags(2, 4), 3u);
    EXPECT_EQ(list->ChangeFlags(0, 0xFFFFFFFF), 0u);

    CViewGeometry const g = geometry();
    EXPECT_EQ(list->HitTest(g, { 468, 468 }).get(), a.get()); // both answer, the first in order wins
    EXPECT_EQ(list->HitTest(g, { 475, 475 }).get(), b.get());
    // 540 lies inside the window but in neither child's bounds.
    EXPECT_FALSE(list->HitTest(g, { 540, 540 }));

    // The list holds one reference of each child: a is held here and by the list.
    a->AddRef();
    EXPECT_EQ(a->Release(), 2u);
    Ptr<ILayerChild> removed = list->Remove(CnWString(u"a"));
    EXPECT_EQ(removed.get(), a.get());
    EXPECT_FALSE(list->Remove(CnWString(u"a")));
    removed.reset();
    a->AddRef();
    // After Remove and reset, only the test's own Ptr holds a, so the list gave up its reference
    // when it removed a.
    EXPECT_EQ(a->Release(), 1u);
    EXPECT_EQ(list->GetCount(), 1u);
    list->Clear();
    EXPECT_EQ(list->GetCount(), 0u);
}

TEST(LayerList, DrawsVisibleChildrenNearTheWindow)
{
    std::vector<std::string> drawn;
    Ptr<CLayerList> list = CLayerList::create();
    // The window shows image 450..550; ten window pixels are 10 image pixels.
    list->Add(Child::make(u"inside", ImageRect { 500, 500, 510, 510 }, &drawn).get());
    // margin starts at 552, 2 image pixels past the window's right edge at 550; far starts 11 past
    // it and is left out.
    list->Add(Child::make(u"margin", ImageRect { 552, 500, 560, 510 }, &drawn).get()); // within 10
    list->Add(Child::make(u"far", ImageRect { 561, 500, 570, 510 }, &drawn).get());
    // left ends at 441, 9 short of the window's left edge at 450, so it is drawn too.
    list->Add(Child::make(u"left", ImageRect { 430, 430, 441, 441 }, &drawn).get());

    CnImg img;
    ASSERT_TRUE(img.create(100, 100, 32));
    CViewGeometry const g = geometry();
    list->Draw(*img.dc(), g);
    EXPECT_TRUE(drawn.empty()); // not visible
    list->ChangeFlags(CLayerList::kVisible, 0);
    list->Draw(*img.dc(), g);
    // Children are drawn in the order they were added, with far skipped.
    EXPECT_EQ(drawn, (std::vector<std::string> { "inside", "margin", "left" }));
    EXPECT_EQ(img.dc()->bk_mode(), platform::gdi::TRANSPARENT);
}

TEST(ViewBitmap, StatesAndPreparation)
{
    CViewBitmap bitmap;
    // A new bitmap starts with a full redraw due.
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kFullRedraw);
    ASSERT_TRUE(bitmap.Prepare(40, 30, platform::gdi::rgb(10, 20, 30)));
    EXPECT_EQ(bitmap.GetImage().width(), 40);
    // The corner pixel (39, 29) shows that the fill reaches the last row and column.
    EXPECT_EQ(platform::gdi::get_pixel(*bitmap.GetImage().dc(), 39, 29), platform::gdi::rgb(10, 20, 30));
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kFullRedraw);
    bitmap.SetState(CViewBitmap::kChanged); // ignored while a full redraw is due
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kFullRedraw);
    // Reset clears the due full redraw and marks the bitmap stale.
    bitmap.Reset();
    EXPECT_TRUE(bitmap.IsStale());
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kChanged); // current but not held: changed
    bitmap.Hold(true);
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kCurrent);
    bitmap.SetState(CViewBitmap::kCurrent); // ignored
    bitmap.SetState(CViewBitmap::kChanged);
    // Hold(true) clears the staleness, and a later kChanged takes effect because no full redraw is
    // due.
    EXPECT_FALSE(bitmap.IsStale());
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kChanged);
    ASSERT_TRUE(bitmap.Prepare(40, 30, 0)); // same size: kept
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kChanged);
    bitmap.Destroy();
    // Once destroyed, the bitmap refuses Prepare even at a size it held before.
    EXPECT_FALSE(bitmap.Prepare(40, 30, 0));
}
