/*
 * Tests painting: invalidations coalescing into one WM_PAINT, erasing, update_window, hidden
 * windows, scrolling, child windows sharing the top-level surface, saving to PNG, resizing, and
 * paint contexts clipped to the update region. The helpers write pattern into a window's client
 * area through its surface and read pixels back, so a test can tell kept, moved and repainted
 * pixels apart. record_paints makes a window keep the PaintInfo of each paint. read_png reads
 * saved files back through libpng's simplified API.
 */
#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "test_window.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>

using namespace platform::ui;
using krbtest::TestWindow;

namespace {

// Records the region of every paint.
void record_paints(TestWindow& w, std::vector<PaintInfo>& paints)
{
    // The lambda holds paints by reference, so the vector must outlive the window's message
    // handling.
    w.on_message = [&paints](Hwnd h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        paints.push_back(begin_paint(h));
        end_paint(h, paints.back());
        return 0;
    };
}

// A distinct colour per position: red from x * 7, green from y * 5 and blue from x + y, each cut
// to 8 bits; pattern(1, 2) is 0x070A03.
std::uint32_t pattern(int x, int y)
{
    return std::uint32_t((x * 7) & 0xFF) << 16 | std::uint32_t((y * 5) & 0xFF) << 8
        | std::uint32_t((x + y) & 0xFF);
}

void draw_pattern(Hwnd h)
{
    // The surface belongs to the top-level window; origin places this window's client area on it.
    auto ws = get_window_surface(h);
    ASSERT_TRUE(ws);
    Rect const c = get_client_rect(h);
    // Client rects in these tests start at 0, 0, so right and bottom are the width and height.
    for (int y = 0; y < c.bottom; ++y)
        for (int x = 0; x < c.right; ++x)
            ws->surface->set_pixel(ws->origin.x + x, ws->origin.y + y, pattern(x, y));
}

std::uint32_t client_pixel(Hwnd h, int x, int y)
{
    auto ws = get_window_surface(h);
    return ws->surface->pixel(ws->origin.x + x, ws->origin.y + y);
}

// Reads an 8-bit RGB PNG with libpng into COLORREFs; empty on failure.
std::vector<std::uint32_t> read_png(std::string const& path, int& width, int& height)
{
    // The simplified libpng API needs a zeroed png_image with its version set before reading
    // starts.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    // Asking for PNG_FORMAT_RGB makes libpng convert to 3 bytes per pixel; a row stride of 0 means
    // packed rows.
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return {};
    width = int(image.width);
    height = int(image.height);
    std::vector<std::uint32_t> px;
    // Packs each byte triple with gdi::rgb, so the values compare directly with the pixels that
    // pattern produced.
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
        px.push_back(platform::gdi::rgb(bytes[i], bytes[i + 1], bytes[i + 2]));
    return px;
}

} // namespace

TEST(Paint, TwoInvalidationsCoalesceIntoOnePaintOfTheirUnion)
{
    TestWindow w;
    std::vector<PaintInfo> paints;
    ASSERT_TRUE(w.create({ 0, 0, 100, 80 }));
    run_until_idle();
    w.log.clear();
    record_paints(w, paints);
    invalidate_rect(w.hwnd(), Rect { 10, 10, 30, 30 }, Erase::No);
    invalidate_rect(w.hwnd(), Rect { 20, 20, 60, 40 }, Erase::No);
    // Clipping leaves 90,70 to 100,80. The update rect is the bounding box 10,10 to 100,80, but
    // the painted region is the exact union.
    invalidate_rect(w.hwnd(), Rect { 90, 70, 200, 200 }, Erase::No); // clipped to the client area
    EXPECT_EQ(get_update_rect(w.hwnd()), (Rect { 10, 10, 100, 80 }));
    run_until_idle();
    ASSERT_EQ(paints.size(), 1u);
    Region want(Rect { 10, 10, 30, 30 });
    want.unite(Rect { 20, 20, 60, 40 });
    want.unite(Rect { 90, 70, 100, 80 });
    EXPECT_EQ(paints[0].region, want);
    EXPECT_EQ(paints[0].rect, (Rect { 10, 10, 100, 80 }));
    EXPECT_FALSE(paints[0].erase);
    EXPECT_TRUE(w.of(WM_ERASEBKGND).empty());
    EXPECT_TRUE(get_update_region(w.hwnd()).is_empty());
}

TEST(Paint, EraseRequestSendsEraseBackgroundOverTheUpdateRegionOnly)
{
    TestWindow w;
    std::vector<PaintInfo> paints;
    ASSERT_TRUE(w.create({ 0, 0, 50, 50 }));
    run_until_idle();
    w.log.clear();
    record_paints(w, paints);
    draw_pattern(w.hwnd());
    invalidate_rect(w.hwnd(), Rect { 0, 0, 10, 10 }, Erase::No);
    // One invalidation asking for erase makes the whole coalesced paint erase, but only over the
    // union of both rectangles.
    invalidate_rect(w.hwnd(), Rect { 40, 40, 50, 50 }, Erase::Yes);
    run_until_idle();
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(w.of(WM_ERASEBKGND).size(), 1u);
    EXPECT_FALSE(paints[0].erase); // the class background erased it
    // The test class's white background went exactly over the update region.
    EXPECT_EQ(client_pixel(w.hwnd(), 5, 5), 0xFFFFFFu);
    EXPECT_EQ(client_pixel(w.hwnd(), 45, 45), 0xFFFFFFu);
    EXPECT_EQ(client_pixel(w.hwnd(), 25, 25), pattern(25, 25));
    // 10,10 lies just outside the first rectangle, whose right and bottom edges are exclusive.
    EXPECT_EQ(client_pixel(w.hwnd(), 10, 10), pattern(10, 10));
}

TEST(Paint, UpdateNowPaintsBeforeReturning)
{
    TestWindow w;
    std::vector<PaintInfo> paints;
    ASSERT_TRUE(w.create({ 0, 0, 50, 50 }));
    run_until_idle();
    w.log.clear();
    record_paints(w, paints);
    invalidate_rect(w.hwnd(), Rect { 1, 2, 3, 4 }, Erase::No);
    // update_window paints before it returns; the second call finds nothing to paint, and the
    // queue holds no paint either.
    ASSERT_TRUE(update_window(w.hwnd()));
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0].region, Region(Rect { 1, 2, 3, 4 }));
    ASSERT_TRUE(update_window(w.hwnd())); // nothing left: no paint
    EXPECT_EQ(paints.size(), 1u);
    EXPECT_EQ(run_until_idle(), 0u);
}

TEST(Paint, HiddenWindowsWaitForShowingAndShowingPaintsEverything)
{
    TestWindow w;
    std::vector<PaintInfo> paints;
    // Style 0 creates the window hidden, so neither update_window nor the loop paints it.
    ASSERT_TRUE(w.create({ 0, 0, 30, 20 }, 0));
    record_paints(w, paints);
    invalidate_rect(w.hwnd(), Rect { 0, 0, 5, 5 }, Erase::No);
    EXPECT_TRUE(update_window(w.hwnd()));
    run_until_idle();
    EXPECT_TRUE(paints.empty());
    EXPECT_FALSE(show_window(w.hwnd(), SW_SHOW));
    EXPECT_EQ(w.of(WM_SHOWWINDOW).size(), 1u);
    run_until_idle();
    ASSERT_EQ(paints.size(), 1u);
    // Showing paints the whole 30 x 20 client area with an erase, not just the rectangle
    // invalidated while hidden.
    EXPECT_EQ(paints[0].region, Region(Rect { 0, 0, 30, 20 }));
    EXPECT_EQ(w.of(WM_ERASEBKGND).size(), 1u);
}

TEST(Paint, AHandlerThatIgnoresThePaintDoesNotMakeItRepeat)
{
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 30, 20 }));
    w.on_message = [](Hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_PAINT) return 0;
        return std::nullopt;
    };
    // The only message is the creation paint; the handler never calls begin_paint, yet the paint
    // is not queued again.
    EXPECT_EQ(run_until_idle(), 1u);
    EXPECT_EQ(w.of(WM_PAINT).size(), 1u);
}

struct ScrollCase {
    char const* name;
    int dx;
    int dy;
    std::optional<Rect> area; // scroll and clip rectangle
    // Expected rectangles, in client coordinates, that the scroll leaves uncovered.
    std::vector<Rect> uncovered;
};

TEST(Paint, ScrollingShiftsThePixelsAndRepaintsOnlyTheUncoveredStrip)
{
    // Examples: "left" moves by -5, so columns 35 to 40 are uncovered; "up and right" uncovers the
    // left 3 columns and the bottom 2 rows, which makes two rectangles and a complex region.
    ScrollCase const cases[] = {
        { "left", -5, 0, std::nullopt, { { 35, 0, 40, 30 } } },
        { "down", 0, 4, std::nullopt, { { 0, 0, 40, 4 } } },
        { "up and right", 3, -2, std::nullopt, { { 0, 0, 3, 28 }, { 0, 28, 40, 30 } } },
        { "inside an area", -2, 0, Rect { 10, 5, 30, 25 }, { { 28, 5, 30, 25 } } },
        { "further than the window", 50, 0, std::nullopt, { { 0, 0, 40, 30 } } },
        // Offsets as far as an int reaches move nothing and overflow nothing.
        { "int limits", INT_MIN, INT_MAX, std::nullopt, { { 0, 0, 40, 30 } } },
        { "int limits inside an area", INT_MAX, 0, Rect { 10, 5, 30, 25 }, { { 10, 5, 30, 25 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow w;
        std::vector<PaintInfo> paints;
        ASSERT_TRUE(w.create({ 0, 0, 40, 30 }));
        run_until_idle();
        record_paints(w, paints);
        draw_pattern(w.hwnd());

        Region uncovered;
        // The same rectangle serves as scroll area and clip area.
        int const kind = scroll_window_ex(w.hwnd(), c.dx, c.dy, c.area, c.area, &uncovered, SW_INVALIDATE);
        Region const want = Region::from_rects(c.uncovered);
        EXPECT_EQ(uncovered, want);
        EXPECT_EQ(kind, c.uncovered.size() == 1 ? SIMPLEREGION : COMPLEXREGION);

        Rect const area = c.area.value_or(Rect { 0, 0, 40, 30 });
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // Moved pixels come from dx, dy back: in "left", pixel 10,0 must hold pattern(15,
                // 0). Pixels outside the area, and uncovered pixels not yet repainted, keep their
                // old value.
                std::uint32_t expected = pattern(x, y);
                if (area.contains({ x, y }) && !want.contains({ x, y }))
                    expected = pattern(x - c.dx, y - c.dy);
                ASSERT_EQ(client_pixel(w.hwnd(), x, y), expected) << x << "," << y;
            }
        run_until_idle();
        // SW_INVALIDATE leaves exactly the uncovered region to one later paint.
        ASSERT_EQ(paints.size(), 1u);
        EXPECT_EQ(paints[0].region, want);
    }
}

TEST(Paint, APendingUpdateMovesWithTheScroll)
{
    TestWindow w;
    std::vector<PaintInfo> paints;
    ASSERT_TRUE(w.create({ 0, 0, 40, 30 }));
    run_until_idle();
    w.log.clear();
    record_paints(w, paints);
    invalidate_rect(w.hwnd(), Rect { 10, 10, 12, 12 }, Erase::No);
    // A zero scroll uncovers nothing and leaves the pending update alone.
    EXPECT_EQ(
        scroll_window_ex(w.hwnd(), 0, 0, std::nullopt, std::nullopt, nullptr, SW_INVALIDATE), NULLREGION);
    scroll_window_ex(w.hwnd(), -4, 0, std::nullopt, std::nullopt, nullptr, SW_INVALIDATE);
    run_until_idle();
    ASSERT_EQ(paints.size(), 1u);
    // The pending 10..12 columns moved 4 to the left, to 6..8, joined by the uncovered strip
    // 36..40.
    Region want(Rect { 6, 10, 8, 12 });
    want.unite(Rect { 36, 0, 40, 30 });
    EXPECT_EQ(paints[0].region, want);
}

TEST(Paint, ChildWindowsDrawIntoTheTopLevelSurfaceAndAreClippedOutOfTheParent)
{
    TestWindow parent, child;
    std::vector<PaintInfo> parent_paints;
    ASSERT_TRUE(parent.create({ 100, 50, 200, 150 })); // 100 x 100 at screen (100, 50)
    // Child at 80,0 to 120,60 with id 100; the parent is only 100 wide, so the child hangs 20
    // columns over its right edge.
    ASSERT_TRUE(child.create({ 80, 0, 120, 60 }, WS_CHILD | WS_VISIBLE, parent.hwnd(), 100));
    run_until_idle();
    record_paints(parent, parent_paints);

    auto ws = get_window_surface(child.hwnd());
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->origin, (Point { 80, 0 }));
    EXPECT_EQ(ws->surface, get_window_surface(parent.hwnd())->surface);
    // The child hangs over the parent's right edge: only its left 20 columns are visible.
    EXPECT_EQ(ws->visible, Region(Rect { 0, 0, 20, 60 }));
    // Parent screen x 100 + child x 80 + 1 = 181; parent screen y 50 + 0 + 2 = 52.
    EXPECT_EQ(client_to_screen(child.hwnd(), { 1, 2 }), (Point { 181, 52 }));
    EXPECT_EQ(get_dlg_item(parent.hwnd(), 100), child.hwnd());

    // The parent's paint leaves the child's place out.
    invalidate_rect(parent.hwnd(), std::nullopt, Erase::No);
    run_until_idle();
    ASSERT_EQ(parent_paints.size(), 1u);
    Region want(Rect { 0, 0, 100, 100 });
    want.subtract(Rect { 80, 0, 100, 60 });
    // Only the visible part of the child, 80..100 by 0..60, is cut out of the parent's paint.
    EXPECT_EQ(parent_paints[0].region, want);

    // Hiding the child gives its place back to the parent.
    show_window(child.hwnd(), SW_HIDE);
    run_until_idle();
    ASSERT_EQ(parent_paints.size(), 2u);
    // The second paint covers exactly the place that the child gave back.
    EXPECT_EQ(parent_paints[1].region, Region(Rect { 80, 0, 100, 60 }));
}

TEST(Paint, ASurfaceSavedAsPngReadsBackWithTheSamePixels)
{
    krbtest::TempDir dir;
    TestWindow w, child;
    ASSERT_TRUE(w.create({ 0, 0, 37, 23 }));
    ASSERT_TRUE(child.create({ 5, 6, 15, 10 }, WS_CHILD | WS_VISIBLE, w.hwnd()));
    run_until_idle();
    // draw_pattern writes to the shared surface directly, so the child's place also holds the
    // parent's pattern.
    draw_pattern(w.hwnd());

    int width = 0, height = 0;
    ASSERT_TRUE(save_window_png(w.hwnd(), dir.file("top.png")));
    auto px = read_png(dir.file("top.png"), width, height);
    ASSERT_EQ(width, 37);
    ASSERT_EQ(height, 23);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(px[size_t(y * width + x)], pattern(x, y)) << x << "," << y;

    // A child window saves its own client area.
    ASSERT_TRUE(save_window_png(child.hwnd(), dir.file("child.png")));
    px = read_png(dir.file("child.png"), width, height);
    ASSERT_EQ(width, 10);
    ASSERT_EQ(height, 4);
    // The child covers 5,6 to 15,10, so its first pixel is pattern(5, 6) and its last is
    // pattern(14, 9).
    EXPECT_EQ(px[0], pattern(5, 6));
    EXPECT_EQ(px.back(), pattern(14, 9));

    EXPECT_FALSE(save_window_png(w.hwnd(), dir.file("no/such/folder.png")));
    EXPECT_FALSE(save_window_png(Hwnd(0x7FFFFFF0u), dir.file("x.png")));
    // Why, in one line naming the file.
    std::string error;
    EXPECT_FALSE(save_window_png(w.hwnd(), dir.file("no/such/folder.png"), &error));
    // A missing folder reports the path together with strerror(ENOENT).
    EXPECT_EQ(error, "cannot create " + dir.file("no/such/folder.png") + ": " + std::strerror(ENOENT));
    EXPECT_FALSE(save_window_png(w.hwnd(), dir.path().string(), &error));
    EXPECT_EQ(error, "cannot write " + dir.path().string() + ": it is a folder");
    EXPECT_FALSE(save_window_png(Hwnd(0x7FFFFFF0u), dir.file("x.png"), &error));
    EXPECT_EQ(error, "cannot write " + dir.file("x.png") + ": the window has no picture to save");
}

TEST(Paint, ResizingATopLevelWindowKeepsItsPixelsAndRepaintsIt)
{
    TestWindow w;
    std::vector<PaintInfo> paints;
    ASSERT_TRUE(w.create({ 0, 0, 20, 20 }));
    run_until_idle();
    w.log.clear();
    record_paints(w, paints);
    draw_pattern(w.hwnd());
    // From 20 x 20 to 30 x 10: the surface is reallocated at the new size, and pixels inside both
    // sizes, such as 19,9, keep their values.
    ASSERT_TRUE(move_window(w.hwnd(), { 0, 0, 30, 10 }));
    auto sizes = w.of(WM_SIZE);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back().wparam, SIZE_RESTORED);
    // make_lparam carries the new client width and height.
    EXPECT_EQ(sizes.back().lparam, make_lparam(30, 10));
    EXPECT_EQ(get_window_surface(w.hwnd())->surface->width(), 30);
    EXPECT_EQ(get_window_surface(w.hwnd())->surface->height(), 10);
    EXPECT_EQ(client_pixel(w.hwnd(), 19, 9), pattern(19, 9));
    run_until_idle();
    ASSERT_EQ(paints.size(), 1u);
    // The whole new client area is repainted.
    EXPECT_EQ(paints[0].region, Region(Rect { 0, 0, 30, 10 }));
}

TEST(Paint, ThePaintContextDrawsOnlyInsideTheUpdateRegion)
{
    namespace gdi = platform::gdi;
    TestWindow w, child;
    ASSERT_TRUE(w.create({ 0, 0, 40, 40 }));
    ASSERT_TRUE(child.create({ 30, 30, 40, 40 }, WS_CHILD | WS_VISIBLE, w.hwnd()));
    run_until_idle();
    draw_pattern(w.hwnd());
    // The handler fills the whole client area red; the paint context clips this to the update
    // region minus the visible child.
    w.on_message = [](Hwnd h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        auto info = begin_paint(h);
        if (info.dc) gdi::fill_rect(*info.dc, get_client_rect(h), *gdi::Brush::solid(gdi::rgb(255, 0, 0)));
        end_paint(h, info);
        return 0;
    };
    invalidate_rect(w.hwnd(), Rect { 5, 5, 10, 10 }, Erase::No);
    // 25..40 overlaps the child at 30..40, so only the L shape outside the child turns red.
    invalidate_rect(w.hwnd(), Rect { 25, 25, 40, 40 }, Erase::No); // partly under the child
    run_until_idle();
    Region painted(Rect { 5, 5, 10, 10 });
    painted.unite(Rect { 25, 25, 40, 40 });
    painted.subtract(Rect { 30, 30, 40, 40 });
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(client_pixel(w.hwnd(), x, y),
                painted.contains({ x, y }) ? gdi::rgb(255, 0, 0) : pattern(x, y))
                << x << "," << y;

    // A context of the child draws on the same surface, at the child's place.
    auto dc = get_dc(child.hwnd());
    ASSERT_TRUE(dc);
    gdi::fill_rect(*dc, { 0, 0, 100, 100 }, *gdi::Brush::solid(gdi::rgb(0, 0, 255)));
    EXPECT_EQ(client_pixel(w.hwnd(), 30, 30), gdi::rgb(0, 0, 255));
    EXPECT_EQ(client_pixel(w.hwnd(), 29, 29), gdi::rgb(255, 0, 0));
}
