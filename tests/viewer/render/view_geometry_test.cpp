/*
 * Tests CViewGeometry, which maps between window pixels and image coordinates of a multi-level
 * image. Level codes set the magnification limits, magnification picks a view level and a scale,
 * the centre is clamped to the image, scrolling reports how far it got, and snapping makes tiles
 * whole window pixels. Each geometry is built in a fixed order: set the window, call SetUp with
 * image size and level count, then set the centre. Expected numbers follow from a unit of 16 for
 * finest level 4.
 */
#include "viewer/render/view_geometry.h"

#include <cmath>
#include <gtest/gtest.h>

using platform::gdi::Point;
using platform::gdi::Rect;

namespace {

// A 4000 x 3000 image of 5 levels (finest 4, unit 16) in a 1000 x 800 window.
CViewGeometry make_geometry()
{
    CViewGeometry g;
    g.SetWindow({ 0, 0, 1000, 800 });
    // Five levels give finest level 4 and unit 16, so magnification 16 shows one image pixel per
    // window pixel.
    EXPECT_TRUE(g.SetUp(4000, 3000, 5));
    g.SetCentre(2000, 1500);
    return g;
}

} // namespace

TEST(ViewGeometry, LevelCodesResolveAgainstTheFinestLevel)
{
    struct Case {
        uint32_t min_code;
        uint32_t max_code;
        double min_m;
        double max_m;
    };
    // Codes near 10000 count from the finest level, so 9998 is level 2 and gives magnification 2^2
    // = 4. Small codes are absolute levels, so 1 gives 2 and 3 gives 8.
    Case const cases[] = {
        { CViewGeometry::kNoLevel, CViewGeometry::kNoLevel, 1.0, 256.0 }, // none: [1, 2^(finest+4)]
        { 9998, 10000, 4.0, 16.0 }, // levels 2 and 4
        { 1, 3, 2.0, 8.0 }, // absolute levels
        { 10002, CViewGeometry::kNoLevel, 64.0, 256.0 }, // two above the finest
        { 9001, 9001, 1.0, 256.0 }, // below level 0: wraps (unsigned) and no longer limits
        { 5, 2, 32.0, 32.0 }, // minimum above maximum: the maximum follows
        { 2, CViewGeometry::kLevelCountMode, 8.0, 256.0 }, // two viewable levels
        { 0, CViewGeometry::kLevelCountMode, 1.0, 256.0 },
        { 5, CViewGeometry::kLevelCountMode, 1.0, 256.0 }, // more than the finest level
    };
    for (auto const& c : cases) {
        CViewGeometry g = make_geometry();
        // The maximum is set before the minimum, so the case {5, 2} shows setting a higher minimum
        // raising the maximum to 32.
        g.SetMaxLevel(c.max_code);
        g.SetMinLevel(c.min_code);
        EXPECT_EQ(g.GetMinMagnification(), c.min_m) << c.min_code << " " << c.max_code;
        EXPECT_EQ(g.GetMaxMagnification(), c.max_m) << c.min_code << " " << c.max_code;
        // Extreme requests check that SetMagnification clamps to exactly the limits the getters
        // report.
        g.SetMagnification(1e-3);
        EXPECT_EQ(g.GetMagnification(), c.min_m);
        g.SetMagnification(1e6);
        EXPECT_EQ(g.GetMagnification(), c.max_m);
    }
}

TEST(ViewGeometry, ViewLevelPerMagnification)
{
    struct Case {
        double m;
        int32_t level;
    };
    // Level 1 starts at 1.5, level 2 at 3.0 and level 3 at 6.0; the view level never goes past the
    // finest level 4, even at 200.
    Case const cases[] = { { 1.0, 0 }, { 1.49, 0 }, { 1.5, 1 }, { 2.99, 1 }, { 3.0, 2 }, { 5.99, 2 },
        { 6.0, 3 }, { 23.9, 4 }, { 24.0, 4 }, { 200.0, 4 } };
    CViewGeometry g = make_geometry();
    for (auto const& c : cases) {
        g.SetMagnification(c.m);
        EXPECT_EQ(g.GetMagnification(), c.m);
        EXPECT_EQ(g.GetViewLevel(), c.level) << c.m;
    }
    // SetMagnification returns false for a value equal to the current one, for zero and for NaN.
    EXPECT_FALSE(g.SetMagnification(200.0)); // unchanged
    EXPECT_FALSE(g.SetMagnification(0.0));
    EXPECT_FALSE(g.SetMagnification(NAN));
}

// Before SetUp the magnification cannot change, the scale reads 0, and Scroll fails and clears its
// free flag; SetUp with zero levels also fails.
TEST(ViewGeometry, NothingMovesBeforeSetUp)
{
    CViewGeometry g;
    EXPECT_FALSE(g.SetMagnification(4.0));
    EXPECT_EQ(g.GetScale(), 0.0);
    EXPECT_FALSE(g.IsUsable());
    int32_t dx = 5, dy = 5;
    bool free = true;
    EXPECT_FALSE(g.Scroll(dx, dy, free));
    EXPECT_FALSE(free);
    EXPECT_FALSE(g.SetUp(100, 100, 0));
}

TEST(ViewGeometry, ScaleAndFit)
{
    CViewGeometry g = make_geometry();
    // Scale is window pixels per finest-level image pixel: 0.5 * unit 16 gives magnification 8.
    EXPECT_TRUE(g.SetScale(0.5));
    EXPECT_EQ(g.GetMagnification(), 8.0);
    EXPECT_EQ(g.GetScale(), 0.5);
    EXPECT_TRUE(g.SetScale(-3.0));
    EXPECT_EQ(g.GetMagnification(), 3.0);
    // Fit: min((1000 - 59) / 4000, (800 - 59) / 3000) = 0.235 window pixels per image pixel.
    EXPECT_TRUE(g.SetScale(-1e9));
    EXPECT_DOUBLE_EQ(g.GetMagnification(), 941.0 / 4000 * 16);
    // In a 50 x 50 window the fit scale is far below the minimum, so the magnification clamps to
    // 1.0.
    g.SetWindow({ 0, 0, 50, 50 });
    g.SetScale(-1e9);
    EXPECT_EQ(g.GetMagnification(), 1.0);
    CViewGeometry unknown;
    unknown.SetWindow({ 0, 0, 500, 500 });
    unknown.SetUp(0, 0, 5);
    unknown.SetScale(-1e9);
    EXPECT_EQ(unknown.GetMagnification(), 8.0);
}

TEST(ViewGeometry, WindowAndImageRoundTrip)
{
    CViewGeometry g = make_geometry();
    // Midpoints are 510.5 and 420.5; only their integer parts form the centre.
    g.SetWindow({ 10, 20, 1011, 821 }); // centre (510, 420): the midpoints' integer parts
    EXPECT_EQ(g.GetWindowCentre(), (Point { 510, 420 }));
    for (double m : { 1.0, 3.7, 16.0, 123.4, 256.0 }) {
        g.SetMagnification(m);
        for (Point p : { Point { 10, 20 }, Point { 510, 420 }, Point { 1010, 820 }, Point { 777, 31 } }) {
            ImagePoint const i = g.WindowToImage(p);
            EXPECT_EQ(g.ImageToWindow(i), p) << m;
            // Image x is (window x - 510) * unit / m + centre x; at m = 3.7, window x 10 gives
            // -500 * 16 / 3.7 + 2000.
            EXPECT_DOUBLE_EQ(i.x, (p.x - 510) * 16 / m + 2000);
        }
        EXPECT_DOUBLE_EQ(g.ImageLength(10), 10 * 16 / m);
        EXPECT_EQ(g.WindowLength(g.ImageLength(333)), 333);
    }
    // Ties go to the even neighbour: at m = unit one image pixel is one window pixel.
    g.SetMagnification(16.0);
    EXPECT_EQ(g.ImageToWindow(ImagePoint { 2002.5, 1500 }).x, 512);
    EXPECT_EQ(g.ImageToWindow(ImagePoint { 2003.5, 1500 }).x, 514);
    EXPECT_EQ(g.ImageToWindow(ImagePoint { 1997.5, 1500 }).x, 508);
    EXPECT_EQ(g.WindowLength(2.5), 2);
    EXPECT_EQ(g.WindowLength(3.5), 4);
    // At m = 16 offsets carry over one to one: image 2000..2010 lands on window 510..520.
    EXPECT_EQ(g.ImageToWindow(ImageRect { 2000, 1500, 2010, 1520 }), (Rect { 510, 420, 520, 440 }));
}

TEST(ViewGeometry, CentreIsClampedToTheLastPixel)
{
    CViewGeometry g = make_geometry();
    // Each coordinate is clamped to 0 .. size - 1, here x to 0 and y to 2999.
    EXPECT_TRUE(g.SetCentre(-5, 1e9));
    EXPECT_EQ(g.GetCentre(), (ImagePoint { 0, 2999 }));
    // The request clamps to the same point, so nothing changes and SetCentre returns false.
    EXPECT_FALSE(g.SetCentre(-1, 5000));
    g.SetClamp(false);
    EXPECT_TRUE(g.SetCentre(-1, 5000));
    EXPECT_EQ(g.GetCentre(), (ImagePoint { -1, 5000 }));
}

TEST(ViewGeometry, ScrollAgainstTheEdges)
{
    struct Case {
        ImagePoint start;
        int32_t dx, dy;
        bool result;
        bool free;
        int32_t out_dx, out_dy;
        ImagePoint end;
    };
    // m = 16 (unit): one window pixel is one image pixel.
    Case const cases[] = {
        { { 2000, 1500 }, 10, -20, true, true, 10, -20, { 2010, 1480 } }, // free move
        { { 0, 1500 }, -10, 5, true, true, 0, 5, { 0, 1505 } }, // x held entirely at the left
        { { 2000, 2999 }, 7, 10, true, true, 7, 0, { 2007, 2999 } }, // y held at the bottom
        { { 3995, 1500 }, 10, 5, true, false, 10, 5, { 3999, 1505 } }, // x clamped part-way
        { { 0, 0 }, -3, -3, false, false, -3, -3, { 0, 0 } }, // nothing moved
    };
    for (auto const& c : cases) {
        CViewGeometry g = make_geometry();
        g.SetMagnification(16.0);
        g.SetCentre(c.start.x, c.start.y);
        int32_t dx = c.dx, dy = c.dy;
        // free starts as the opposite of the expected value, so each case proves that Scroll
        // writes it.
        bool free = !c.free;
        // An axis blocked entirely has its delta zeroed; one clamped part-way keeps its requested
        // delta and clears free, as 3995 + 10 stops at 3999.
        EXPECT_EQ(g.Scroll(dx, dy, free), c.result);
        EXPECT_EQ(free, c.free);
        EXPECT_EQ(dx, c.out_dx);
        EXPECT_EQ(dy, c.out_dy);
        EXPECT_EQ(g.GetCentre(), c.end);
    }
}

TEST(ViewGeometry, SnapMakesATileAWholeNumberOfWindowPixels)
{
    CViewGeometry g = make_geometry();
    for (double m : { 1.3, 2.2, 5.1, 7.77, 30.0 }) {
        g.SetMagnification(m);
        g.SnapMagnification(256);
        // k converts a view-level tile to finest-level pixels, so w is the tile's width in window
        // pixels.
        double const k = std::ldexp(1.0, g.GetFinestLevel() - g.GetViewLevel());
        double const w = 256 * g.GetMagnification() * k / g.GetUnit();
        EXPECT_NEAR(w, std::round(w), 1e-9) << m;
        // Snapping moves the tile width by at most half a window pixel.
        EXPECT_NEAR(w, 256 * m * k / 16, 0.5 + 1e-9);
    }
}

TEST(ViewGeometry, SnapNeverGivesMagnificationZero)
{
    // An unclamped geometry (a small layer box) where a tile shows below half a window pixel.
    CViewGeometry g;
    g.SetClamp(false);
    g.SetWindow({ 0, 0, 100, 100 });
    // A 2^20 image at magnification 0.001 makes a 256-pixel tile far below half a window pixel,
    // which would round to zero.
    g.SetUp(1 << 20, 1 << 20, 13);
    g.SetCentre(0, 0);
    g.SetMagnification(0.001);
    g.SnapMagnification(256);
    EXPECT_GT(g.GetMagnification(), 0.0);
    EXPECT_EQ(g.WindowLength(g.ImageLength(1)), 1);
    EXPECT_TRUE(std::isfinite(g.WindowToImage(Point { 100, 100 }).x));
}

TEST(ViewGeometry, ZoomCapAndUsability)
{
    CViewGeometry g = make_geometry();
    EXPECT_TRUE(g.IsUsable());
    g.SetMagnification(1000);
    EXPECT_EQ(g.GetMagnification(), 256.0);
    EXPECT_TRUE(g.IsAtMaxZoom());
    g.SetLevelCount(5); // two window pixels per image pixel
    EXPECT_EQ(g.GetScale(), 2.0);
    EXPECT_FALSE(g.IsAtMaxZoom());
    g.SetLevelCount(CViewGeometry::kNoLevel);
    // With no level count the magnification falls to 1.0 and the geometry is no longer usable.
    EXPECT_EQ(g.GetMagnification(), 1.0);
    EXPECT_FALSE(g.IsUsable());
}

TEST(ViewGeometry, DrawableOnlyWhileTheWindowSeesTheImage)
{
    CViewGeometry g = make_geometry();
    g.SetClamp(false);
    g.SetMagnification(16);
    EXPECT_TRUE(g.IsDrawable());
    g.SetCentre(-600, 1500); // the window spans image x -1100 .. -100
    EXPECT_FALSE(g.IsDrawable());
    // The window now spans -900 .. 100 and overlaps the image.
    g.SetCentre(-400, 1500);
    EXPECT_TRUE(g.IsDrawable());
    g.SetMagnification(0.5); // below the minimum
    EXPECT_FALSE(g.IsDrawable());
}

TEST(ViewGeometry, SetUpKeepsTheViewOfThePreviousImage)
{
    CViewGeometry g = make_geometry();
    g.SetMagnification(5.0);
    g.SetCentre(100, 200);
    ASSERT_TRUE(g.SetUp(8000, 6000, 6));
    EXPECT_EQ(g.GetMagnification(), 5.0);
    EXPECT_EQ(g.GetCentre(), (ImagePoint { 100, 200 }));
    // Six levels make the finest level 5 and the unit 2^5 = 32; the zoom cap level is finest + 4 =
    // 9, matching the 2^(finest + 4) maximum.
    EXPECT_EQ(g.GetUnit(), 32.0);
    EXPECT_EQ(g.GetZoomCapLevel(), 9u);
}
