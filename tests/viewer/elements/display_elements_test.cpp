/*
 * Tests four display elements (status text, message text, progress bar and logo) and the style
 * helpers they share. Each element draws onto an in-memory 24-bit canvas, and the test counts
 * pixels to check where it painted and in which colour. Style strings are parsed and written back
 * to check round trips. Placement is checked through a two-nibble alignment code, and derived
 * colours from a gray base. Logo tests load pictures from a module that logo_module registers
 * once.
 */
#include "platform/base/resources.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/packed_dib.h"
#include "platform/gdi/shapes.h"
#include "viewer/elements/element_style.h"
#include "viewer/elements/logo_element.h"
#include "viewer/elements/progress_element.h"
#include "viewer/elements/status_text_element.h"
#include "viewer/elements/text_element.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

using namespace platform::gdi;

namespace {

// Mid gray, 128 in each channel; used both as the elements' base colour and as a background, so
// stray ink shows as non-gray pixels.
constexpr COLORREF kGray = 0x808080;

// A memory context over a 24-bit top-down picture, filled with one colour.
struct Canvas {
    int width, height;
    BitmapPtr bitmap;
    // Members initialise in declaration order, so bitmap exists before the constructor body
    // selects it into this context.
    std::unique_ptr<DeviceContext> dc = DeviceContext::create_memory();

    Canvas(int w, int h, COLORREF background)
        : width(w)
        , height(h)
        , bitmap(Bitmap::create_section(w, h, 24, Orientation::TopDown))
    {
        // The section must be selected before filling; otherwise the fill and every later draw
        // would not land in bitmap, and at or count would read stale pixels.
        dc->select(bitmap);
        fill(background);
    }
    void fill(COLORREF colour) { fill_rect(*dc, { 0, 0, width, height }, *Brush::solid(colour)); }
    Rect area() const { return { 0, 0, width, height }; }
    COLORREF at(int x, int y) const { return bitmap->pixel(x, y); }
    // Rectangles are half-open (right and bottom excluded) and clamped to the canvas, so {256, 0,
    // 300, 20} on a 300x20 canvas counts 44 x 20 = 880 pixels.
    int count(COLORREF colour, Rect const& r) const
    {
        int n = 0;
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, height); ++y)
            for (int x = std::max(r.left, 0); x < std::min(r.right, width); ++x)
                n += at(x, y) == colour;
        return n;
    }
    int count_not(COLORREF colour, Rect const& r) const
    {
        // Intersecting first makes width x height the number of pixels count actually visits, so
        // the difference counts only pixels inside the canvas.
        Rect const c = r.intersect(area());
        return c.width() * c.height() - count(colour, c);
    }
    // Copies the raw bits so a whole picture can be compared byte for byte with a later one.
    std::vector<std::byte> pixels() const
    {
        auto b = bitmap->bits();
        return { b.begin(), b.end() };
    }
};

} // namespace

// Untouched elements write every key as default; only the logo's visibility has a concrete value,
// true.
TEST(DisplayElements, FreshStyles)
{
    CStatusTextElement status;
    CTextElement text;
    CProgressElement progress;
    CLogoElement logo;
    EXPECT_EQ(status.WriteStyle(), "/text-color=default /dot-color=default");
    EXPECT_EQ(text.WriteStyle(), "/text-color=default");
    EXPECT_EQ(progress.WriteStyle(), "/background-color=default /progress-color=default /alpha=default");
    EXPECT_EQ(logo.WriteStyle(), "/logo-color=default /logo-visible=true");
}

// Keys and the word default match regardless of case. Named colours and dotted triplets are
// written as #RRGGBB, and an unreadable colour becomes #000000. Unknown keys are skipped and
// quotes around a value are dropped. Alpha is clamped to 0..255 and reads only its leading digits,
// so 77x gives 77. For logo-visible, Yes and ON count as true, while no and 1 count as false.
TEST(DisplayElements, StylesReadAndWrittenBack)
{
    struct Case {
        std::vector<char const*> styles; // parsed in turn
        char const* written;
    };
    std::vector<Case> const status_cases = {
        { { "/text-color=#102030" }, "/text-color=#102030 /dot-color=default" },
        { { "/text-color=#102030", "/dot-color=red" }, "/text-color=#102030 /dot-color=#FF0000" },
        { { "/text-color=#102030", "/TEXT-COLOR=DEFAULT" }, "/text-color=default /dot-color=default" },
        { { "/dot-color=0.128.255 /text-color=Def" }, "/text-color=default /dot-color=#0080FF" },
        { { "/text-color=no such colour" }, "/text-color=#000000 /dot-color=default" },
        { { "/other=1 /dot-color='#ABCDEF'" }, "/text-color=default /dot-color=#ABCDEF" },
    };
    for (auto const& c : status_cases) {
        CStatusTextElement e;
        for (auto* s : c.styles)
            e.ParseStyle(s);
        // The first style string labels a failing case.
        EXPECT_EQ(e.WriteStyle(), c.written) << c.styles[0];
    }
    std::vector<Case> const progress_cases = {
        { { "/alpha=300" }, "/background-color=default /progress-color=default /alpha=255" },
        { { "/alpha='-5'" }, "/background-color=default /progress-color=default /alpha=0" },
        { { "/alpha=77x" }, "/background-color=default /progress-color=default /alpha=77" },
        { { "/alpha=77", "/alpha=DEFAULT" },
            "/background-color=default /progress-color=default /alpha=default" },
        { { "/background-color=#000010 /progress-color=white" },
            "/background-color=#000010 /progress-color=#FFFFFF /alpha=default" },
    };
    for (auto const& c : progress_cases) {
        CProgressElement e;
        for (auto* s : c.styles)
            e.ParseStyle(s);
        EXPECT_EQ(e.WriteStyle(), c.written) << c.styles[0];
    }
    std::vector<Case> const logo_cases = {
        { { "/logo-visible=Yes" }, "/logo-color=default /logo-visible=true" },
        { { "/logo-visible=no" }, "/logo-color=default /logo-visible=false" },
        { { "/logo-visible=no", "/logo-visible=ON" }, "/logo-color=default /logo-visible=true" },
        { { "/logo-visible=1" }, "/logo-color=default /logo-visible=false" },
        { { "/logo-color=#010203" }, "/logo-color=#010203 /logo-visible=true" },
    };
    for (auto const& c : logo_cases) {
        CLogoElement e;
        for (auto* s : c.styles)
            e.ParseStyle(s);
        EXPECT_EQ(e.WriteStyle(), c.written) << c.styles[0];
    }
    CTextElement text;
    text.ParseStyle("/text-color=#0A0B0C /dot-color=red");
    // A text element writes only its text colour and ignores dot-color.
    EXPECT_EQ(text.WriteStyle(), "/text-color=#0A0B0C");
}

// The low nibble picks the horizontal rule and the high nibble the vertical: 1 is left/top plus
// the offset, and 2 is right/bottom minus size minus offset. Any other value centres, at start +
// (space - size + 1) / 2 + offset, truncating toward zero. With area 100 and size 30, centre x is
// 71 / 2 = 35 and right x is 100 - 30 - 3 = 67. With area 101 it is 72 / 2 = 36, and with area 20
// it is -9 / 2 = -4.
TEST(DisplayElements, PlacementByAlignmentCode)
{
    struct Case {
        Rect area;
        Point offset;
        std::int32_t alignment;
        Point want;
    };
    Size const size { 30, 10 };
    Case const cases[] = {
        { { 0, 0, 100, 50 }, { 3, 4 }, 0x11, { 3, 4 } },
        { { 0, 0, 100, 50 }, { 3, 4 }, 0x12, { 67, 4 } },
        { { 0, 0, 100, 50 }, { 3, 4 }, 0x13, { 38, 4 } },
        { { 0, 0, 100, 50 }, { 3, 4 }, 0x21, { 3, 36 } },
        { { 0, 0, 100, 50 }, { 3, 3 }, 0x22, { 67, 37 } },
        { { 0, 0, 100, 50 }, { 3, 4 }, 0x23, { 38, 36 } },
        { { 0, 0, 100, 50 }, { 3, 4 }, 0x31, { 3, 24 } },
        { { 0, 0, 100, 50 }, { 0, 45 }, 0x33, { 35, 65 } },
        { { 0, 0, 100, 50 }, { 0, 0 }, 0x00, { 35, 20 } }, // neither nibble names a side
        { { 0, 0, 100, 50 }, { 0, 0 }, 0x44, { 35, 20 } },
        { { 0, 0, 101, 51 }, { 0, 0 }, 0x33, { 36, 21 } }, // odd difference
        { { 0, 0, 20, 5 }, { 0, 0 }, 0x33, { -4, -2 } }, // narrower than the element: toward zero
        { { 0, 0, 20, 5 }, { 0, 0 }, 0x22, { -10, -5 } },
        { { 10, 20, 110, 70 }, { -5, 2 }, 0x11, { 5, 22 } },
        { { 10, 20, 110, 70 }, { 0, 0 }, 0x33, { 45, 40 } },
    };
    for (auto const& c : cases) {
        CTextElement e;
        e.SetPosition(c.offset, c.alignment);
        Point const p = e.Place(size, c.area);
        EXPECT_EQ(p, c.want) << std::hex << c.alignment << std::dec << " area " << c.area.right << "x"
                             << c.area.bottom;
    }
}

// Width is taken as right - left + 1, so a zero-width rectangle still counts as one column, while
// {5, 5, 3, 9} gives -1 and is refused, as are null and a hidden element.
TEST(DisplayElements, CanDrawNeedsVisibilityAndAnArea)
{
    CTextElement e;
    Rect const line { 5, 5, 5, 5 }; // right - left + 1 = 1
    Rect const inverted { 5, 5, 3, 9 };
    EXPECT_TRUE(e.CanDraw(&line));
    EXPECT_FALSE(e.CanDraw(&inverted));
    EXPECT_FALSE(e.CanDraw(nullptr));
    e.SetVisible(false);
    EXPECT_FALSE(e.CanDraw(&line));
}

// Status text is the base shifted by 80 and its dots are the text colour shifted by 40: lighter
// for this dark base (128 → 208) and darker from 208 (→ 168). The progress background keeps the
// base, and its fill and the logo use the shifted 208.
TEST(DisplayElements, DerivedColoursOfAGrayBase)
{
    CStatusTextElement status;
    CTextElement text;
    CProgressElement progress;
    CLogoElement logo;
    for (CDisplayElement* e : std::initializer_list<CDisplayElement*> { &status, &text, &progress, &logo })
        e->SetColor(kGray);
    EXPECT_EQ(status.EffectiveTextColor(), 0xD0D0D0u);
    EXPECT_EQ(status.EffectiveDotColor(), 0xA8A8A8u);
    EXPECT_EQ(text.EffectiveTextColor(), rgb(55, 255, 255));
    EXPECT_EQ(progress.EffectiveBackgroundColor(), kGray);
    EXPECT_EQ(progress.EffectiveProgressColor(), 0xD0D0D0u);
    EXPECT_EQ(progress.EffectiveAlpha(), 180);
    EXPECT_EQ(logo.EffectiveLogoColor(), 0xD0D0D0u);

    // A light base goes darker; a set colour wins; a new base is taken at the next look.
    status.SetColor(0xF0F0F0);
    // A set base is read again on each Effective call, so no cached value survives SetColor.
    EXPECT_EQ(status.EffectiveTextColor(), 0xA0A0A0u); // 240 - 80
    EXPECT_EQ(status.EffectiveDotColor(), 0x787878u); // 160 - 40
    status.ParseStyle("/text-color=#203040");
    EXPECT_EQ(status.EffectiveTextColor(), rgb(0x20, 0x30, 0x40));
    progress.ParseStyle("/alpha=12");
    EXPECT_EQ(progress.EffectiveAlpha(), 12);
}

// The filled width out of an inner 120 is done x 120 / total, truncated: 1/3 gives 40, 1/120 gives
// 1 and 1/121 gives 0. A zero total gives 0 and done beyond total gives 120. 0xFFFFFFFF /
// 0xFFFFFFFF must give 120, so the product cannot be taken in 32 bits.
TEST(DisplayElements, ProgressFillWidth)
{
    struct Case {
        std::uint32_t done, total;
        std::int32_t width;
    };
    Case const cases[] = { { 0, 0, 0 }, { 5, 0, 0 }, { 0, 10, 0 }, { 1, 3, 40 }, { 2, 3, 80 }, { 1, 121, 0 },
        { 1, 120, 1 }, { 3, 3, 120 }, { 9, 3, 120 }, { 0xFFFFFFFFu, 0xFFFFFFFFu, 120 } };
    for (auto const& c : cases)
        EXPECT_EQ(CProgressElement::FillWidth(c.done, c.total), c.width) << c.done << "/" << c.total;
    CProgressElement e;
    // SetProgress clamps done to total, so 9 of 3 is stored as 3 of 3.
    e.SetProgress(9, 3);
    EXPECT_EQ(e.done(), 3u);
    EXPECT_EQ(e.total(), 3u);
}

// Alignment 0x22 with offset 3 puts the 120x12 bar at x 300 - 120 - 3 = 177 and y 200 - 12 - 3 =
// 185. The frame and filled half use the progress colour, the empty half the background, each
// blended over the pixels beneath at the style's alpha.
TEST(DisplayElements, ProgressBarBlendsOverWhatLiesUnder)
{
    constexpr COLORREF kUnder = rgb(0, 0, 200);
    constexpr COLORREF kBack = rgb(100, 100, 100);
    constexpr COLORREF kFill = rgb(250, 0, 0);
    struct Case {
        char const* alpha;
        COLORREF frame, filled, empty;
    };
    // Expected blend per channel, truncating: under x (255 - a) + bar x a, over 255; alpha 255
    // gives the bar colour and 0 leaves the backdrop.
    auto blend = [](COLORREF under, COLORREF bar, int a) {
        auto ch = [&](int u, int b) { return std::uint8_t((u * (255 - a) + b * a) / 255); };
        return rgb(ch(red_of(under), red_of(bar)), ch(green_of(under), green_of(bar)),
            ch(blue_of(under), blue_of(bar)));
    };
    Case const cases[] = {
        { "/alpha=255", kFill, kFill, kBack },
        { "/alpha=0", kUnder, kUnder, kUnder },
        { "/alpha=default", blend(kUnder, kFill, 180), blend(kUnder, kFill, 180), blend(kUnder, kBack, 180) },
    };
    for (auto const& c : cases) {
        Canvas canvas(300, 200, kUnder);
        CProgressElement e;
        e.SetColor(kGray);
        e.SetPosition({ 3, 3 }, 0x22);
        e.ParseStyle("/background-color=#646464 /progress-color=#FA0000");
        e.ParseStyle(c.alpha);
        e.SetProgress(1, 2);
        Rect const area = canvas.area();
        e.Draw(*canvas.dc, &area);
        Rect bar;
        e.GetBarRect(bar, area);
        EXPECT_EQ(bar, (Rect { 177, 185, 297, 197 }));
        // A visible draw keeps a copy of what lay under the bar.
        EXPECT_TRUE(e.IsBackgroundCaptured());
        EXPECT_EQ(canvas.at(bar.left, bar.top), c.frame) << c.alpha;
        EXPECT_EQ(canvas.at(bar.left + 30, bar.top + 6), c.filled) << c.alpha;
        EXPECT_EQ(canvas.at(bar.left + 90, bar.top + 6), c.empty) << c.alpha;
        EXPECT_EQ(canvas.at(bar.right - 1, bar.bottom - 1), c.frame) << c.alpha;
        // Nothing outside the bar.
        EXPECT_EQ(canvas.count_not(kUnder, canvas.area()), 120 * 12 - canvas.count(kUnder, bar)) << c.alpha;
    }
}

TEST(DisplayElements, ProgressWithoutTotalShowsTheFrameOnly)
{
    Canvas canvas(200, 100, rgb(0, 0, 0));
    CProgressElement e;
    e.ParseStyle("/background-color=#000000 /progress-color=#FFFFFF /alpha=255");
    e.SetPosition({ 0, 0 }, 0x11);
    Rect const area = canvas.area();
    e.Draw(*canvas.dc, &area);
    // With no total only the white frame is drawn: two 120-pixel rows plus the two 10-pixel side
    // columns between them.
    EXPECT_EQ(canvas.count(rgb(255, 255, 255), { 0, 0, 120, 12 }), 2 * 120 + 2 * 10);
}

TEST(DisplayElements, ProgressTranslucencyDoesNotCreep)
{
    // Drawn again and again over a target that is not painted in between, the bar must look
    // as it did the first time, not stack its blend on itself.
    Canvas canvas(200, 100, rgb(0, 40, 200));
    CProgressElement e;
    e.SetColor(kGray);
    e.SetProgress(1, 4);
    Rect const area = canvas.area();
    // The first draw captures the backdrop; later draws over the same pixels must reproduce these
    // bytes exactly.
    e.Draw(*canvas.dc, &area);
    auto const first = canvas.pixels();
    for (int i = 0; i < 5; ++i)
        e.Draw(*canvas.dc, &area);
    EXPECT_EQ(canvas.pixels(), first);
    // Painted afresh underneath, it shows the new backdrop.
    canvas.fill(rgb(200, 0, 0));
    e.Draw(*canvas.dc, &area);
    Rect bar;
    e.GetBarRect(bar, area);
    // The empty part: gray at alpha 180 over the new red.
    EXPECT_EQ(canvas.at(bar.left + 100, bar.top + 5),
        rgb((200 * 75 + 128 * 180) / 255, 128 * 180 / 255, 128 * 180 / 255));
}

// A hidden progress bar captures nothing. Empty text draws nothing, and a destroyed element stays
// blank even after text was set.
TEST(DisplayElements, HiddenOrDestroyedElementsDrawNothing)
{
    Canvas canvas(200, 100, kGray);
    Rect const area = canvas.area();
    CProgressElement progress;
    progress.SetVisible(false);
    progress.Draw(*canvas.dc, &area);
    EXPECT_FALSE(progress.IsBackgroundCaptured());
    CTextElement text;
    text.Draw(*canvas.dc, &area); // empty text
    text.SetText("x");
    text.Destroy();
    text.Draw(*canvas.dc, &area);
    CStatusTextElement status;
    status.Destroy();
    status.Draw(*canvas.dc, &area);
    EXPECT_EQ(canvas.count_not(kGray, area), 0);
}

// The default text is CONNECTING with four dots, and on round r only dot r % 4 is lit in the text
// colour; Advance moves the lit dot on. Alignment 0x33 centres the line and offset 45 puts it
// below the middle of the 200-high canvas.
TEST(DisplayElements, StatusTextLightsOneDotAtATime)
{
    Canvas canvas(400, 200, kGray);
    CStatusTextElement e;
    e.SetColor(kGray);
    e.SetPosition({ 0, 45 }, 0x33);
    EXPECT_EQ(e.text(), "CONNECTING");
    Rect const area = canvas.area();
    COLORREF const lit = e.EffectiveTextColor();
    COLORREF const unlit = e.EffectiveDotColor();
    for (int round = 0; round < 5; ++round) {
        canvas.fill(kGray);
        e.Draw(*canvas.dc, &area);
        EXPECT_GT(canvas.count(lit, e.last_text_rect()), 20);
        for (int i = 0; i < 4; ++i) {
            Rect const cell = e.last_dot_rect(i);
            bool const on = i == round % 4;
            // A filled disc: its centre and a good part of the cell in one colour.
            EXPECT_GT(canvas.count(on ? lit : unlit, cell), 40) << round << " " << i;
            EXPECT_EQ(canvas.count(on ? unlit : lit, cell), 0) << round << " " << i;
        }
        e.Advance();
    }
    // The line is centred under the middle: text and dots in one row below the centre.
    EXPECT_GT(e.last_text_rect().top, 100);
    EXPECT_NEAR(
        e.last_text_rect().left + (e.last_dot_rect(3).right - e.last_text_rect().left) / 2.0, 200.0, 2.0);
    e.SetVisible(false);
    // After five Advance calls the index was 1; hiding resets it to 0, and Advance leaves it there
    // while hidden.
    EXPECT_EQ(e.dot_index(), 0);
    e.Advance(); // hidden: stays
    EXPECT_EQ(e.dot_index(), 0);
}

// Each newline starts a line drawn centred within last_rect, and no ink may fall outside that box.
TEST(DisplayElements, MessageTextDrawsCentredLines)
{
    Canvas canvas(400, 300, kGray);
    CTextElement e;
    e.SetColor(kGray);
    e.SetPosition({ 0, 60 }, 0x33);
    Rect const area = canvas.area();
    e.SetText("ERROR\nfile:///data/harbour/\nis not found.");
    e.Draw(*canvas.dc, &area);
    COLORREF const ink = e.EffectiveTextColor();
    Rect const box = e.last_rect();
    EXPECT_GT(box.height(), 3 * 14);
    EXPECT_GT(canvas.count(ink, box), 100);
    EXPECT_EQ(canvas.count_not(kGray, area) - canvas.count_not(kGray, box), 0);
    // Three bands of ink separated by rows without any.
    int bands = 0;
    bool inked = false;
    for (int y = box.top; y < box.bottom; ++y) {
        bool const row = canvas.count_not(kGray, { box.left, y, box.right, y + 1 }) > 0;
        if (row && !inked) ++bands;
        inked = row;
    }
    EXPECT_EQ(bands, 3);
    // Each line centred: the short first line's ink starts well right of the long line's.
    auto first_ink = [&](int y0, int y1) {
        for (int x = box.left; x < box.right; ++x)
            if (canvas.count_not(kGray, { x, y0, x + 1, y1 }) > 0) return x;
        return -1;
    };
    // The box split into thirds roughly isolates each of the three lines.
    int const third = box.height() / 3;
    EXPECT_GT(first_ink(box.top, box.top + third), first_ink(box.top + third, box.top + 2 * third) + 20);
    // A null text empties the element.
    e.SetText(nullptr);
    EXPECT_TRUE(e.text().is_empty());
}

namespace {

// A test module holding an 8-bit gray picture (index = gray level, a ramp across) and a
// 24-bit one.
platform::base::ModuleHandle logo_module()
{
    // The static lambda registers the module once per run. Id 1 is a 256x4 8-bit ramp whose column
    // x holds palette index x, gray level x. Id 2 is an 8x8 24-bit picture with red x x 30, green
    // 90 and blue y x 30.
    static platform::base::ModuleHandle const module = [] {
        auto m = platform::base::register_module("elements-test-logos");
        std::vector<RGBQUAD> ramp(256);
        for (int i = 0; i < 256; ++i)
            ramp[std::size_t(i)] = rgbquad(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i));
        auto gray = Bitmap::create_section(256, 4, 8, Orientation::BottomUp, ramp);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 256; ++x)
                gray->row(y)[x] = std::byte(x);
        // Static so the packed bytes exist for the rest of the run, like the module itself.
        static auto const gray_dib = pack_dib(*gray);
        register_bitmap(m, 1, gray_dib);
        auto colour = Bitmap::create_section(8, 8, 24, Orientation::BottomUp);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                colour->set_pixel(x, y, rgb(std::uint8_t(x * 30), 90, std::uint8_t(y * 30)));
        static auto const colour_dib = pack_dib(*colour);
        register_bitmap(m, 2, colour_dib);
        return m;
    }();
    return module;
}

} // namespace

// An 8-bit logo is recoloured into a 24-bit copy where index g becomes ((255 - g) x A + g x B) /
// 255, with A the logo colour and B the base. Index 128 gives red 127, green 63 and blue 50.
TEST(DisplayElements, LogoRecolouring)
{
    CLogoElement logo;
    logo.SetColor(rgb(0, 0, 100));
    logo.ParseStyle("/logo-color=#FF8000");
    ASSERT_TRUE(logo.LoadLogo(1, logo_module()));
    CnImg const* copy = logo.Recoloured();
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->bpp(), 24);
    Canvas canvas(300, 20, 0);
    Rect const area = canvas.area();
    logo.SetPosition({ 0, 0 }, 0x11);
    logo.Draw(*canvas.dc, &area);
    EXPECT_EQ(canvas.at(0, 0), rgb(0xFF, 0x80, 0x00)); // index 0: the logo colour
    EXPECT_EQ(canvas.at(255, 0), rgb(0, 0, 100)); // 255: the base colour
    // 128: ((255 - g) x A + g x B) / 255 per channel.
    EXPECT_EQ(canvas.at(128, 3), rgb(127 * 255 / 255, 127 * 128 / 255, 128 * 100 / 255));
    // The 44 columns right of the 256-wide logo stay black.
    EXPECT_EQ(canvas.count(0, { 256, 0, 300, 20 }), 44 * 20);

    // A new base colour makes a new copy.
    logo.SetColor(rgb(0, 100, 0));
    logo.Draw(*canvas.dc, &area);
    EXPECT_EQ(canvas.at(255, 0), rgb(0, 100, 0));

    // Hidden: the base colour where it would be.
    logo.ParseStyle("/logo-visible=no");
    canvas.fill(rgb(1, 2, 3));
    logo.Draw(*canvas.dc, &area);
    EXPECT_EQ(canvas.count(rgb(0, 100, 0), area), 256 * 4);
}

// A 24-bit logo is drawn unrecoloured. Default placement centres the 8x8 picture at (40 - 8 + 1) /
// 2 = 16, and pixel (3, 5) shows red 90 and blue 150.
TEST(DisplayElements, LogoOfColourIsShownAsItIs)
{
    CLogoElement logo;
    logo.SetColor(kGray);
    ASSERT_TRUE(logo.LoadLogo(2, logo_module()));
    Canvas canvas(40, 40, 0);
    Rect const area = canvas.area();
    logo.Draw(*canvas.dc, &area); // centred: (16, 16)
    EXPECT_EQ(canvas.at(16 + 3, 16 + 5), rgb(90, 90, 150));
    EXPECT_EQ(canvas.at(16, 16), rgb(0, 90, 0));
}

// An unknown id fails and leaves no source. Destroy drops a loaded source, makes later loads fail,
// and leaves every draw blank.
TEST(DisplayElements, LogoLoadFailuresAndDestroy)
{
    CLogoElement logo;
    EXPECT_FALSE(logo.LoadLogo(999, logo_module()));
    EXPECT_FALSE(logo.HasSource());
    Canvas canvas(40, 40, kGray);
    Rect const area = canvas.area();
    logo.Draw(*canvas.dc, &area);
    EXPECT_EQ(canvas.count_not(kGray, area), 0);
    ASSERT_TRUE(logo.LoadLogo(2, logo_module()));
    logo.Destroy();
    EXPECT_FALSE(logo.HasSource());
    EXPECT_FALSE(logo.LoadLogo(2, logo_module()));
    logo.Draw(*canvas.dc, &area);
    EXPECT_EQ(canvas.count_not(kGray, area), 0);
}

// Each item is written as /key=value with a trailing space, colours as uppercase #RRGGBB. Parsing
// trims blanks and ignores case; garbage reads as 0, and "1" is not a true value. ShiftValue
// darkens 250 by 80 to 170.
TEST(ElementStyle, ColourAndIntegerItems)
{
    using namespace element_style;
    EXPECT_EQ(WriteColorValue("k", rgb(1, 2, 0xAB)), "/k=#0102AB ");
    EXPECT_EQ(WriteColorValue("k", kDefaultColor), "/k=default ");
    EXPECT_EQ(WriteIntValue("size", -7), "/size=-7 ");
    EXPECT_EQ(ParseColorValue(CnString(" DeF ")), kDefaultColor);
    EXPECT_EQ(ParseColorValue(CnString("#FFFFFF")), 0xFFFFFFu);
    EXPECT_EQ(ParseColorValue(CnString("garbage")), 0u);
    EXPECT_TRUE(IsTrueValue(CnString(" Yes")));
    EXPECT_FALSE(IsTrueValue(CnString("1")));
    EXPECT_EQ(ShiftValue(rgb(250, 250, 250), 80), rgb(170, 170, 170));
}
