#include "platform/gdi/region.h"

#include <gtest/gtest.h>

using namespace platform::gdi;

namespace {

int area(Region const& r)
{
    int a = 0;
    for (Rect const& x : r.rects())
        a += x.width() * x.height();
    return a;
}

bool disjoint(Region const& r)
{
    auto const& v = r.rects();
    for (size_t i = 0; i < v.size(); ++i)
        for (size_t j = i + 1; j < v.size(); ++j)
            if (v[i].intersects(v[j])) return false;
    return true;
}

} // namespace

TEST(Region, UnionOfOverlappingRectanglesCoversEachPointOnce)
{
    Region r(Rect { 0, 0, 10, 10 });
    r.unite(Rect { 5, 5, 15, 15 });
    EXPECT_TRUE(disjoint(r));
    EXPECT_EQ(area(r), 100 + 100 - 25);
    EXPECT_EQ(r.box(), (Rect { 0, 0, 15, 15 }));
    EXPECT_EQ(r.kind(), COMPLEXREGION);
    EXPECT_TRUE(r.contains({ 12, 12 }));
    EXPECT_FALSE(r.contains({ 12, 2 }));
    EXPECT_FALSE(r.contains({ 15, 15 })); // right and bottom edges are outside
}

TEST(Region, TouchingRectanglesMergeAndContainedOnesAddNothing)
{
    Region r(Rect { 0, 0, 5, 5 });
    r.unite(Rect { 5, 0, 10, 5 });
    EXPECT_EQ(r.kind(), SIMPLEREGION);
    r.unite(Rect { 2, 2, 4, 4 });
    EXPECT_EQ(r.rects().size(), 1u);
    r.unite(Rect { 3, 3, 3, 9 }); // empty: ignored
    EXPECT_EQ(area(r), 50);
}

TEST(Region, IntersectSubtractOffset)
{
    Region r = Region::from_rects(std::vector<Rect> { { 0, 0, 10, 10 }, { 20, 0, 30, 10 } });
    Region cut = r;
    cut.intersect(Rect { 5, 5, 25, 25 });
    EXPECT_EQ(area(cut), 25 + 25);
    Region hole = r;
    hole.subtract(Rect { 2, 2, 4, 4 });
    EXPECT_EQ(area(hole), 200 - 4);
    EXPECT_TRUE(disjoint(hole));
    EXPECT_FALSE(hole.contains({ 3, 3 }));
    hole.offset(100, 0);
    EXPECT_TRUE(hole.contains({ 100, 0 }));
    EXPECT_TRUE(Region().is_empty());
    EXPECT_EQ(Region().kind(), NULLREGION);
    EXPECT_EQ(Region().box(), Rect {});
    Region none = r;
    none.intersect(Rect { 10, 0, 20, 10 });
    EXPECT_TRUE(none.is_empty());
}

TEST(Region, SameAreaIgnoresTheSplit)
{
    Region a(Rect { 0, 0, 10, 10 });
    Region b(Rect { 0, 0, 10, 5 });
    b.unite(Rect { 0, 5, 10, 10 });
    EXPECT_EQ(a, b);
    b.subtract(Rect { 9, 9, 10, 10 });
    EXPECT_FALSE(a == b);
}
