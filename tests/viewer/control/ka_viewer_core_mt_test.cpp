/*
 * Integration tests that load gradient pyramids into a viewer inside a ViewerHost and check what
 * comes out. Each test builds a pyramid in a temporary folder with make_pyramid. Some tests serve
 * it through a PyramidServer that can delay, stall or replace single files. The test then loads
 * the address and pumps the host's message loop with run_until_complete or run_until. Finally it
 * checks the recorded events, the view state, the painted window pixels or the snapshot bytes.
 * Events are read in firing order from host.viewer.events, while generic_ids gives only the ids of
 * the generic events.
 */
#include "platform/gdi/packed_dib.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/control/test_pyramids.h"
#include "tests/viewer/control/viewer_host.h"
#include "viewer/image/tile_loader.h"
#include "viewer/site/viewer_dispids.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using krbtest::BuiltPyramid;
using krbtest::PyramidOptions;
using krbtest::PyramidStore;
using viewertest::folder_address;
using viewertest::make_pyramid;
using viewertest::max_window_difference;
using viewertest::wide;

namespace { } // namespace

TEST(ViewerLoad, EventOrderOnAFolderPyramid)
{
    krbtest::TempDir dir;
    // Defaults give a 300 by 200 folder pyramid named "pic" in 64-pixel raw tiles.
    auto p = make_pyramid(dir.path());
    ViewerHost host;
    // Loaded at once after creation: the reload must not cancel the pending Initialized.
    ASSERT_TRUE(host.load(wide(folder_address(p))));
    ASSERT_TRUE(host.run_until_complete());
    auto const& e = host.viewer.events;
    // At least four events are needed: the three fixed ones checked by index below, plus room for
    // a later generic one.
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ(e[0].dispid, ka_event_dispid::Initialized);
    EXPECT_EQ(e[1].dispid, ka_event_dispid::ImageLoaded);
    EXPECT_EQ(e[2].dispid, ka_event_dispid::ViewChange);
    auto ids = host.viewer.generic_ids();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), ka_event_id::LoadersIdle);
    // Neighbouring generic ids must differ, so the same id is never reported twice in a row.
    for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_NE(ids[i], ids[i - 1]);
}

TEST(ViewerLoad, BusyThenIdleFromASlowServer)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), PyramidStore::Folder, 600, 400);
    krbtest::PyramidServer server(p);
    // Only the finest-level tile at column 4, row 3 of a 600 by 400 image is held back 700 ms, so
    // loading stays open long enough for a change of generic id to show before the last one.
    server.delay(p.served_path(p.tile_path(p.finest(), 4, 3)), 700ms);
    ViewerHost host(320, 240);
    // Scale 1.0 draws from the finest level, which is where the delayed tile sits.
    host.viewer.put_ScaleFactor(1.0);
    ASSERT_TRUE(host.load(wide(server.url(p.options.name + "/"))));
    ASSERT_TRUE(host.run_until_complete());
    auto const& e = host.viewer.events;
    ASSERT_GE(e.size(), 5u);
    EXPECT_EQ(e[0].dispid, ka_event_dispid::Initialized);
    EXPECT_EQ(e[1].dispid, ka_event_dispid::ImageLoaded);
    EXPECT_EQ(e[2].dispid, ka_event_dispid::ViewChange);
    // The whole sequence of generic ids must be exactly 2 followed by 3, with nothing before,
    // between or after.
    EXPECT_EQ(host.viewer.generic_ids(), (std::vector<std::int32_t> { 2, 3 }));
}

TEST(ViewerLoad, PictureAtScaleOneIsTheImage)
{
    krbtest::TempDir dir;
    for (auto store : { PyramidStore::Folder, PyramidStore::Container }) {
        // Each store gets its own subfolder, "f" or "c", so the two pyramids never share files.
        auto p = make_pyramid(dir.path() / (store == PyramidStore::Folder ? "f" : "c"), store);
        // The view area is the window less the zoom bar (20 pixels) on the right.
        ViewerHost host(320, 200);
        host.viewer.put_ScaleFactor(1.0);
        ASSERT_TRUE(host.load(wide(folder_address(p))));
        ASSERT_TRUE(host.run_until_complete());
        // Forces the pending paint now, so the window surface holds the drawn picture before it is
        // compared.
        platform::ui::update_window(host.window);
        // 300 by 200 is the 320 by 200 window less the 20-pixel bar; a result of 0 means every
        // channel of every pixel equals the finest level.
        EXPECT_EQ(max_window_difference(host.window, p, 300, 200), 0);
    }
}

TEST(ViewerLoad, MissingHeaderShowsTheMessageAndFires404Once)
{
    krbtest::TempDir dir;
    // The folder exists but holds no pyramid header, so loading must fail.
    std::filesystem::create_directories(dir.path() / "nothing");
    ViewerHost host;
    ASSERT_TRUE(host.load(wide((dir.path() / "nothing").string())));
    host.run_until([&] { return host.viewer.count(8, 404) > 0; });
    // Keeps pumping 300 ms after the first report, so any repeated report would be counted below.
    platform::ui::run_for(300ms);
    EXPECT_EQ(host.viewer.count(8, 404), 1u);
    EXPECT_EQ(host.viewer.count(4), 0u);
    EXPECT_TRUE(host.viewer.text_element().IsVisible());
    EXPECT_EQ(host.viewer.text_element().text().c_str(),
        "ERROR\nfile://" + (dir.path() / "nothing").string() + "/\nis not found.");
    EXPECT_FALSE(host.viewer.timer('A').is_running());
}

TEST(ViewerLoad, UnusableAddressIsRefused)
{
    ViewerHost host;
    // A relative address is refused when no base address is set; the error text is set and the
    // stored address stays empty.
    EXPECT_EQ(host.viewer.put_ImageURL(u"images/harbour"), kahr::E_INVALID_IMAGE_URL);
    EXPECT_EQ(host.viewer.error_text, u"Invalid Mesh Image URL.");
    std::u16string url;
    host.viewer.get_ImageURL(url);
    EXPECT_EQ(url, u"");
}

TEST(ViewerLoad, RelativeAddressResolvesAgainstTheBase)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    ViewerHost host;
    // The base ends in a slash, so "pic" resolves to the pyramid folder inside the temporary
    // directory.
    host.viewer.base_address = "file://" + dir.path().string() + "/";
    ASSERT_TRUE(host.load(u"pic"));
    ASSERT_TRUE(host.run_until_complete());
    std::u16string url;
    host.viewer.get_ImageURL(url);
    // The resolved address reads back as a file URL with a trailing slash.
    EXPECT_EQ(url, wide("file://" + p.folder.string() + "/"));
}

TEST(ViewerLoad, SameAddressMovesWithoutReloadAndOtherCaseReloads)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    ViewerHost host;
    ASSERT_TRUE(host.load(wide(folder_address(p))));
    ASSERT_TRUE(host.run_until_complete());
    double y0 = 0;
    host.viewer.get_PositionY(y0);
    // Only the position changes and the address stays the same, so UpdateImage must move the view
    // without a second load: x becomes 40, y keeps its old value, and count(4) stays at 1.
    host.viewer.put_PositionX(40.0);
    EXPECT_EQ(host.viewer.UpdateImage(), kahr::S_OK);
    double x = 0, y = 0;
    host.viewer.get_PositionX(x);
    host.viewer.get_PositionY(y);
    EXPECT_EQ(x, 40.0);
    EXPECT_EQ(y, y0);
    EXPECT_EQ(host.viewer.count(4), 1u);
    // The same folder in other letters is another address: it reloads (and is not found here).
    std::string upper = folder_address(p);
    upper.back() = 'C';
    // The trailing "pic" is replaced by "PIC", so ".../pic" becomes ".../PIC"; this counts as a
    // different address, and loading it fails with a single count(8, 404).
    ASSERT_TRUE(host.load(wide(upper.substr(0, upper.size() - 3) + "PIC")));
    host.run_until([&] { return host.viewer.count(8, 404) > 0; });
    EXPECT_EQ(host.viewer.count(8, 404), 1u);
}

TEST(ViewerLoad, RequestsDuringLoadingAreKept)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), PyramidStore::Folder, 600, 400);
    krbtest::PyramidServer server(p);
    // Holding the header back 300 ms keeps the viewer in its loading phase while the calls below
    // arrive.
    server.delay(p.served_path(p.header_name()), 300ms);
    ViewerHost host;
    ASSERT_TRUE(host.load(wide(server.url(p.options.name + "/"))));
    // A second and a third UpdateImage while the header is still on its way.
    host.viewer.put_PositionX(100.0);
    host.viewer.put_PositionY(50.0);
    host.viewer.put_ScaleFactor(1.0);
    EXPECT_EQ(host.viewer.UpdateImage(), kahr::S_OK);
    EXPECT_EQ(host.viewer.UpdateImage(), kahr::S_OK);
    // The position and scale set during loading, and the two UpdateImage calls, must survive until
    // the header arrives: the final view is centred on (100, 50) at scale 1.
    ASSERT_TRUE(host.run_until_complete());
    KaViewInfo info;
    ASSERT_EQ(host.viewer.GetViewInfo(&info), kahr::S_OK);
    EXPECT_EQ(info.center.x, 100.0);
    EXPECT_EQ(info.center.y, 50.0);
    EXPECT_DOUBLE_EQ(info.scale, 1.0);
}

TEST(ViewerLoad, FirstTileThatNeverComesEndsIn404)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    krbtest::PyramidServer server(p);
    // A tile that does not decode is a failed load (a missing one shows its fallback picture).
    server.replace(p.served_path(p.tile_path(0, 0, 0)), std::vector<std::uint8_t>(40, 0x5A));
    ViewerHost host;
    ASSERT_TRUE(host.load(wide(server.url(p.options.name + "/"))));
    ASSERT_TRUE(host.run_until([&] { return host.viewer.count(8, 404) > 0; }));
    EXPECT_EQ(host.viewer.count(4), 0u);
    // Each load fetches the tile again a few times before it fails, then refreshes the address.
    EXPECT_EQ(server.request_count(p.served_path(p.tile_path(0, 0, 0))),
        std::size_t((1 + CTileLoader::kRetries + 1) * (1 + CKaViewerCore::kFirstTileRetries)));
    EXPECT_TRUE(host.viewer.text_element().IsVisible());
}

TEST(ViewerLoad, DestroyWhileTilesStallReturnsPromptly)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), PyramidStore::Folder, 600, 400);
    krbtest::PyramidServer server(p);
    // levels.back() is the finest level, so every column and row of p.finest() is stalled and no
    // finest tile ever answers.
    for (std::uint32_t y = 0; y < p.levels.back().rows; ++y)
        for (std::uint32_t x = 0; x < p.levels.back().columns; ++x)
            server.stall(p.served_path(p.tile_path(p.finest(), x, y)));
    auto host = std::make_unique<ViewerHost>();
    host->viewer.put_ScaleFactor(1.0);
    ASSERT_TRUE(host->load(wide(server.url(p.options.name + "/"))));
    // Destruction must start only once at least one request is actually stalled inside the server.
    ASSERT_TRUE(host->run_until([&] { return server.stalled_now() > 0; }));
    auto const start = std::chrono::steady_clock::now();
    platform::ui::destroy_window(host->window);
    auto const took = std::chrono::steady_clock::now() - start;
    // Destroying the window must not wait on the stalled requests: it returns within 3 s and
    // leaves no worker threads.
    EXPECT_LT(took, 3s);
    EXPECT_EQ(host->viewer.thread_count(), 0u);
    host.reset();
}

TEST(ViewerLoad, SnapshotHoldsTheImagePixels)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    ViewerHost host(300, 200);
    host.viewer.put_ScaleFactor(1.0);
    ASSERT_TRUE(host.load(wide(folder_address(p))));
    ASSERT_TRUE(host.run_until_complete());
    std::vector<std::byte> bmp;
    // The rectangle is left, top, right, bottom in image pixels, so { 10, 20, 50, 45 } gives a
    // bitmap 40 wide and 25 high.
    ASSERT_EQ(host.viewer.Snapshot({ 10, 20, 50, 45 }, bmp), kahr::S_OK);
    // The first 14 bytes are the bitmap file header, and the packed DIB starts right after them.
    auto picture = platform::gdi::bitmap_from_packed_dib(std::span(bmp).subspan(14));
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width(), 40);
    ASSERT_EQ(picture->height(), 25);
    auto const& source = p.levels.back().picture;
    int worst = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 40; ++x) {
            auto c = picture->pixel(x, y);
            // Snapshot pixel (x, y) corresponds to image pixel (10 + x, 20 + y); the source stores
            // blue at index 0 and red at index 2, and only those two channels are compared.
            auto const* e = source.at(std::uint32_t(10 + x), std::uint32_t(20 + y));
            worst = std::max({ worst, std::abs(int(platform::gdi::blue_of(c)) - e[0]),
                std::abs(int(platform::gdi::red_of(c)) - e[2]) });
        }
    EXPECT_EQ(worst, 0);
    // A zero-width rectangle is refused, while one far larger than the image still succeeds.
    EXPECT_EQ(host.viewer.Snapshot({ 10, 20, 10, 45 }, bmp), kahr::E_INVALIDARG);
    EXPECT_EQ(host.viewer.Snapshot({ 0, 0, 1e9, 1e9 }, bmp), kahr::S_OK);
}

TEST(ViewerLoad, AdoptsTheImageOfAnotherViewer)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    ViewerHost first;
    ASSERT_TRUE(first.load(wide(folder_address(p))));
    ASSERT_TRUE(first.run_until_complete());
    CPyramidImage* image = nullptr;
    ASSERT_EQ(first.viewer.GetImage(&image), kahr::S_OK);
    ViewerHost second;
    // The second viewer is given the same address before it adopts the first viewer's image
    // object.
    second.viewer.put_ImageURL(wide(folder_address(p)).c_str());
    ASSERT_EQ(second.viewer.AdoptImage(image), kahr::S_OK);
    ASSERT_TRUE(second.run_until([&] { return second.viewer.count(4) > 0; }));
    KaImageInfo info;
    ASSERT_EQ(second.viewer.GetImageInfo(&info), kahr::S_OK);
    // 300 is make_pyramid's default width, so the adopted image is the one built above.
    EXPECT_EQ(info.width, 300.0);
}

TEST(ViewerLoad, AnAddressTheImageCannotOpenAtIsReportedAsNotFound)
{
    ViewerHost host;
    // Accepted as an internet address, but it names no image folder, so no info file.
    ASSERT_TRUE(host.load(u"http://127.0.0.1:9/"));
    EXPECT_EQ(host.viewer.count(8, 404), 1u);
    EXPECT_TRUE(host.viewer.text_element().IsVisible());
    EXPECT_FALSE(host.viewer.timer('A').is_running());
}

TEST(ViewerLoad, NotFoundMessageHoldsALongFolderAddressWhole)
{
    krbtest::TempDir dir;
    // Longer than the platform formatter's 1024 bytes.
    auto folder = dir.path();
    // Twelve 100-character components add more than 1200 characters to the path (12 × 101 with
    // separators).
    for (int i = 0; i < 12; ++i)
        folder /= std::string(100, char('a' + i));
    std::filesystem::create_directories(folder);
    ViewerHost host;
    ASSERT_TRUE(host.load(wide(folder.string())));
    ASSERT_TRUE(host.run_until([&] { return host.viewer.count(8, 404) > 0; }));
    std::string const expected = "ERROR\nfile://" + folder.string() + "/\nis not found.";
    // Guards the premise: the message really is longer than 1200 bytes.
    EXPECT_GT(expected.size(), 1200u);
    EXPECT_EQ(host.viewer.text_element().text().c_str(), expected);
}
