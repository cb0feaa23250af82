#include "platform/gdi/shapes.h"
#include "viewer/render/layer_list.h"
#include "viewer/render/view_bitmap.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using platform::gdi::Point;
using platform::gdi::Rect;

namespace {

class Child final : public ILayerChild {
public:
    Child(char const* name, ImageRect bounds, std::vector<std::string>* drawn)
        : m_name(name)
        , m_bounds(bounds)
        , m_drawn(drawn)
    { }
    CnString GetName() const override { return m_name; }
    ImageRect GetBounds() const override { return m_bounds; }
    void Draw(platform::gdi::DeviceContext& dc, CViewGeometry const&) override
    {
        m_bk_mode = dc.bk_mode();
        m_drawn->push_back(m_name.c_str());
    }
    bool HitTest(Point p, CViewGeometry const& g) override
    {
        ImagePoint const i = g.WindowToImage(p);
        return i.x >= m_bounds.left && i.x < m_bounds.right && i.y >= m_bounds.top && i.y < m_bounds.bottom;
    }
    int m_bk_mode { 0 };

private:
    CnString m_name;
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
    CLayerList list;
    list.SetName(CnString("markup"));
    EXPECT_EQ(list.GetName().compare("markup"), 0);
    auto a = std::make_shared<Child>("a", ImageRect { 460, 460, 470, 470 }, &drawn);
    auto b = std::make_shared<Child>("b", ImageRect { 465, 465, 480, 480 }, &drawn);
    EXPECT_TRUE(list.Add(a));
    EXPECT_TRUE(list.Add(b));
    EXPECT_FALSE(list.Add(std::make_shared<Child>("a", ImageRect {}, &drawn))); // name taken
    EXPECT_FALSE(list.Add(nullptr));
    EXPECT_EQ(list.GetNames().compare("a;b"), 0);
    EXPECT_EQ(list.Find(CnString("b")), b);
    EXPECT_EQ(list.Find(CnString("c")), nullptr);
    EXPECT_EQ(list.ChangeFlags(5, 0), 5u);
    EXPECT_EQ(list.ChangeFlags(2, 4), 3u);
    EXPECT_EQ(list.ChangeFlags(0, 0xFFFFFFFF), 0u);

    CViewGeometry const g = geometry();
    EXPECT_EQ(list.HitTest({ 18, 18 }, g), a); // image 468: both answer, the first in order wins
    EXPECT_EQ(list.HitTest({ 25, 25 }, g), b);
    EXPECT_EQ(list.HitTest({ 90, 90 }, g), nullptr);

    auto const removed = list.Remove(CnString("a"));
    EXPECT_EQ(removed, a);
    EXPECT_EQ(list.Remove(CnString("a")), nullptr);
    EXPECT_EQ(list.GetCount(), 1u);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(LayerList, DrawsVisibleChildrenNearTheWindow)
{
    std::vector<std::string> drawn;
    CLayerList list;
    // The window shows image 450..550; ten window pixels are 10 image pixels.
    list.Add(std::make_shared<Child>("inside", ImageRect { 500, 500, 510, 510 }, &drawn));
    list.Add(std::make_shared<Child>("margin", ImageRect { 552, 500, 560, 510 }, &drawn)); // within 10
    list.Add(std::make_shared<Child>("far", ImageRect { 561, 500, 570, 510 }, &drawn));
    list.Add(std::make_shared<Child>("left", ImageRect { 430, 430, 441, 441 }, &drawn));

    CnImg img;
    ASSERT_TRUE(img.create(100, 100, 32));
    CViewGeometry const g = geometry();
    list.Draw(*img.dc(), g);
    EXPECT_TRUE(drawn.empty()); // not visible
    list.ChangeFlags(CLayerList::kVisible, 0);
    list.Draw(*img.dc(), g);
    EXPECT_EQ(drawn, (std::vector<std::string> { "inside", "margin", "left" }));
    EXPECT_EQ(img.dc()->bk_mode(), platform::gdi::TRANSPARENT);
}

TEST(ViewBitmap, StatesAndPreparation)
{
    CViewBitmap bitmap;
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kFullRedraw);
    ASSERT_TRUE(bitmap.Prepare(40, 30, platform::gdi::rgb(10, 20, 30)));
    EXPECT_EQ(bitmap.GetImage().width(), 40);
    EXPECT_EQ(platform::gdi::get_pixel(*bitmap.GetImage().dc(), 39, 29), platform::gdi::rgb(10, 20, 30));
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kFullRedraw);
    bitmap.SetState(CViewBitmap::kChanged); // ignored while a full redraw is due
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kFullRedraw);
    bitmap.Reset();
    EXPECT_TRUE(bitmap.IsStale());
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kChanged); // current but not held: changed
    bitmap.Hold(true);
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kCurrent);
    bitmap.SetState(CViewBitmap::kCurrent); // ignored
    bitmap.SetState(CViewBitmap::kChanged);
    EXPECT_FALSE(bitmap.IsStale());
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kChanged);
    ASSERT_TRUE(bitmap.Prepare(40, 30, 0)); // same size: kept
    EXPECT_EQ(bitmap.GetState(), CViewBitmap::kChanged);
    bitmap.Destroy();
    EXPECT_FALSE(bitmap.Prepare(40, 30, 0));
}
