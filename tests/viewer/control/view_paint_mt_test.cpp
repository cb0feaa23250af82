#include "platform/base/file_time.h"
#include "platform/ui/input.h"
#include "platform/ui/message_ids.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/control/test_pyramids.h"
#include "tests/viewer/control/viewer_host.h"
#include "viewer/site/viewer_dispids.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using krbtest::BuiltPyramid;
using krbtest::PyramidStore;
using viewertest::folder_address;
using viewertest::make_pyramid;
using viewertest::max_window_difference;
using viewertest::wide;

namespace {

// Makes tile (x, y) of the finest level black behind the control's back.
void blacken_tile(CKaViewerCore& viewer, std::uint32_t level, std::uint16_t x, std::uint16_t y)
{
    std::lock_guard lock(viewer.image().tile_lock());
    TileSlot* slot = viewer.image().GetTileForDraw(level, x, y, false);
    ASSERT_NE(slot, nullptr);
    std::fill(slot->pixels.get(), slot->pixels.get() + slot->pixel_bytes, std::uint8_t(0));
}

std::uint32_t window_pixel(platform::ui::Hwnd window, int x, int y)
{
    auto surface = platform::ui::get_window_surface(window);
    return surface->surface->pixel(surface->origin.x + x, surface->origin.y + y) & 0xFFFFFF;
}

// Shows pyramid `p` in `host` at `scale` and waits until its picture is final.
::testing::AssertionResult show_at_rest(ViewerHost& host, BuiltPyramid const& p, double scale)
{
    host.viewer.put_ScaleFactor(scale);
    if (!host.load(wide(folder_address(p)))) return ::testing::AssertionFailure() << "the image did not load";
    if (!host.run_until([&] { return host.viewer.IsPictureFinal(); }))
        return ::testing::AssertionFailure() << "the picture never became final";
    return ::testing::AssertionSuccess();
}

} // namespace

// The loaders start on the view as soon as the header is read, not at the first paint: with the
// first tile held back (so that nothing is painted yet), the view's tiles are asked for anyway.
TEST(ViewerFirstPaint, TheViewsTilesAreAskedForWithTheHeader)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), PyramidStore::Folder, 600, 400);
    krbtest::PyramidServer server(p);
    server.stall(p.served_path(p.tile_path(0, 0, 0)));
    ViewerHost host(320, 240);
    host.viewer.put_ScaleFactor(1.0);
    ASSERT_TRUE(host.load(wide(server.url(p.options.name + "/"))));
    // The centre of the image at scale 1: tile (4, 3) of the finest level (64-pixel tiles).
    std::string const centre = p.served_path(p.tile_path(p.finest(), 4, 3));
    EXPECT_TRUE(host.run_until([&] { return server.request_count(centre) > 0; }, 10s));
    EXPECT_EQ(host.viewer.count(ka_event_dispid::ImageLoaded), 0u);
    server.release_stalls();
}

// The control tells when its picture is final: the image on screen whole, nothing waiting to be
// painted; an invalidated window is not final until it was painted again.
TEST(ViewerFirstPaint, TheFinalPictureIsTheWholeImageWithNothingLeftToPaint)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    // The view area is the window less the zoom bar (20 pixels) on the right.
    ViewerHost host(320, 200);
    host.viewer.put_ScaleFactor(1.0);
    EXPECT_FALSE(host.viewer.IsPictureFinal());
    ASSERT_TRUE(host.load(wide(folder_address(p))));
    ASSERT_TRUE(host.run_until([&] { return host.viewer.IsPictureFinal(); }));
    EXPECT_EQ(host.viewer.count(ka_event_dispid::ImageLoaded), 1u);
    EXPECT_TRUE(host.viewer.is_picture_complete());
    EXPECT_EQ(max_window_difference(host.window, p, 300, 200), 0);
    platform::ui::invalidate_rect(
        host.window, platform::ui::Rect { 10, 10, 40, 40 }, platform::ui::Erase::No);
    EXPECT_FALSE(host.viewer.IsPictureFinal());
    platform::ui::update_window(host.window);
    EXPECT_TRUE(host.viewer.IsPictureFinal());
}

// At rest the control paints into its view bitmap and copies that out: a repaint that the
// control was not told to draw anew is the bitmap's copy, and a change it is told of is drawn
// again only where it was asked for.
TEST(ViewerViewBitmap, ARepaintAtRestIsTheBitmapsCopy)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    ViewerHost host(320, 200);
    ASSERT_TRUE(show_at_rest(host, p, 1.0));
    host.viewer.motion().SetForced(true);
    // A paint after a repaint tick draws the whole bitmap and holds it as complete.
    host.viewer.motion().SetDirectPaint(true);
    platform::ui::invalidate_rect(host.window, std::nullopt, platform::ui::Erase::No);
    platform::ui::update_window(host.window);
    EXPECT_EQ(host.viewer.view_bitmap().GetState(), CViewBitmap::kCurrent);

    blacken_tile(host.viewer, p.finest(), 0, 0);
    platform::ui::invalidate_rect(host.window, std::nullopt, platform::ui::Erase::No);
    platform::ui::update_window(host.window);
    EXPECT_EQ(max_window_difference(host.window, p, 300, 200), 0);

    // Told to redraw (20, 20)-(30, 30): that rectangle grown by 10 pixels shows the tile now.
    host.viewer.Redraw({ 20, 20, 30, 30 }, true);
    EXPECT_EQ(window_pixel(host.window, 12, 38), 0u);
    auto const* e = p.levels.back().picture.at(5, 5);
    EXPECT_EQ(window_pixel(host.window, 5, 5), platform::gdi::rgb(e[2], e[1], e[0]));
    EXPECT_EQ(host.viewer.view_bitmap().GetState(), CViewBitmap::kCurrent);

    // A view moved without a word to the bitmap is still never shown from the old picture.
    auto& g = host.viewer.renderer().GetGeometry();
    g.SetCentre(g.GetCentre().x + 64, g.GetCentre().y);
    platform::ui::invalidate_rect(host.window, std::nullopt, platform::ui::Erase::No);
    platform::ui::update_window(host.window);
    auto const* moved = p.levels.back().picture.at(64 + 7, 9);
    EXPECT_EQ(window_pixel(host.window, 7, 9), platform::gdi::rgb(moved[2], moved[1], moved[0]));
}

// A paint into the bitmap that gives way to waiting input leaves it to be drawn whole.
TEST(ViewerViewBitmap, AnInterruptedPaintMarksTheBitmapForAFullRedraw)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    ViewerHost host(320, 200);
    ASSERT_TRUE(show_at_rest(host, p, 1.0));
    host.viewer.motion().SetForced(true);
    platform::ui::invalidate_rect(host.window, std::nullopt, platform::ui::Erase::No);
    platform::ui::update_window(host.window);
    host.viewer.Redraw({ 0, 0, 300, 200 }, false);
    ASSERT_EQ(host.viewer.view_bitmap().GetState(), CViewBitmap::kChanged);
    ASSERT_TRUE(platform::ui::inject_mouse(host.window, platform::ui::WM_MOUSEWHEEL, { 100, 100 }, 120));
    platform::ui::update_window(host.window);
    EXPECT_EQ(host.viewer.view_bitmap().GetState(), CViewBitmap::kFullRedraw);
    // The interrupted paint asked to be painted again.
    EXPECT_FALSE(platform::ui::get_update_rect(host.window).is_empty());
}

// Once the picture is final nothing is painted again: the repaint timer repaints what finished
// loading, and nothing when nothing did, also after the one full repaint at rest.
TEST(ViewerViewBitmap, AFinalPictureIsNotPaintedAgainByTheRepaintTimer)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    ViewerHost host(320, 200);
    ASSERT_TRUE(show_at_rest(host, p, 2.0));
    // The final picture is the repaint at rest: the whole view resampled at once.
    EXPECT_EQ(host.viewer.renderer().GetLastPaintPath(), CViewRenderer::PaintPath::WholeView);
    int const paints = host.viewer.paints;
    // Three ticks of the repaint timer at least.
    platform::ui::run_for(std::chrono::milliseconds(3 * CKaViewerCore::kRepaintMs + 100));
    EXPECT_TRUE(host.viewer.IsPictureFinal());
    EXPECT_EQ(host.viewer.paints, paints);
}

// A paint still drawing at the host's deadline stops there, as one that gives way to input: the
// picture is not complete and the window waits to be painted again. Without the deadline the
// next paint completes it.
TEST(ViewerFirstPaint, APaintStopsAtTheHostsDeadline)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    ViewerHost host(320, 200);
    ASSERT_TRUE(show_at_rest(host, p, 1.0));
    host.viewer.SetPaintDeadline(platform::base::tick_count64());
    platform::ui::invalidate_rect(host.window, std::nullopt, platform::ui::Erase::No);
    platform::ui::update_window(host.window);
    EXPECT_FALSE(host.viewer.is_picture_complete());
    EXPECT_FALSE(host.viewer.IsPictureFinal());
    EXPECT_FALSE(platform::ui::get_update_rect(host.window).is_empty());

    host.viewer.SetPaintDeadline(platform::base::tick_count64() + 600000);
    platform::ui::update_window(host.window);
    EXPECT_TRUE(host.run_until([&] { return host.viewer.IsPictureFinal(); }));
    EXPECT_EQ(max_window_difference(host.window, p, 300, 200), 0);
}
