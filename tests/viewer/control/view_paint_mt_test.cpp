#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/control/test_pyramids.h"
#include "tests/viewer/control/viewer_host.h"
#include "viewer/control/viewer_dispids.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using krbtest::PyramidStore;
using viewertest::make_pyramid;
using viewertest::wide;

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
