#include "platform/gdi/region.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <utility>
#include <vector>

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

namespace {

// The pixels of `r` inside a 24 x 24 field, one bit each.
std::vector<bool> pixels(Region const& r)
{
    std::vector<bool> field(24 * 24);
    for (Rect const& x : r.rects())
        for (int y = x.top; y < x.bottom; ++y)
            for (int c = x.left; c < x.right; ++c)
                field[std::size_t(y * 24 + c)] = true;
    return field;
}

// The banded form: sorted by top then left, one top and bottom per band, apart and not
// touching within a band, bands apart, touching bands different.
bool banded(Region const& r)
{
    auto const& v = r.rects();
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i].is_empty()) return false;
        if (i == 0) continue;
        Rect const& p = v[i - 1];
        Rect const& q = v[i];
        if (p.top == q.top) {
            if (p.bottom != q.bottom || p.right >= q.left) return false;
        } else if (q.top < p.bottom) {
            return false;
        }
    }
    // Touching bands with the same spans would be one band.
    std::vector<std::vector<std::pair<int, int>>> spans;
    std::vector<std::pair<int, int>> rows;
    for (std::size_t i = 0; i < v.size();) {
        std::size_t e = i;
        std::vector<std::pair<int, int>> s;
        while (e < v.size() && v[e].top == v[i].top)
            s.emplace_back(v[e].left, v[e].right), ++e;
        if (!rows.empty() && rows.back().second == v[i].top && spans.back() == s) return false;
        rows.emplace_back(v[i].top, v[i].bottom);
        spans.push_back(s);
        i = e;
    }
    return true;
}

} // namespace

// Unions, intersections and differences of random rectangles, against their pixels: the
// result covers exactly the pixels it should, in the banded form, one form per area.
TEST(Region, OperationsMatchTheirPixelsAndKeepTheBandedForm)
{
    std::mt19937 random(53);
    auto rect = [&] {
        int const l = int(random() % 24), t = int(random() % 24);
        return Rect { l, t, l + 1 + int(random() % (24 - l)), t + 1 + int(random() % (24 - t)) };
    };
    auto region = [&] {
        std::vector<Rect> rects(1 + random() % 6);
        for (Rect& r : rects)
            r = rect();
        return Region::from_rects(rects);
    };
    for (int round = 0; round < 2000; ++round) {
        Region const a = region();
        Region const b = region();
        std::vector<bool> const pa = pixels(a), pb = pixels(b);
        Region u = a, i = a, s = a;
        u.unite(b);
        i.intersect(b);
        s.subtract(b);
        std::vector<bool> const pu = pixels(u), pi = pixels(i), ps = pixels(s);
        for (std::size_t k = 0; k < pa.size(); ++k) {
            ASSERT_EQ(pu[k], pa[k] || pb[k]) << "round " << round;
            ASSERT_EQ(pi[k], pa[k] && pb[k]) << "round " << round;
            ASSERT_EQ(ps[k], pa[k] && !pb[k]) << "round " << round;
        }
        for (Region const* r : std::initializer_list<Region const*> { &a, &u, &i, &s }) {
            ASSERT_TRUE(banded(*r)) << "round " << round;
            ASSERT_TRUE(disjoint(*r)) << "round " << round;
        }
        // One union rectangle by rectangle, the other at once: the same form.
        Region one_by_one = a;
        for (Rect const& r : b.rects())
            one_by_one.unite(r);
        ASSERT_EQ(one_by_one.rects(), u.rects()) << "round " << round;
        EXPECT_EQ(u.same_area(b), pu == pb);
    }
}

// The finished tiles of a paint, each grown by a pixel so that neighbours overlap, united at
// once in any order: the work grows as n log n (a union per tile, sorted each time, grew as
// n^2 log n and held a paint of 240,000 one-pixel tiles for minutes).
TEST(Region, UnionOfManyTilesTakesAboutNLogNSteps)
{
    std::mt19937 random(53);
    auto steps_for = [&](int side, int tile) {
        std::vector<Rect> rects;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                rects.push_back({ x * tile - 1, y * tile - 1, x * tile + tile + 1, y * tile + tile + 1 });
        std::shuffle(rects.begin(), rects.end(), random);
        std::uint64_t const before = Region::work_steps();
        Region const r = Region::from_rects(rects);
        std::uint64_t const steps = Region::work_steps() - before;
        EXPECT_EQ(r.rects().size(), 1u);
        EXPECT_EQ(r.box(), (Rect { -1, -1, side * tile + 1, side * tile + 1 }));
        return steps;
    };
    for (int const tile : { 1, 16 }) {
        SCOPED_TRACE(tile);
        for (int const side : { 64, 128, 256 }) {
            double const n = double(side) * side;
            std::uint64_t const steps = steps_for(side, tile);
            EXPECT_LE(double(steps), 12.0 * n * std::log2(n)) << steps << " steps for " << n << " tiles";
        }
    }
}
