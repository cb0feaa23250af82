/*
 * Tests device contexts of each kind: memory, screen, window and printer. The areas covered are
 * which objects a context holds and gives back on select, its saved-state stack, its clip queries,
 * and the capabilities it reports. Window contexts are checked to map client coordinates through
 * their origin onto a shared surface and to paint only inside their visible region.
 */
#include "gdi_test_support.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/screen.h"
#include "platform/gdi/shapes.h"

#include <gtest/gtest.h>

using namespace platform::gdi;
using gditest::Canvas;

TEST(DeviceContext, SelectAnswersTheDisplacedObject)
{
    auto dc = DeviceContext::create_memory();
    BitmapPtr const initial = dc->bitmap();
    ASSERT_TRUE(initial);
    EXPECT_TRUE(initial->is_mask());
    auto a = Bitmap::create_section(4, 4, 24);
    EXPECT_EQ(dc->select(a), initial);
    EXPECT_EQ(a->selected_in(), dc.get());
    // A bitmap lives in one memory context at a time.
    auto other = DeviceContext::create_memory();
    // The bitmap is already in dc, so this selection fails with nullptr and other keeps its
    // initial mask.
    EXPECT_EQ(other->select(a), nullptr);
    EXPECT_TRUE(other->bitmap()->is_mask());
    EXPECT_EQ(dc->select(initial), a);
    EXPECT_EQ(a->selected_in(), nullptr);
    // Once dc has given the bitmap back, the same selection succeeds.
    EXPECT_NE(other->select(a), nullptr);

    auto pen = Pen::create(PS_SOLID, 2, rgb(1, 2, 3));
    PenPtr const first_pen = dc->select(pen);
    EXPECT_TRUE(first_pen);
    EXPECT_EQ(dc->select(first_pen), pen);
    auto brush = Brush::null_brush();
    BrushPtr const first_brush = dc->select(brush);
    // The displaced default brush is solid white.
    EXPECT_EQ(first_brush->color(), rgb(255, 255, 255));
    EXPECT_EQ(dc->select(first_brush), brush);

    // Bitmaps go into memory contexts only.
    auto screen = DeviceContext::create_screen();
    // A screen context refuses any bitmap and answers nullptr.
    EXPECT_EQ(screen->select(Bitmap::create_section(1, 1, 24)), nullptr);
}

TEST(DeviceContext, DeletingTheContextReleasesItsBitmap)
{
    auto a = Bitmap::create_section(4, 4, 24);
    {
        auto dc = DeviceContext::create_memory();
        dc->select(a);
    }
    // Destroying the context clears the bitmap's selected_in, so the bitmap can be selected
    // elsewhere.
    EXPECT_EQ(a->selected_in(), nullptr);
}

TEST(DeviceContext, SaveAndRestore)
{
    Canvas c(10, 10);
    // save answers the new stack depth, 1 for the first save and 2 for the next.
    int const depth = c.dc->save();
    EXPECT_EQ(depth, 1);
    c.dc->set_text_color(rgb(9, 9, 9));
    c.dc->set_bk_mode(TRANSPARENT);
    c.dc->intersect_clip_rect({ 0, 0, 2, 2 });
    c.dc->select(Pen::null_pen());
    EXPECT_EQ(c.dc->save(), 2);
    c.dc->set_text_color(rgb(1, 1, 1));
    // -1 restores the most recent save, leaving depth 1 on the stack.
    EXPECT_TRUE(c.dc->restore(-1));
    EXPECT_EQ(c.dc->text_color(), rgb(9, 9, 9));
    // Restoring to depth 1 brings back the defaults from before any change: black text, OPAQUE, no
    // clip region and a real pen. It also empties the stack, so both later restores fail.
    EXPECT_TRUE(c.dc->restore(depth));
    EXPECT_EQ(c.dc->text_color(), rgb(0, 0, 0));
    EXPECT_EQ(c.dc->bk_mode(), OPAQUE);
    EXPECT_FALSE(c.dc->clip_region());
    EXPECT_FALSE(c.dc->pen()->is_null());
    EXPECT_FALSE(c.dc->restore(1));
    EXPECT_FALSE(c.dc->restore(-1));
}

TEST(DeviceContext, ClipBoxAndVisibility)
{
    Canvas c(100, 50);
    Rect box;
    // Without a clip region, the clip box is the whole bitmap.
    EXPECT_EQ(c.dc->clip_box(box), SIMPLEREGION);
    EXPECT_EQ(box, (Rect { 0, 0, 100, 50 }));
    Region clip(Rect { 10, 10, 20, 20 });
    clip.unite(Rect { 80, 30, 120, 60 });
    EXPECT_EQ(c.dc->select_clip_region(&clip), COMPLEXREGION);
    EXPECT_EQ(c.dc->clip_box(box), COMPLEXREGION);
    EXPECT_EQ(box, (Rect { 10, 10, 100, 50 })); // cut to the bitmap
    EXPECT_TRUE(c.dc->rect_visible({ 15, 15, 16, 16 }));
    // Right and bottom edges are exclusive, so {0, 0, 11, 11} overlaps only pixel (10, 10) of the
    // clip. {20, 10, 80, 30} lies between the two rectangles and touches neither.
    EXPECT_TRUE(c.dc->rect_visible({ 0, 0, 11, 11 }));
    EXPECT_FALSE(c.dc->rect_visible({ 20, 10, 80, 30 }));
    EXPECT_FALSE(c.dc->rect_visible({ 100, 30, 120, 60 }));
    EXPECT_TRUE(c.dc->pt_visible({ 99, 49 }));
    // The clip has nothing inside {0, 0, 5, 5}, so the intersection is empty.
    EXPECT_EQ(c.dc->intersect_clip_rect({ 0, 0, 5, 5 }), NULLREGION);
    EXPECT_EQ(c.dc->select_clip_region(nullptr), SIMPLEREGION);
    // Once the clip is removed, excluding the left half leaves the single rectangle from x 50 to
    // 100.
    EXPECT_EQ(c.dc->exclude_clip_rect({ 0, 0, 50, 50 }), SIMPLEREGION);
    EXPECT_FALSE(c.dc->pt_visible({ 49, 0 }));
}

TEST(DeviceContext, WindowContextDrawsIntoTheSurfaceInsideItsVisibleRegion)
{
    auto surface = Bitmap::create_section(50, 40, 32, Orientation::TopDown);
    // The client area starts at (10, 5) of the surface; only two strips are to be painted.
    Region visible(Rect { 0, 0, 30, 4 });
    visible.unite(Rect { 0, 20, 30, 24 });
    // Client point (x, y) is surface point (x + 10, y + 5), and drawing is limited to the visible
    // region, which is given in client coordinates.
    auto dc = DeviceContext::create_window(surface, { 10, 5 }, visible);
    EXPECT_EQ(dc->kind(), DcKind::Window);
    EXPECT_EQ(dc->system_region(), visible);
    ASSERT_TRUE(fill_rect(*dc, { -100, -100, 100, 100 }, *Brush::solid(rgb(255, 0, 0))));
    int painted = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            bool const want = visible.contains({ x - 10, y - 5 });
            EXPECT_EQ(surface->pixel(x, y) == rgb(255, 0, 0), want) << x << "," << y;
            painted += want;
        }
    // Two strips of 30 x 4 pixels, 240 in all, even though the fill covered everything.
    EXPECT_EQ(painted, 2 * 30 * 4);
    // Reading back goes through the same origin.
    Canvas copy(2, 2);
    ASSERT_TRUE(bit_blt(*copy.dc, 0, 0, 2, 2, dc.get(), 0, 0, SRCCOPY));
    // Client (0, 0) is surface (10, 5), inside the first painted strip.
    EXPECT_EQ(copy.at(0, 0), rgb(255, 0, 0));
}

TEST(DeviceContext, Capabilities)
{
    // set_screen_info answers the previous settings, which are put back below so later tests see
    // the usual screen.
    ScreenInfo const saved = set_screen_info({ 1280, 1024, 16, 120 });
    auto screen = DeviceContext::create_screen();
    EXPECT_EQ(screen->device_caps(BITSPIXEL), 16);
    EXPECT_EQ(screen->device_caps(HORZRES), 1280);
    EXPECT_EQ(screen->device_caps(VERTRES), 1024);
    EXPECT_EQ(screen->device_caps(LOGPIXELSY), 120);
    // A memory context reports the screen's depth.
    EXPECT_EQ(DeviceContext::create_memory()->device_caps(BITSPIXEL), 16);
    set_screen_info(saved);

    auto page = Bitmap::create_section(2480, 3508, 24);
    auto printer = DeviceContext::create_printer(page, { 300, 300, 2550, 3600, 35, 46 });
    EXPECT_EQ(printer->kind(), DcKind::Printer);
    EXPECT_EQ(printer->device_caps(HORZRES), 2480);
    EXPECT_EQ(printer->device_caps(VERTRES), 3508);
    EXPECT_EQ(printer->device_caps(LOGPIXELSX), 300);
    EXPECT_EQ(printer->device_caps(PHYSICALOFFSETY), 46);
    // 210 matches the 2480-pixel page width at 300 pixels per inch, converted to millimetres and
    // rounded.
    EXPECT_EQ(printer->device_caps(HORZSIZE), 210);
    EXPECT_EQ(printer->device_caps(BITSPIXEL), 24);
    Rect box;
    // This screen context has nothing drawable here: its clip box is empty and fill_rect fails.
    EXPECT_EQ(screen->clip_box(box), NULLREGION);
    EXPECT_FALSE(fill_rect(*screen, { 0, 0, 5, 5 }, *Brush::solid(0)));
}
