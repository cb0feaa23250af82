#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/control/test_pyramids.h"
#include "tests/viewer/control/viewer_host.h"
#include "viewer/control/viewer_dispids.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using krbtest::BuiltPyramid;
using krbtest::PyramidStore;
using viewertest::folder_address;
using viewertest::make_pyramid;
using viewertest::wide;

namespace {

// The largest channel difference between the window's client area and the finest level of `p`.
int max_window_difference(platform::ui::Hwnd window, BuiltPyramid const& p, int width, int height)
{
    auto surface = platform::ui::get_window_surface(window);
    if (!surface || !surface->surface) return 256;
    auto const& picture = p.levels.back().picture;
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto c = surface->surface->pixel(surface->origin.x + x, surface->origin.y + y);
            auto const* e = picture.at(std::uint32_t(x), std::uint32_t(y));
            worst = std::max({ worst, std::abs(int(platform::gdi::blue_of(c)) - e[0]),
                std::abs(int(platform::gdi::green_of(c)) - e[1]), std::abs(int(platform::gdi::red_of(c)) - e[2]) });
        }
    return worst;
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
    platform::ui::invalidate_rect(host.window, platform::ui::Rect { 10, 10, 40, 40 }, platform::ui::Erase::No);
    EXPECT_FALSE(host.viewer.IsPictureFinal());
    platform::ui::update_window(host.window);
    EXPECT_TRUE(host.viewer.IsPictureFinal());
}
