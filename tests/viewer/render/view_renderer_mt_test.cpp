#include "foundation/codecs/codec_id.h"
#include "foundation/strings/cn_options.h"
#include "foundation/threads/xn_thread_group.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"
#include "viewer/image/header_loader.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader_pool.h"
#include "viewer/image/tile_memory.h"
#include "viewer/render/view_renderer.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A viewer's loading machinery around a renderer: the header loader and two tile loaders in a
// thread group, reading a built pyramid from its folder.
struct LiveViewer {
    LiveViewer()
        : memory(32)
    {
        memory.SetBudget(256);
    }
    ~LiveViewer()
    {
        group.stop_and_clear(5000);
        renderer.DetachImage();
    }

    bool open(std::string const& address)
    {
        if (!image.Open(&memory, &pool, 0, CnString(address.c_str()))) return false;
        auto header = std::make_unique<CHeaderLoader>();
        CHeaderLoader* loader = header.get();
        std::unique_ptr<XnThread> thread = std::move(header);
        if (!group.add(1, thread) || !pool.Start(group, 2) || !group.start(2, 0)) return false;
        if (!image.RequestHeader(*loader)) return false;
        auto const end = Clock::now() + 30s;
        while (image.state() != 1 && Clock::now() < end)
            std::this_thread::sleep_for(2ms);
        if (image.state() != 1 || !renderer.AttachImage(&image)) return false;
        renderer.SetLoaders(&pool, nullptr, 0);
        return true;
    }

    // Paints as the owner's repaint timer drives it until a paint finds everything it needs;
    // false after 30 s.
    bool paint_until_complete(CnImg& target)
    {
        Rect const window = renderer.GetGeometry().GetWindow();
        auto const end = Clock::now() + 30s;
        while (Clock::now() < end) {
            PaintCounts counts;
            bool interrupted = false;
            if (renderer.Paint(*target.dc(), nullptr, true, { &window, 1 }, &counts, &interrupted)
                && !interrupted && counts.total > 0 && counts.done == counts.total)
                return true;
            std::this_thread::sleep_for(5ms);
            renderer.TakeDoneRegion();
        }
        return false;
    }

    using Rect = platform::gdi::Rect;

    XnThreadGroup group;
    CTileMemory memory;
    CTileRequestPool pool;
    CPyramidImage image;
    CViewRenderer renderer;
};

uint32_t pixel(CnImg const& img, int32_t x, int32_t y)
{
    uint32_t v;
    std::memcpy(&v, img.bits() + size_t(y) * size_t(img.row_bytes()) + 4 * size_t(x), 4);
    return v & 0xFFFFFF;
}

} // namespace

// The whole road: header and tiles read by the loader threads from a lossless pyramid on disk,
// the view repainted as tiles arrive until nothing is missing, then every window pixel equal to
// the source picture's at scale 1.
TEST(ViewRendererLive, ScaleOnePaintOfLoadedTilesIsExact)
{
    krbtest::TempDir dir;
    krbtest::Picture const picture = krbtest::gradient_picture(700, 500, 9);
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecZlib;
    auto const built = krbtest::build_pyramid(picture, dir.path(), options);
    ASSERT_TRUE(built.lossless);

    LiveViewer viewer;
    ASSERT_TRUE(viewer.open(built.info_address()));
    CViewGeometry& g = viewer.renderer.GetGeometry();
    g.SetWindow({ 0, 0, 300, 200 });
    g.SetMagnification(g.GetUnit());
    g.SetCentre(350, 250);
    CnImg target;
    target.set_top_down(true);
    ASSERT_TRUE(target.create(300, 200, 32));
    // Nothing can be drawn before the coarsest tile is there.
    auto const end = Clock::now() + 30s;
    while (!viewer.renderer.HasImage() && Clock::now() < end)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(viewer.renderer.HasImage());
    ASSERT_TRUE(viewer.paint_until_complete(target));
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 300; ++x) {
            uint8_t const* p = picture.at(uint32_t(x + 200), uint32_t(y + 150));
            ASSERT_EQ(pixel(target, x, y), uint32_t(p[0] | (p[1] << 8) | (p[2] << 16))) << x << "," << y;
        }

    // Zoomed out past the finest level: the coarser tiles load and the paint completes too.
    viewer.renderer.Zoom(g.GetUnit() * 0.3);
    ASSERT_LT(g.GetViewLevel(), g.GetFinestLevel());
    ASSERT_TRUE(viewer.paint_until_complete(target));
}

namespace {

// The paint's stop question, asked after each tile: the first time it lets the stalled tile go
// and waits until its loader has stored it, so that the load ends while the paint runs.
class FinishLoadDuringPaint final : public IPaintProgress {
public:
    FinishLoadDuringPaint(krbtest::PyramidServer& server, CPyramidImage& image, uint32_t level)
        : m_server(server)
        , m_image(image)
        , m_level(level)
    { }
    int ShouldStop() override
    {
        if (m_done) return 0;
        m_done = true;
        m_server.release_stalls();
        auto const end = Clock::now() + 30s;
        while (!m_image.HasTile(m_level, 0, 0) && Clock::now() < end)
            std::this_thread::sleep_for(2ms);
        m_stored = m_image.HasTile(m_level, 0, 0);
        return 0;
    }
    bool stored() const { return m_stored; }

private:
    krbtest::PyramidServer& m_server;
    CPyramidImage& m_image;
    uint32_t m_level;
    bool m_done { false };
    bool m_stored { false };
};

} // namespace

// A paint that drew a tile's fallback while its loader was at work is not complete, even when
// the load ended before the paint counted what it still waits for.
TEST(ViewRendererLive, ATileLoadedDuringThePaintThatShowedItsFallbackIsNotDone)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecZlib;
    // Two levels: the coarse one gives the picture its start, a tile of the fine one is held.
    auto const built = krbtest::build_pyramid(krbtest::gradient_picture(128, 128, 3), dir.path(), options);
    ASSERT_GE(built.finest(), 1u);
    krbtest::PyramidServer server(built, krbtest::PyramidServer::Source::Memory);
    uint32_t const finest = built.finest();
    std::string const path = built.served_path(built.tile_path(finest, 0, 0));
    server.stall(path);

    LiveViewer viewer;
    ASSERT_TRUE(viewer.open(server.info_address(built)));
    CViewGeometry& g = viewer.renderer.GetGeometry();
    g.SetWindow({ 0, 0, 48, 48 });
    g.SetMagnification(g.GetUnit());
    g.SetCentre(24, 24);
    CnImg target;
    target.set_top_down(true);
    ASSERT_TRUE(target.create(48, 48, 32));
    auto const end = Clock::now() + 30s;
    while (!viewer.renderer.HasImage() && Clock::now() < end)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(viewer.renderer.HasImage());
    platform::gdi::Rect const window = g.GetWindow();
    PaintCounts counts;
    bool interrupted = false;
    // The first paint asks for the tile; its loader claims it and waits for the server.
    ASSERT_TRUE(viewer.renderer.Paint(*target.dc(), nullptr, true, { &window, 1 }, &counts, &interrupted));
    while (server.request_count(path) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(server.request_count(path), 1u);

    FinishLoadDuringPaint progress(server, viewer.image, finest);
    ASSERT_TRUE(viewer.renderer.Paint(*target.dc(), &progress, true, { &window, 1 }, &counts, &interrupted));
    ASSERT_TRUE(progress.stored());
    EXPECT_FALSE(interrupted);
    EXPECT_LT(counts.done, counts.total) << "the fallback is on screen";
    // The next paint draws the tile and is complete.
    ASSERT_TRUE(viewer.paint_until_complete(target));
}
