#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/control/viewer_host.h"
#include "viewer/site/viewer_dispids.h"

#include <gtest/gtest.h>

// A viewer that is never painted (a print host keeps it hidden and off-screen) must still load:
// the first tile counts when it arrives, not when it is drawn.
namespace {

std::u16string wide(std::string const& text)
{
    return CnString(text.c_str()).to_wide();
}

krbtest::BuiltPyramid make_pyramid(std::filesystem::path const& parent)
{
    krbtest::PyramidOptions options;
    options.name = "pic";
    options.store = krbtest::PyramidStore::Folder;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(krbtest::gradient_picture(300, 200), parent, options);
}

struct HiddenHostCase {
    char const* name;
    platform::ui::Rect rect;
    std::uint32_t style;
};

HiddenHostCase const kHiddenHosts[] = {
    { "off-screen empty, hidden", { -100, -100, -100, -100 }, 0 },
    { "off-screen empty, visible", { -100, -100, -100, -100 }, platform::ui::WS_VISIBLE },
    { "sized but hidden", { 0, 0, 320, 240 }, 0 },
};

} // namespace

TEST(HiddenViewer, ImageLoadedFiresWithoutAPaint)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    for (auto const& c : kHiddenHosts) {
        SCOPED_TRACE(c.name);
        ViewerHost host(c.rect, c.style);
        ASSERT_TRUE(host.load(wide(p.folder.string())));
        EXPECT_TRUE(host.run_until([&] {
            return host.viewer.count(ka_event_dispid::ImageLoaded) > 0 || host.viewer.count(8, 404) > 0;
        }));
        // Let any later watch tick run: no failure may follow the load.
        host.run_until([] { return false; },
            std::chrono::milliseconds(
                (CKaViewerCore::kFirstTileRetries + 2) * CKaViewerCore::kFirstTileWatchMs * 4));
        EXPECT_EQ(host.viewer.paints, 0);
        EXPECT_EQ(host.viewer.count(ka_event_dispid::ImageLoaded), 1u);
        EXPECT_EQ(host.viewer.count(8, 404), 0u);
        EXPECT_EQ(host.viewer.count(ka_event_dispid::ViewChange), 1u);
        EXPECT_TRUE(host.viewer.renderer().HasImage());
    }
}

TEST(HiddenViewer, MissingCoarsestTileEndsIn404Once)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    // A coarsest tile that does not decode is a failed load.
    krbtest::write_pyramid_file(p, p.tile_path(0, 0, 0), std::vector<std::uint8_t>(40, 0x5A));
    ViewerHost host(platform::ui::Rect { -100, -100, -100, -100 }, 0);
    ASSERT_TRUE(host.load(wide(p.folder.string())));
    ASSERT_TRUE(host.run_until([&] { return host.viewer.count(8, 404) > 0; }));
    host.run_until([] { return false; }, std::chrono::milliseconds(4 * CKaViewerCore::kFirstTileWatchMs));
    EXPECT_EQ(host.viewer.count(8, 404), 1u);
    EXPECT_EQ(host.viewer.count(ka_event_dispid::ImageLoaded), 0u);
}
