#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "viewer/control/view_decor.h"

#include <gtest/gtest.h>

using namespace platform::gdi;

namespace {

struct Canvas {
    BitmapPtr bitmap = Bitmap::create_section(300, 200, 24, Orientation::TopDown);
    std::unique_ptr<DeviceContext> dc = DeviceContext::create_memory();
    Canvas(COLORREF background)
    {
        dc->select(bitmap);
        fill_rect(*dc, { 0, 0, 300, 200 }, *Brush::solid(background));
    }
    int count_not(COLORREF colour, Rect const& r) const
    {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (bitmap->pixel(x, y) != colour) ++n;
        return n;
    }
};

constexpr Rect kArea { 0, 0, 300, 200 };
constexpr COLORREF kBack = rgb(40, 40, 60);

} // namespace

TEST(ViewDecor, HiddenElementsDrawNothing)
{
    CViewDecor decor;
    decor.SetBaseColour(kBack);
    decor.SetText("ERROR\nsomewhere\nis not found.");
    Canvas canvas(kBack);
    decor.DrawStatus(*canvas.dc, kArea);
    decor.DrawText(*canvas.dc, kArea);
    decor.DrawProgress(*canvas.dc, kArea);
    EXPECT_EQ(canvas.count_not(kBack, kArea), 0);
}

TEST(ViewDecor, MessageIsDrawnBelowTheMiddle)
{
    CViewDecor decor;
    decor.SetBaseColour(kBack);
    decor.SetText("ERROR\nfile:///data/harbour/\nis not found.");
    decor.ShowText(true);
    Canvas canvas(kBack);
    decor.DrawText(*canvas.dc, kArea);
    EXPECT_GT(canvas.count_not(kBack, { 0, 100, 300, 200 }), 50);
    EXPECT_EQ(canvas.count_not(kBack, { 0, 0, 300, 100 }), 0);
}

TEST(ViewDecor, LogoAndProgressBar)
{
    CViewDecor decor;
    decor.SetBaseColour(kBack);
    decor.LoadLogo();
    Canvas canvas(kBack);
    decor.DrawLogo(*canvas.dc, kArea);
    EXPECT_GT(canvas.count_not(kBack, { 100, 80, 200, 120 }), 1000);
    decor.ShowProgress(true);
    decor.SetProgress(1, 2);
    Rect const bar = decor.ProgressRect(kArea);
    EXPECT_EQ(bar.right, 297);
    EXPECT_EQ(bar.bottom, 197);
    Canvas c2(kBack);
    decor.DrawProgress(*c2.dc, kArea);
    EXPECT_GT(c2.count_not(kBack, bar), 0);
}
