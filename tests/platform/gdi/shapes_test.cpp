/*
 * Tests the GDI drawing primitives by drawing into a gditest Canvas and reading its pixels back.
 * Each test makes a fresh canvas, usually fills it white, selects a pen and brush into its device
 * context, draws, and then checks chosen pixels or the bounding box that touched finds. Together
 * they pin down the polygon fill rules, which pixels count as inside, where pen styles and widths
 * put the outline, how hatches follow the brush origin, how pixel access obeys the clip, that a
 * line leaves out its end pixel, and that very large coordinates still draw their visible part.
 */
#include "gdi_test_support.h"
#include "platform/gdi/shapes.h"

#include <gtest/gtest.h>

using namespace platform::gdi;
using gditest::Canvas;

namespace {

constexpr COLORREF kWhite = rgb(255, 255, 255);
constexpr COLORREF kInk = rgb(0, 0, 200);
constexpr COLORREF kFrame = rgb(200, 0, 0);

// The box of pixels that differ from white.
Rect touched(Canvas const& c)
{
    // The box starts inverted, with left and top at 2^20 and right and bottom at -2^20, so the
    // first non-white pixel sets all four edges. This holds for any canvas smaller than 2^20
    // pixels.
    Rect box { 1 << 20, 1 << 20, -(1 << 20), -(1 << 20) };
    bool any = false;
    for (int y = 0; y < c.bitmap->height(); ++y)
        for (int x = 0; x < c.bitmap->width(); ++x)
            if (c.at(x, y) != kWhite) {
                any = true;
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                // Right and bottom are exclusive, hence the + 1: a lone changed pixel at (3,4)
                // gives {3,4,4,5}.
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    // An all-white canvas gives the default empty Rect, which tests compare with Rect {}.
    return any ? box : Rect {};
}

} // namespace

TEST(Polygon, EvenOddStarLeavesItsCentreEmpty)
{
    // A five-pointed star drawn as one self-intersecting path.
    std::vector<Point> const star { { 50, 5 }, { 76, 90 }, { 8, 36 }, { 92, 36 }, { 24, 90 } };
    Canvas c(100, 100);
    c.fill(kWhite);
    c.dc->select(Pen::null_pen());
    c.dc->select(Brush::solid(kInk));
    ASSERT_TRUE(polygon(*c.dc, star));
    // Under the default alternate rule, the path crosses the central pentagon twice, so the
    // pentagon stays unfilled. (50,52) lies inside it.
    EXPECT_EQ(c.at(50, 52), kWhite); // centre: inside twice
    EXPECT_EQ(c.at(50, 20), kInk); // top point
    EXPECT_EQ(c.at(20, 40), kInk); // left arm
    EXPECT_EQ(c.at(5, 5), kWhite);

    Canvas w(100, 100);
    w.fill(kWhite);
    w.dc->select(Pen::null_pen());
    w.dc->select(Brush::solid(kInk));
    // set_poly_fill_mode returns the mode it replaces, so this also checks that the default is
    // ALTERNATE.
    EXPECT_EQ(w.dc->set_poly_fill_mode(WINDING), ALTERNATE);
    ASSERT_TRUE(polygon(*w.dc, star));
    // The winding rule counts the pentagon's nonzero winding as inside, so the same path now fills
    // it.
    EXPECT_EQ(w.at(50, 52), kInk);
}

TEST(Polygon, FillsPixelsWhoseCentresAreInside)
{
    Canvas c(10, 10);
    c.fill(kWhite);
    c.dc->select(Pen::null_pen());
    c.dc->select(Brush::solid(kInk));
    std::vector<Point> const square { { 2, 2 }, { 6, 2 }, { 6, 6 }, { 2, 6 } };
    ASSERT_TRUE(polygon(*c.dc, square));
    // The square from 2 to 6 fills pixels 2..5: their centres at 2.5..5.5 are inside, while 6.5 is
    // not, so the exclusive right and bottom are 6.
    EXPECT_EQ(touched(c), (Rect { 2, 2, 6, 6 }));
}

TEST(Rectangle, InsideFramePenStaysInsideTheBox)
{
    for (int width : { 1, 2, 3, 6 }) {
        Canvas c(40, 40);
        c.fill(kWhite);
        c.dc->select(Pen::create(PS_INSIDEFRAME, width, kFrame));
        c.dc->select(Brush::null_brush());
        ASSERT_TRUE(rectangle(*c.dc, 10, 10, 30, 25));
        // For every width, an inside-frame pen keeps to the box {10,10,30,25}; a centred pen would
        // spill outside it.
        EXPECT_EQ(touched(c), (Rect { 10, 10, 30, 25 })) << width;
        // The left band of the frame is exactly width pixels wide. For width 3, columns 10..12 are
        // frame and column 13 is already inside.
        EXPECT_EQ(c.at(10 + width - 1, 17), kFrame) << width;
        EXPECT_EQ(c.at(10 + width, 17), kWhite) << width; // null brush leaves the inside
        // (29,24) is the last pixel inside the exclusive box, so the bottom-right corner must be
        // drawn.
        EXPECT_EQ(c.at(29, 24), kFrame);

        Canvas e(40, 40);
        e.fill(kWhite);
        e.dc->select(Pen::create(PS_INSIDEFRAME, width, kFrame));
        e.dc->select(Brush::solid(kInk));
        // An ellipse drawn with the same pen also stays within its bounding box, and the solid
        // brush reaches its centre.
        ASSERT_TRUE(ellipse(*e.dc, 10, 10, 30, 25));
        Rect const t = touched(e);
        EXPECT_GE(t.left, 10);
        EXPECT_GE(t.top, 10);
        EXPECT_LE(t.right, 30);
        EXPECT_LE(t.bottom, 25);
        EXPECT_EQ(e.at(20, 17), kInk);
    }
}

TEST(Rectangle, WideSolidPenIsCentredAndNullPenShrinksTheFill)
{
    Canvas c(40, 40);
    c.fill(kWhite);
    c.dc->select(Pen::create(PS_SOLID, 3, kFrame));
    c.dc->select(Brush::solid(kInk));
    rectangle(*c.dc, 10, 10, 20, 20);
    // A width-3 solid pen is centred on the outline, so it reaches one pixel past each edge:
    // {10,10,20,20} becomes {9,9,21,21}.
    EXPECT_EQ(touched(c), (Rect { 9, 9, 21, 21 }));
    EXPECT_EQ(c.at(12, 12), kInk);

    Canvas n(40, 40);
    n.fill(kWhite);
    n.dc->select(Pen::null_pen());
    n.dc->select(Brush::solid(kInk));
    rectangle(*n.dc, 10, 10, 20, 20);
    // With a null pen, the fill alone covers one pixel less on the right and bottom:
    // {10,10,19,19}.
    EXPECT_EQ(touched(n), (Rect { 10, 10, 19, 19 }));
}

TEST(Brush, HatchFollowsTheBrushOrigin)
{
    auto hatch = Brush::hatch(HS_VERTICAL, kInk);
    // Returns the columns of row 0 that take hatch ink on a 16-by-2 strip for the given brush
    // origin.
    auto columns = [&](Point origin) {
        Canvas c(16, 2);
        c.fill(kWhite);
        // A transparent background leaves the gaps white, so only the hatch lines differ from the
        // fill.
        c.dc->set_bk_mode(TRANSPARENT);
        c.dc->set_brush_origin(origin);
        fill_rect(*c.dc, { 0, 0, 16, 2 }, *hatch);
        std::vector<int> xs;
        for (int x = 0; x < 16; ++x)
            if (c.at(x, 0) == kInk) xs.push_back(x);
        return xs;
    };
    // The vertical hatch repeats every 8 pixels, so origin x 0 puts its lines at columns 0 and 8.
    EXPECT_EQ(columns({ 0, 0 }), (std::vector<int> { 0, 8 }));
    EXPECT_EQ(columns({ 3, 0 }), (std::vector<int> { 3, 11 }));
    // A negative origin wraps modulo 8: x -1 puts lines at 7 and 15. The y part of the origin does
    // not move vertical lines.
    EXPECT_EQ(columns({ -1, 5 }), (std::vector<int> { 7, 15 }));

    // Opaque background fills the gaps with the background colour; each style has its lines.
    Canvas o(8, 8);
    // This canvas is never filled, and the background mode stays opaque, so every pixel of the
    // rectangle becomes either ink or green.
    o.dc->set_bk_color(rgb(0, 255, 0));
    fill_rect(*o.dc, { 0, 0, 8, 8 }, *Brush::hatch(HS_FDIAGONAL, kInk));
    // With origin 0, the forward diagonal runs through each (i,i).
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(o.at(i, i), kInk);
    EXPECT_EQ(o.at(1, 0), rgb(0, 255, 0));
    struct StyleCase {
        HatchStyle style;
        Point on, off;
    };
    // Each case names one pixel that lies on that style's lines and one that lies off them.
    for (StyleCase s :
        { StyleCase { HS_HORIZONTAL, { 5, 0 }, { 5, 1 } }, StyleCase { HS_BDIAGONAL, { 7, 0 }, { 0, 0 } },
            StyleCase { HS_CROSS, { 0, 5 }, { 5, 5 } }, StyleCase { HS_DIAGCROSS, { 1, 6 }, { 1, 5 } } }) {
        Canvas h(8, 8);
        h.fill(kWhite);
        h.dc->set_bk_mode(TRANSPARENT);
        fill_rect(*h.dc, { 0, 0, 8, 8 }, *Brush::hatch(s.style, kInk));
        EXPECT_EQ(h.at(s.on.x, s.on.y), kInk) << s.style;
        EXPECT_EQ(h.at(s.off.x, s.off.y), kWhite) << s.style;
    }
}

TEST(Pixels, SetAndGetRespectTheClipRegion)
{
    // The third argument makes a 16-bit canvas, so stored colours are cut to 5-6-5.
    Canvas c(8, 8, 16);
    Region clip(Rect { 0, 0, 4, 4 });
    c.dc->select_clip_region(&clip);
    // 13 keeps 8 in the 5-bit red and blue channels and 12 in the 6-bit green, and set_pixel
    // returns the colour that was actually stored.
    EXPECT_EQ(set_pixel(*c.dc, 1, 1, rgb(13, 13, 13)), rgb(8, 12, 8)); // what 5-6-5 can hold
    EXPECT_EQ(get_pixel(*c.dc, 1, 1), rgb(8, 12, 8));
    // Outside the clip, both set and get give CLR_INVALID, and the pixel keeps its unfilled black.
    EXPECT_EQ(set_pixel(*c.dc, 5, 5, kInk), CLR_INVALID);
    EXPECT_EQ(get_pixel(*c.dc, 5, 5), CLR_INVALID);
    EXPECT_EQ(c.at(5, 5), rgb(0, 0, 0));
}

TEST(Lines, LineToExcludesTheLastPixel)
{
    Canvas c(10, 10);
    c.fill(kWhite);
    c.dc->select(Pen::create(PS_SOLID, 1, kInk));
    c.dc->move_to({ 1, 1 });
    ASSERT_TRUE(line_to(*c.dc, { 6, 1 }));
    // A line from (1,1) to (6,1) draws x 1..5, leaving out the end point, so the box's right edge
    // is 6.
    EXPECT_EQ(touched(c), (Rect { 1, 1, 6, 2 }));
    // line_to moves the current position to its end point, ready for the next segment.
    EXPECT_EQ(c.dc->current_position(), (Point { 6, 1 }));
}

TEST(Clipping, ShapesFarOutsideTheTargetCostOnlyWhatIsVisible)
{
    // Every shape below reaches far beyond the 16x16 target; each call must still succeed and
    // paint the visible part.
    int const huge = 1 << 30;
    Canvas c(16, 16);
    c.fill(kWhite);
    c.dc->select(Pen::create(PS_SOLID, 3, kFrame));
    c.dc->select(Brush::solid(kInk));
    std::vector<Point> const triangle { { -huge, -huge }, { huge, 8 }, { -huge, huge } };
    ASSERT_TRUE(polygon(*c.dc, triangle));
    EXPECT_EQ(c.at(0, 8), kInk);
    ASSERT_TRUE(ellipse(*c.dc, -huge, -huge, huge, huge));
    ASSERT_TRUE(rectangle(*c.dc, -huge, -huge, huge, huge));
    // The huge rectangle's fill covers the whole canvas, centre included.
    EXPECT_EQ(c.at(8, 8), kInk);
    c.dc->move_to({ -huge, 3 });
    ASSERT_TRUE(line_to(*c.dc, { huge, 3 }));
    // The horizontal line at y 3 crosses the canvas in frame colour, drawn over the ink.
    EXPECT_EQ(c.at(5, 3), kFrame);
}
