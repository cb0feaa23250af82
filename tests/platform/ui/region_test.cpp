/*
 * Checks the region type's set operations, equality, bounds and offsetting by comparing its
 * reported area with a pixel-by-pixel count from contains(). Each combine case gives the expected
 * pixel counts of a∪b, a−b and a∩b. If area(), the brute-force count and the sum of rects()
 * disagree, the region is either wrong or made of overlapping rectangles.
 */
#include "platform/ui/region.h"

#include <gtest/gtest.h>

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Region;

namespace {

// Counts the pixels of a region by brute force, to check the banded form against.
std::int64_t count_pixels(Region const& r, Rect within)
{
    std::int64_t n = 0;
    // Rect edges are half-open: left and top are inside, right and bottom are not, so a 10×10 rect
    // starting at 0 covers x 0..9.
    for (int y = within.top; y < within.bottom; ++y)
        for (int x = within.left; x < within.right; ++x)
            n += r.contains({ x, y }) ? 1 : 0;
    return n;
}

struct CombineCase {
    char const* name;
    Rect a;
    Rect b;
    std::int64_t united;
    std::int64_t subtracted;
    std::int64_t intersected;
};

// Cross: a is 12×4=48 and b is 4×12=48, sharing a 4×4=16 middle. The union is 48+48−16=80 and a−b
// is 48−16=32. Empty other has zero width, so it changes nothing.
constexpr CombineCase kCombineCases[] = {
    { "disjoint", { 0, 0, 10, 10 }, { 20, 0, 30, 10 }, 200, 100, 0 },
    { "overlapping corner", { 0, 0, 10, 10 }, { 5, 5, 15, 15 }, 175, 75, 25 },
    { "inside", { 0, 0, 10, 10 }, { 2, 2, 4, 4 }, 100, 96, 4 },
    { "cross", { 0, 4, 12, 8 }, { 4, 0, 8, 12 }, 80, 32, 16 },
    { "touching edge", { 0, 0, 10, 10 }, { 10, 0, 20, 10 }, 200, 100, 0 },
    { "empty other", { 0, 0, 10, 10 }, { 5, 5, 5, 9 }, 100, 100, 0 },
};

} // namespace

TEST(Region, CombinationsCoverTheRightPixels)
{
    for (auto const& c : kCombineCases) {
        SCOPED_TRACE(c.name);
        Region u(c.a);
        u.unite(c.b);
        Region s(c.a);
        s.subtract(c.b);
        Region i(c.a);
        i.intersect(c.b);
        EXPECT_EQ(u.area(), c.united);
        EXPECT_EQ(s.area(), c.subtracted);
        EXPECT_EQ(i.area(), c.intersected);
        // Reaches one past every rectangle in the table, whose largest right edge is 30.
        Rect const all { -1, -1, 31, 31 };
        EXPECT_EQ(count_pixels(u, all), c.united);
        EXPECT_EQ(count_pixels(s, all), c.subtracted);
        EXPECT_EQ(count_pixels(i, all), c.intersected);
        // The rectangles handed out never overlap: their areas add up to the region's.
        std::int64_t sum = 0;
        for (auto const& r : u.rects())
            sum += std::int64_t(r.width()) * r.height();
        EXPECT_EQ(sum, c.united);
    }
}

TEST(Region, SamePixelsCompareEqualWhateverTheOrderOfBuilding)
{
    Region a(Rect { 0, 0, 10, 5 });
    a.unite(Rect { 0, 5, 10, 10 });
    Region b(Rect { 0, 0, 5, 10 });
    b.unite(Rect { 5, 0, 10, 10 });
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, Region(Rect { 0, 0, 10, 10 }));
    // One rectangle shows that the two equal halves were merged, not kept as two bands.
    EXPECT_EQ(a.rects().size(), 1u);
}

TEST(Region, BoundsOffsetAndEmptiness)
{
    Region r(Rect { 5, 5, 10, 10 });
    r.unite(Rect { 20, 0, 25, 3 });
    EXPECT_EQ(r.bounds(), (Rect { 5, 0, 25, 10 }));
    r.offset(-5, 2);
    EXPECT_EQ(r.bounds(), (Rect { 0, 2, 20, 12 }));
    EXPECT_TRUE(r.contains({ 0, 7 }));
    // (5,5) here is (10,3) before the offset, which lies in neither rectangle.
    EXPECT_FALSE(r.contains({ 5, 2 + 3 }));
    // Before the offset this is {19,0,21,1}, which overlaps the second rectangle at x=20.
    EXPECT_TRUE(r.intersects({ 14, 2, 16, 3 }));
    r.subtract(Rect { -100, -100, 100, 100 });
    EXPECT_TRUE(r.is_empty());
    EXPECT_EQ(r.bounds(), Rect {});
    // A rectangle whose right lies left of its left makes an empty region.
    EXPECT_TRUE(Region(Rect { 3, 3, 1, 9 }).is_empty());
}
