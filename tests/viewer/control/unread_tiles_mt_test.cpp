// Tiles that cannot be read (missing, cut short, empty, of an unknown codec): the control's
// picture settles with their fallback showing, and the control counts them.
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/control/test_pyramids.h"
#include "tests/viewer/control/viewer_host.h"
#include "viewer/site/viewer_dispids.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using krbtest::BuiltPyramid;
using viewertest::folder_address;
using viewertest::make_pyramid;
using viewertest::wide;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tile (2, 1) of the finest level, damaged by `damage`.
std::function<void(BuiltPyramid const&)> damage_tile(std::function<void(Bytes&)> damage)
{
    return [damage](BuiltPyramid const& p) {
        Bytes bytes = p.tile_file(p.finest(), 2, 1);
        damage(bytes);
        krbtest::write_pyramid_file(p, p.tile_path(p.finest(), 2, 1), bytes);
    };
}

} // namespace

// A 300 x 200 image in 64-pixel tiles shown at scale 1 in a 300 x 200 view area: the picture is
// the finest level's 5 x 4 tiles.
TEST(ViewerUnreadTiles, TilesThatCannotBeReadSettleAtOnceAndAreCounted)
{
    struct Case {
        char const* name;
        std::function<void(BuiltPyramid const&)> spoil;
        std::uint32_t unread;
    };
    Case const cases[] = {
        { "whole", [](BuiltPyramid const&) {}, 0 },
        { "finest level missing",
            [](BuiltPyramid const& p) { std::filesystem::remove_all(p.folder / std::to_string(p.finest())); },
            20 },
        { "a tile cut short", damage_tile([](Bytes& b) { b.resize(b.size() / 2); }), 1 },
        { "an empty tile", damage_tile([](Bytes& b) { b.clear(); }), 1 },
        { "a tile of an unknown codec", damage_tile([](Bytes& b) { std::copy_n("QQQQ", 4, b.begin()); }), 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        krbtest::TempDir dir;
        auto const p = make_pyramid(dir.path());
        c.spoil(p);
        ViewerHost host(320, 200);
        host.viewer.put_ScaleFactor(1.0);
        ASSERT_TRUE(host.load(wide(folder_address(p))));
        ASSERT_TRUE(host.run_until([&] { return host.viewer.IsPictureFinal(); }, 15s));
        EXPECT_EQ(host.viewer.count(ka_event_dispid::ImageLoaded), 1u);
        auto const counted = host.viewer.unread_tiles();
        EXPECT_EQ(counted.unread, c.unread);
        EXPECT_EQ(counted.tiles, 20u);
    }
}

// A damaged tile is asked for once while the view rests; a move asks for it again, and the
// picture settles again with the same count.
TEST(ViewerUnreadTiles, ADamagedTileIsAskedForAgainOnlyOnceTheViewMoves)
{
    krbtest::TempDir dir;
    auto const p = make_pyramid(dir.path(), krbtest::PyramidStore::Folder, 600, 400);
    krbtest::PyramidServer server(p, krbtest::PyramidServer::Source::Memory);
    // The tile at the image's centre, where a 300 x 240 view at scale 1 starts.
    std::string const path = p.served_path(p.tile_path(p.finest(), 4, 3));
    Bytes cut = p.tile_file(p.finest(), 4, 3);
    cut.resize(cut.size() / 2);
    server.replace(path, cut);
    ViewerHost host(320, 240);
    host.viewer.put_ScaleFactor(1.0);
    ASSERT_TRUE(host.load(wide(server.url(p.options.name + "/"))));
    ASSERT_TRUE(host.run_until([&] { return host.viewer.IsPictureFinal(); }, 15s));
    EXPECT_EQ(host.viewer.unread_tiles().unread, 1u);
    std::size_t const asked = server.request_count(path);
    EXPECT_GT(asked, 0u);
    host.run_until([] { return false; }, 300ms);
    EXPECT_EQ(server.request_count(path), asked) << "settled while the view rests";
    EXPECT_TRUE(host.viewer.IsPictureFinal());

    KaViewInfo view {};
    ASSERT_EQ(host.viewer.GetViewInfo(&view), kahr::S_OK);
    ASSERT_EQ(host.viewer.SetViewCenter(view.center.x + 100, view.center.y), kahr::S_OK);
    EXPECT_TRUE(host.run_until([&] { return server.request_count(path) > asked; }, 10s)) << "asked for again";
    ASSERT_TRUE(host.run_until([&] { return host.viewer.IsPictureFinal(); }, 15s));
    EXPECT_EQ(host.viewer.unread_tiles().unread, 1u);
}
