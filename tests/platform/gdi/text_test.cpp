/*
 * Tests font creation and text drawing: face matching, the sign of the height, extents against
 * drawn ink, opaque cells and alignment, antialiasing, and the layout flags of draw_text. Text is
 * drawn on a white Canvas, and touched finds the bounding box of changed pixels, which tests
 * compare with text_extent and text_metrics taken from the same device context. Fonts are compared
 * as FontPtr values, so equal descriptions must yield one shared font.
 */
#include "gdi_test_support.h"
#include "platform/gdi/text.h"

#include <gtest/gtest.h>

using namespace platform::gdi;
using gditest::Canvas;

namespace {

constexpr COLORREF kWhite = rgb(255, 255, 255);

// Returns the bounding box of pixels that differ from background, with exclusive right and bottom.
// It returns an empty Rect when nothing differs.
Rect touched(Canvas const& c, COLORREF background = kWhite)
{
    Rect box { 1 << 20, 1 << 20, -(1 << 20), -(1 << 20) };
    bool any = false;
    for (int y = 0; y < c.bitmap->height(); ++y)
        for (int x = 0; x < c.bitmap->width(); ++x)
            if (c.at(x, y) != background) {
                any = true;
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return any ? box : Rect {};
}

// Records a non-fatal failure naming the face if creation fails, but still returns the null
// result. Tests that dereference the font assert on it first.
FontPtr font(int height, char const* face, int weight = FW_NORMAL)
{
    auto f = Font::create(make_logfont(height, weight, face));
    EXPECT_TRUE(f) << face;
    return f;
}

} // namespace

TEST(Font, NearestFaceWithDejaVuSansWhenNothingCloser)
{
    auto unknown = font(-16, "No Such Face 123");
    ASSERT_TRUE(unknown);
    // A face that matches nothing falls back to DejaVu Sans.
    EXPECT_EQ(unknown->family(), "DejaVu Sans");
    auto serif = font(-16, "DejaVu Serif");
    ASSERT_TRUE(serif);
    EXPECT_EQ(serif->family(), "DejaVu Serif");
    auto bold = font(-16, "DejaVu Sans", FW_BOLD);
    // The bold weight must resolve to a different font file than the regular face.
    EXPECT_NE(bold->file(), unknown->file());
}

TEST(Font, NegativeHeightIsTheCharacterHeightPositiveTheCell)
{
    auto em = font(-20, "DejaVu Sans");
    auto cell = font(20, "DejaVu Sans");
    // A negative height fixes the character height at 20, so the full cell is taller than that. A
    // positive height fixes the cell at about 20, within one pixel.
    EXPECT_GT(em->height(), 20); // the cell is taller than the character height
    EXPECT_LE(std::abs(cell->height() - 20), 1);
    // The cell height is exactly ascent plus descent.
    EXPECT_EQ(em->ascent() + em->descent(), em->height());
}

TEST(Text, PixelsChangeOnlyInsideTheExtentAndTheExtentGrows)
{
    Canvas c(300, 60);
    c.fill(kWhite);
    c.dc->select(font(-18, "DejaVu Sans"));
    c.dc->set_bk_mode(TRANSPARENT);
    c.dc->set_text_color(rgb(0, 0, 0));
    Size const extent = text_extent(*c.dc, "Hello, gdi!");
    ASSERT_TRUE(text_out(*c.dc, 20, 10, "Hello, gdi!"));
    Rect const ink = touched(c);
    ASSERT_FALSE(ink.is_empty());
    Rect const cell { 20, 10, 20 + extent.cx, 10 + extent.cy };
    // The ink intersected with the cell at (20,10) equals the ink only if every drawn pixel lies
    // within that cell.
    EXPECT_EQ(ink.intersect(cell), ink) << "ink outside the extent";
    // This stops the containment check from passing when hardly anything was drawn.
    EXPECT_GT(ink.width(), extent.cx / 2);

    Size const longer = text_extent(*c.dc, "Hello, gdi! and more");
    EXPECT_GT(longer.cx, extent.cx);
    EXPECT_EQ(longer.cy, extent.cy);
    // An empty string measures zero width.
    EXPECT_EQ(text_extent(*c.dc, "").cx, 0);
}

TEST(Text, OpaqueBackgroundFillsTheCellAndAlignmentMovesIt)
{
    Canvas c(300, 80);
    c.fill(kWhite);
    c.dc->select(font(-16, "DejaVu Sans"));
    c.dc->set_bk_color(rgb(0, 200, 0));
    Size const extent = text_extent(*c.dc, "abc");
    // With TA_RIGHT | TA_BASELINE, (200,40) is the right end of the baseline. The cell therefore
    // spans x 200-cx..200 and starts ascent pixels above y 40.
    c.dc->set_text_align(TA_RIGHT | TA_BASELINE);
    ASSERT_TRUE(text_out(*c.dc, 200, 40, "abc"));
    int const ascent = text_metrics(*c.dc).ascent;
    // The background mode is left opaque, so the whole cell is filled green and touched must equal
    // it exactly.
    EXPECT_EQ(touched(c), (Rect { 200 - extent.cx, 40 - ascent, 200, 40 - ascent + extent.cy }));
}

TEST(Text, AntialiasedAndMonochromeRendering)
{
    auto count_grey = [](LOGFONTA lf) {
        Canvas c(200, 40);
        c.fill(kWhite);
        c.dc->select(Font::create(lf));
        c.dc->set_bk_mode(TRANSPARENT);
        text_out(*c.dc, 2, 2, "Wave");
        int grey = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x) {
                COLORREF const p = c.at(x, y);
                // Counts blended pixels, those neither white nor black. The text colour is left at
                // its default, so monochrome output should produce none.
                grey += p != kWhite && p != rgb(0, 0, 0);
            }
        return grey;
    };
    LOGFONTA lf = make_logfont(-20, FW_NORMAL, "DejaVu Sans");
    lf.lfQuality = ANTIALIASED_QUALITY;
    EXPECT_GT(count_grey(lf), 0);
    lf.lfQuality = NONANTIALIASED_QUALITY;
    EXPECT_EQ(count_grey(lf), 0);
}

TEST(DrawText, MeasuresAndPlacesEachLine)
{
    Canvas c(300, 120);
    c.fill(kWhite);
    c.dc->select(font(-14, "DejaVu Sans"));
    c.dc->set_bk_mode(TRANSPARENT);
    char const* text = "short\nmuch longer line\nmid";
    int const line = text_metrics(*c.dc).height;
    Size const widths[3]
        = { text_extent(*c.dc, "short"), text_extent(*c.dc, "much longer line"), text_extent(*c.dc, "mid") };

    // The rectangle starts with zero size at (10,5); DT_CALCRECT widens it and returns the height
    // of the text.
    Rect measure { 10, 5, 10, 5 };
    EXPECT_EQ(draw_text(*c.dc, text, measure, DT_CENTER | DT_CALCRECT), 3 * line);
    // The width is that of the longest line, "much longer line", and the height is three line
    // heights.
    EXPECT_EQ(measure, (Rect { 10, 5, 10 + widths[1].cx, 5 + 3 * line }));
    EXPECT_EQ(touched(c), Rect {}); // measuring draws nothing

    struct Case {
        unsigned format;
        // Gives the expected left edge of a line of the given width for each alignment.
        int (*left)(Rect const& area, int width);
    };
    Case const cases[] = {
        { DT_LEFT, [](Rect const& a, int) { return a.left; } },
        { DT_CENTER, [](Rect const& a, int w) { return a.left + (a.width() - w) / 2; } },
        { DT_RIGHT, [](Rect const& a, int w) { return a.right - w; } },
    };
    for (Case const& k : cases) {
        Canvas d(300, 120);
        d.fill(kWhite);
        d.dc->select(font(-14, "DejaVu Sans"));
        d.dc->set_bk_color(rgb(0, 0, 255)); // opaque cells show where each line went
        Rect area { 20, 10, 280, 110 };
        EXPECT_EQ(draw_text(*d.dc, text, area, k.format), 3 * line);
        for (int i = 0; i < 3; ++i) {
            int const left = k.left(area, widths[i].cx);
            // y is the middle row of line i, which lies inside that line's opaque cell.
            int const y = area.top + i * line + line / 2;
            EXPECT_EQ(d.at(left, y) != kWhite, true) << k.format << " line " << i;
            // Each line's cell must start exactly at left and end just before left + width.
            EXPECT_EQ(d.at(left - 1, y), kWhite) << k.format << " line " << i;
            EXPECT_EQ(d.at(left + widths[i].cx, y), kWhite) << k.format << " line " << i;
            EXPECT_NE(d.at(left + widths[i].cx - 1, y), kWhite) << k.format << " line " << i;
        }
    }
}

TEST(DrawText, ClipsToTheRectangleUnlessAskedNot)
{
    Canvas c(100, 40);
    c.fill(kWhite);
    c.dc->select(font(-14, "DejaVu Sans"));
    c.dc->set_bk_color(rgb(0, 0, 255));
    Rect area { 10, 10, 30, 40 };
    draw_text(*c.dc, "a rather long line", area, DT_LEFT | DT_SINGLELINE);
    // Without DT_NOCLIP, the opaque cells stop at the area's right edge, 30.
    EXPECT_EQ(touched(c).right, 30);
    Rect again { 10, 10, 30, 40 };
    draw_text(*c.dc, "a rather long line", again, DT_LEFT | DT_SINGLELINE | DT_NOCLIP);
    EXPECT_GT(touched(c).right, 30);
    // draw_text restores the clip it replaced, which here means no clip region.
    EXPECT_TRUE(c.dc->clip_region() == std::nullopt); // the clip was put back
}

TEST(DrawText, PrefixesWordBreakAndVerticalCentre)
{
    Canvas c(200, 100);
    c.dc->select(font(-14, "DejaVu Sans"));
    Rect r { 0, 0, 0, 0 };
    // "&" marks the next character as a prefix and is not measured; DT_NOPREFIX measures it as a
    // literal character.
    draw_text(*c.dc, "&File", r, DT_CALCRECT);
    EXPECT_EQ(r.width(), text_extent(*c.dc, "File").cx);
    r = {};
    draw_text(*c.dc, "&File", r, DT_CALCRECT | DT_NOPREFIX);
    EXPECT_EQ(r.width(), text_extent(*c.dc, "&File").cx);
    int const line = text_metrics(*c.dc).height;
    Rect wrap { 0, 0, text_extent(*c.dc, "one two").cx, 0 };
    // fits is the exact width of "one two", so that first line just fits.
    int const fits = wrap.right;
    // "one two" / "three" / "four": "three four" would pass the edge.
    EXPECT_EQ(draw_text(*c.dc, "one two three four", wrap, DT_WORDBREAK | DT_CALCRECT), 3 * line);
    // When every wrapped line fits, DT_CALCRECT keeps the rectangle's width.
    EXPECT_EQ(wrap.right, fits);
    Rect single { 0, 0, 200, 100 };
    c.fill(kWhite);
    c.dc->set_bk_color(rgb(0, 0, 255));
    draw_text(*c.dc, "x", single, DT_SINGLELINE | DT_VCENTER);
    // A single vertically centred line starts at (100 - line) / 2; a line height of 17, for
    // example, gives row 41.
    EXPECT_EQ(touched(c).top, (100 - line) / 2);
}

TEST(Font, EqualDescriptionsShareOneFont)
{
    LOGFONTA a = make_logfont(-13, FW_NORMAL, "DejaVu Sans");
    LOGFONTA b = a;
    // Bytes after the terminating zero are no part of the face name, so both descriptions match.
    b.lfFaceName[20] = 'x'; // after the terminating zero: the same face name
    auto fa = Font::create(a);
    auto fb = Font::create(b);
    ASSERT_TRUE(fa);
    // Equal descriptions return the same shared FontPtr.
    EXPECT_EQ(fa, fb);
    b.lfWeight = FW_BOLD;
    // Changing only the weight yields a different font.
    EXPECT_NE(Font::create(b), fa);
}
