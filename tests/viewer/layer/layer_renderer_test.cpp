#include "foundation/strings/cn_options.h"
#include "platform/gdi/region.h"
#include "tests/support/heap_hook.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"
#include "tests/viewer/image/built_image.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader_pool.h"
#include "viewer/image/tile_memory.h"
#include "viewer/layer/layer_renderer.h"
#include "viewer/render/view_renderer.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

using platform::gdi::COLORREF;
using platform::gdi::Rect;

namespace {

constexpr uint32_t kSentinel = 0x00A5C3E7; // a pixel no paint writes
constexpr COLORREF kRed = 0x0000FF;

// A built pyramid's image (see imagetest::BuiltImage), a layer renderer and, for comparison, a
// viewer's renderer.
struct Fixture : imagetest::BuiltImage {
    using BuiltImage::BuiltImage;

    // Detaching closes the image for its next load, as the owners' unload does: the next view
    // needs the image set up and loaded again.
    void detach_and_reload()
    {
        renderer.Detach();
        open();
        load_all();
    }

    // The layer shows the image centred on (cx, cy) at `scale` in `device` of a target of
    // w x h pixels filled with the sentinel.
    void view(int32_t w, int32_t h, Rect const& device, double cx, double cy, double scale)
    {
        renderer.SetLoaders(&pool, &prefetch, 0);
        ASSERT_TRUE(renderer.Attach(&image));
        renderer.GetGeometry().SetLevelCount(image.level_count());
        renderer.SetClamp(false);
        renderer.SetViewRect(device);
        renderer.SetCentre(cx, cy);
        renderer.SetScale(scale);
        ASSERT_TRUE(renderer.IsReady());
        make_target(target, w, h);
    }
    static void make_target(CnImg& t, int32_t w, int32_t h)
    {
        t.set_top_down(true);
        ASSERT_TRUE(t.create(w, h, 32));
        auto* p = reinterpret_cast<uint32_t*>(t.bits());
        std::fill(p, p + t.image_size() / 4, kSentinel);
    }
    static uint32_t at(CnImg const& t, int32_t x, int32_t y)
    {
        uint32_t v;
        std::memcpy(&v, t.bits() + size_t(y) * size_t(t.row_bytes()) + 4 * size_t(x), 4);
        return v & 0xFFFFFF;
    }
    uint32_t at(int32_t x, int32_t y) const { return at(target, x, y); }
    static uint32_t bgr(uint8_t const* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
    std::vector<uint32_t> pixels() const
    {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < target.height(); ++y)
            for (int32_t x = 0; x < target.width(); ++x)
                out.push_back(at(x, y));
        return out;
    }

    bool paint(pexo::ILayerItem* stop = nullptr, bool finest = false, std::vector<Rect> clips = {},
        pexo::LayerResultPair* result = nullptr, bool* interrupted = nullptr)
    {
        return renderer.Paint(*target.dc(), stop, finest, clips, result, interrupted);
    }

    // The queued requests of `level` (all levels when negative).
    std::vector<std::tuple<uint32_t, int, int>> queued(int level = -1) const
    {
        std::vector<std::tuple<uint32_t, int, int>> out;
        for (auto const& r : pool.QueuedRequests())
            if (level < 0 || r.level == uint32_t(level)) out.emplace_back(r.level, r.x, r.y);
        return out;
    }

    CLevelPrefetchPool prefetch;
    CLayerRenderer renderer;
    CnImg target;
};

class StopAfter final : public platform::com::Object<pexo::ILayerItem> {
public:
    explicit StopAfter(int n)
        : m_left(n)
    { }
    bool ShouldStop() override
    {
        ++asked;
        return --m_left <= 0;
    }
    int asked { 0 };

private:
    int m_left;
};

} // namespace

TEST(LayerRenderer, BackgroundFillIsNothingWhileTransparent)
{
    CLayerRenderer r;
    EXPECT_EQ(r.GetBackground(), 0x808080u);
    EXPECT_FALSE(r.IsResampling());
    CnImg t;
    Fixture::make_target(t, 8, 8);
    r.SetTransparent(true);
    EXPECT_TRUE(r.FillBackground(*t.dc(), { 0, 0, 8, 8 }));
    EXPECT_EQ(Fixture::at(t, 3, 3), kSentinel & 0xFFFFFF);
    r.SetBackground(kRed);
    EXPECT_TRUE(r.FillBackground(*t.dc(), { 0, 0, 8, 8 }));
    EXPECT_EQ(Fixture::at(t, 3, 3), kSentinel & 0xFFFFFF);
    r.SetTransparent(false);
    EXPECT_TRUE(r.FillBackground(*t.dc(), { 2, 2, 4, 4 }));
    EXPECT_EQ(Fixture::at(t, 3, 3), 0xFF0000u); // red, as B G R X bytes read little-endian
    EXPECT_EQ(Fixture::at(t, 5, 5), kSentinel & 0xFFFFFF);
}

TEST(LayerRenderer, DetachKeepsTransparencyAndBackground)
{
    Fixture f(krbtest::gradient_picture(96, 64), 32);
    f.load_all();
    f.renderer.SetBackground(kRed);
    f.renderer.SetTransparent(true);
    f.view(64, 64, { 0, 0, 64, 64 }, 90, 60, 1.0);
    f.detach_and_reload();
    EXPECT_FALSE(f.renderer.IsAttached());
    EXPECT_TRUE(f.renderer.IsTransparent());
    EXPECT_EQ(f.renderer.GetBackground(), kRed);
    // Attached again, as a new load does: the window beyond the image keeps the host's pixels.
    f.view(64, 64, { 0, 0, 64, 64 }, 90, 60, 1.0);
    ASSERT_TRUE(f.paint());
    EXPECT_EQ(f.at(63, 63), kSentinel & 0xFFFFFF); // beyond the image's bottom-right corner
    EXPECT_EQ(f.at(63, 0), kSentinel & 0xFFFFFF);
    EXPECT_EQ(f.at(0, 0), Fixture::bgr(f.built.levels.back().picture.at(58, 28)));
    f.renderer.SetTransparent(false);
    f.make_target(f.target, 64, 64);
    ASSERT_TRUE(f.paint());
    EXPECT_EQ(f.at(63, 63), 0xFF0000u);
}

// The layer's paint is the viewer's: at every view level and scale, with a device rectangle
// anywhere in the host's context, it shows what a viewer's renderer shows in a window of the
// same size. A tile's device size follows the view level's own scale (a tile is 1:1 at 0.5 and
// 0.25 of the finest level, not "tile size times the magnification").
TEST(LayerRenderer, ShowsWhatTheViewerShowsAtTheSameView)
{
    krbtest::Picture const picture
        = krbtest::crop_picture(krbtest::load_jpeg_picture(krbtest::kElephantsPhoto, { 8 }), 0, 0, 704, 392);
    Fixture f(picture, 64);
    f.load_all();
    struct Case {
        double scale;
        char const* settings; // null: plain stretching
    };
    Case const cases[] = { { 1.0, nullptr }, { 0.5, nullptr }, { 0.25, nullptr }, { 0.125, nullptr },
        { 0.75, nullptr }, { 0.3, nullptr }, { 0.75, "/resample_func=cpp" }, { 0.3, "/resample_func=cpp" },
        { 1.3, "/resample_func=cpp" },
        // Area averaging that shrinks one axis of a tile only: the paint still completes.
        { 0.62, "/resample_func=cpp /sh_filter=ss /en_filter=bilinear" } };
    Rect const device { 13, 7, 13 + 200, 7 + 150 };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " " << (c.settings ? c.settings : "gdi"));
        if (c.settings)
            f.renderer.SetResampleFunc(CnOptions(c.settings));
        else
            f.renderer.SetUseResampler(false);
        f.view(240, 180, device, 350, 190, c.scale);
        pexo::LayerResultPair result;
        ASSERT_TRUE(f.paint(nullptr, false, {}, &result));
        EXPECT_EQ(result.first, result.second);

        CViewRenderer viewer;
        viewer.SetResampleFunc(CnOptions(c.settings ? c.settings : "/resample_func=gdi"));
        ASSERT_TRUE(viewer.AttachImage(&f.image));
        auto& g = viewer.GetGeometry();
        g.SetLevelCount(f.image.level_count());
        g.SetWindow({ 0, 0, device.width(), device.height() });
        g.SetCentre(350, 190);
        if (g.SetScale(c.scale)) g.SnapMagnification(64);
        EXPECT_EQ(g.GetMagnification(), f.renderer.GetGeometry().GetMagnification());
        CnImg expected;
        Fixture::make_target(expected, device.width(), device.height());
        Rect const window = g.GetWindow();
        ASSERT_TRUE(viewer.Paint(*expected.dc(), nullptr, false, { &window, 1 }));
        for (int32_t y = 0; y < f.target.height(); ++y)
            for (int32_t x = 0; x < f.target.width(); ++x) {
                bool const inside
                    = x >= device.left && x < device.right && y >= device.top && y < device.bottom;
                uint32_t const want
                    = inside ? Fixture::at(expected, x - device.left, y - device.top) : kSentinel & 0xFFFFFF;
                ASSERT_EQ(f.at(x, y), want) << x << "," << y;
            }
        viewer.Reset();
        f.detach_and_reload();
    }
}

TEST(LayerRenderer, TilesOutsideTheClipRectanglesAreRequestedNotDrawn)
{
    Fixture f(krbtest::gradient_picture(512, 320), 16);
    f.load(0, 0, 0);
    f.view(64, 48, { 0, 0, 64, 48 }, 200, 150, 1.0);
    StopAfter never(1000);
    ASSERT_TRUE(f.paint(&never, false, { Rect { 0, 0, 20, 48 } }));
    EXPECT_EQ(f.queued(int(f.built.finest())).size(), 20u); // all 5 x 4 tiles of the view
    EXPECT_EQ(never.asked, 8); // only those the clip shows: columns 10 and 11 (window 0..23)
    for (int32_t y = 0; y < 48; ++y) {
        EXPECT_NE(f.at(10, y), kSentinel & 0xFFFFFF);
        EXPECT_EQ(f.at(20, y), kSentinel & 0xFFFFFF); // column 11 is drawn only inside the clip
        EXPECT_EQ(f.at(40, y), kSentinel & 0xFFFFFF);
    }
    // The host's own clip stays as it was.
    EXPECT_FALSE(f.target.dc()->clip_region().has_value());
}

TEST(LayerRenderer, StopAtOnceDrawsOneTileAndStillRefillsTheQueue)
{
    Fixture f(krbtest::gradient_picture(256, 256), 32);
    f.load(0, 0, 0);
    f.load(1, 0, 0);
    f.view(96, 96, { 0, 0, 96, 96 }, 128, 128, 1.0);
    StopAfter stop(1);
    pexo::LayerResultPair result;
    bool interrupted = false;
    ASSERT_TRUE(f.paint(&stop, false, {}, &result, &interrupted));
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(stop.asked, 1);
    EXPECT_LT(result.first, result.second);
    EXPECT_FALSE(f.queued().empty());
    int drawn = 0;
    for (int32_t y = 0; y < 96; ++y)
        for (int32_t x = 0; x < 96; ++x)
            drawn += f.at(x, y) != (kSentinel & 0xFFFFFF);
    EXPECT_EQ(drawn, 32 * 32);
}

// The tile records of a paint of up to 256 tiles live on the stack: a paint at rest (every tile
// loaded, the canvases made by the paint before) asks the heap for no block as large as 256
// records (12 bytes each).
TEST(LayerRenderer, PaintOfUpTo256TilesAllocatesNoRecords)
{
    Fixture f(krbtest::gradient_picture(256, 256), 16);
    f.load_all();
    for (auto const& [w, h] : { std::pair { 64, 48 }, std::pair { 240, 240 } }) {
        SCOPED_TRACE(w);
        f.view(w, h, { 0, 0, w, h }, 128, 128, 1.0);
        ASSERT_TRUE(f.paint());
        heap_hook::Count const large(256 * 12);
        EXPECT_TRUE(f.paint());
        EXPECT_EQ(large.large(), 0u);
    }
}

TEST(LayerRenderer, EmptyDeviceRectangleDrawsNothing)
{
    Fixture f(krbtest::gradient_picture(128, 128), 32);
    f.load_all();
    for (Rect const device : { Rect { 10, 10, 10, 40 }, Rect { 10, 10, 40, 10 }, Rect { 30, 30, 10, 10 } }) {
        f.view(48, 48, device, 64, 64, 1.0);
        pexo::LayerResultPair result { 5, 5 };
        f.paint(nullptr, false, {}, &result);
        EXPECT_EQ(result, (pexo::LayerResultPair { 0, 0 }));
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 48; ++x)
                ASSERT_EQ(f.at(x, y), kSentinel & 0xFFFFFF) << x << "," << y;
        f.detach_and_reload();
    }
}

// Enlarging the finest level with resampling normally composes the whole view on a canvas and
// copies it over the window; a transparent layer must not: the host's pixels around the image
// stay, and the image is the tile-wise resampled one.
TEST(LayerRenderer, TransparentEnlargementKeepsTheHostPixels)
{
    Fixture f(krbtest::gradient_picture(128, 96), 32);
    f.load_all();
    f.renderer.SetResampleFunc(CnOptions("/resample_func=cpp"));
    f.renderer.SetTransparent(true);
    f.view(100, 80, { 0, 0, 100, 80 }, 120, 90, 2.0);
    ASSERT_TRUE(f.paint(nullptr, true));
    std::vector<uint32_t> const whole = f.pixels();
    f.make_target(f.target, 100, 80);
    ASSERT_TRUE(f.paint(nullptr, false));
    int inside = 0;
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            ASSERT_EQ(whole[size_t(y) * 100 + size_t(x)], f.at(x, y)) << x << "," << y;
            // The image ends at window x = 50 + 8 * 2 and y = 40 + 6 * 2.
            if (x >= 66 || y >= 52)
                ASSERT_EQ(f.at(x, y), kSentinel & 0xFFFFFF) << x << "," << y;
            else
                inside += f.at(x, y) != (kSentinel & 0xFFFFFF);
        }
    EXPECT_EQ(inside, 66 * 52);
}

TEST(LayerRenderer, ResampleFuncGdiStretches)
{
    CLayerRenderer r;
    r.SetResampleFunc(CnOptions("/resample_func=resp"));
    EXPECT_TRUE(r.IsResampling());
    r.SetResampleFunc(CnOptions("/resample_func=GDI"));
    EXPECT_FALSE(r.IsResampling());
    r.SetUseResampler(true);
    EXPECT_TRUE(r.IsResampling());
}

// The owner hears of finished tiles from either pool (a prefetch pool without threads never
// finishes any, and must not keep the owner from hearing of the request pool's).
TEST(LayerRenderer, FinishedTilesOfEitherPoolCount)
{
    struct Case {
        bool requests, prefetch;
        bool none_done;
    };
    for (Case const c : { Case { false, false, true }, Case { true, false, false },
             Case { false, true, false }, Case { true, true, false } }) {
        CTileRequestPool requests;
        CLevelPrefetchPool prefetch;
        CLayerRenderer r;
        r.SetLoaders(&requests, &prefetch, 0);
        if (c.requests) requests.PostDone({ 1, 0, 0 });
        if (c.prefetch) prefetch.PostDone({ 1, 0, 0 });
        EXPECT_EQ(r.HasNoDone(), c.none_done) << c.requests << c.prefetch;
    }
}
