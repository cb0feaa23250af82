#include "foundation/strings/cn_options.h"
#include "tests/support/test_picture.h"
#include "tests/viewer/image/built_image.h"
#include "viewer/render/view_renderer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <tuple>
#include <vector>

using platform::gdi::Rect;
using Path = CViewRenderer::PaintPath;

namespace {

// A built pyramid's image and a renderer attached to it, painting into a 32-bit target.
struct PathFixture : imagetest::BuiltImage {
    PathFixture(krbtest::Picture const& picture, uint32_t tile)
        : BuiltImage(picture, tile)
    {
        renderer.SetLoaders(&pool, nullptr, 0);
        EXPECT_TRUE(renderer.AttachImage(&image));
    }
    // The finest level at `scale` window pixels per image pixel, centred on (cx, cy), in a window
    // of w x h pixels; the target is at most 400 x 300 pixels of it.
    void view(int32_t w, int32_t h, double cx, double cy, double scale)
    {
        CViewGeometry& g = renderer.GetGeometry();
        g.SetWindow({ 0, 0, w, h });
        g.SetMagnification(scale * g.GetUnit());
        g.SetCentre(cx, cy);
        target.set_top_down(true);
        ASSERT_TRUE(target.create(std::min(w, 400), std::min(h, 300), 32));
    }
    bool paint(bool whole_view, PaintCounts* counts = nullptr, bool* interrupted = nullptr)
    {
        Rect const all { 0, 0, target.width(), target.height() };
        return renderer.Paint(*target.dc(), nullptr, whole_view, { &all, 1 }, counts, interrupted);
    }
    uint32_t at(int32_t x, int32_t y) const
    {
        uint32_t v;
        std::memcpy(&v, target.bits() + size_t(y) * size_t(target.row_bytes()) + 4 * size_t(x), 4);
        return v & 0xFFFFFF;
    }
    std::vector<std::tuple<uint32_t, int, int>> queued() const
    {
        std::vector<std::tuple<uint32_t, int, int>> out;
        for (auto const& r : pool.QueuedRequests())
            out.emplace_back(r.level, r.x, r.y);
        return out;
    }

    CViewRenderer renderer;
    CnImg target;
};

// Each column of the picture tells its own number: blue the low byte, green the high byte.
krbtest::Picture numbered_columns(uint32_t width, uint32_t height)
{
    krbtest::Picture picture(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = picture.at(x, y);
            p[0] = uint8_t(x & 0xFF);
            p[1] = uint8_t(x >> 8);
            p[2] = 77;
        }
    return picture;
}

} // namespace

// Which way a paint takes: a copy when a tile is as wide in the window as in the level, the
// whole view resampled at once when allowed and the finest level is enlarged, else tile by tile.
TEST(ViewRendererPaths, ThePathByZoomAndPermission)
{
    PathFixture f(krbtest::gradient_picture(300, 200), 64);
    f.load_all();
    f.renderer.SetResampleFunc(CnOptions("/resample_func=sse"));
    struct Case {
        double scale;
        bool whole_view;
        Path path;
    };
    for (Case const c : { Case { 1.0, true, Path::Direct }, Case { 1.7, true, Path::WholeView },
             Case { 1.7, false, Path::PerTile }, Case { 0.8, true, Path::PerTile },
             Case { 0.6, true, Path::PerTile } }) {
        f.view(200, 150, 150, 100, c.scale);
        PaintCounts counts;
        ASSERT_TRUE(f.paint(c.whole_view, &counts)) << c.scale;
        EXPECT_EQ(f.renderer.GetLastPaintPath(), c.path) << c.scale << " " << c.whole_view;
        EXPECT_EQ(counts.done, counts.total) << c.scale;
    }
}

// A whole-view canvas that cannot be made fails the paint with nothing counted, and leaves the
// request queue as the previous paint left it.
TEST(ViewRendererPaths, AWholeViewCanvasThatCannotBeMadeFailsThePaint)
{
    PathFixture f(krbtest::gradient_picture(300, 200), 64);
    for (uint32_t level = 0; level + 1 < f.built.level_count(); ++level)
        f.load_level(level);
    f.renderer.SetResampleFunc(CnOptions("/resample_func=sse"));
    // 100000 window pixels at 1.5 need a canvas of 66669 image pixels: wider than a bitmap can be.
    f.view(100000, 64, 150, 100, 1.5);
    ASSERT_TRUE(f.paint(false));
    auto const queue = f.queued();
    ASSERT_FALSE(queue.empty());
    PaintCounts counts { 1, 2 };
    bool interrupted = true;
    EXPECT_FALSE(f.paint(true, &counts, &interrupted));
    EXPECT_EQ(f.renderer.GetLastPaintPath(), Path::WholeView);
    EXPECT_EQ(counts, (PaintCounts { 0, 0 }));
    EXPECT_FALSE(interrupted);
    EXPECT_EQ(f.queued(), queue);
}

// The picture lands on whole window pixels where the geometry puts it: with the centre half way
// between two image columns at scale 1, every window column shows the image column the view's
// placement gives it (the first tile's position rounded to the nearest pixel).
TEST(ViewRendererPaths, HalfPixelCentreAtScaleOneColumnByColumn)
{
    krbtest::Picture const picture = numbered_columns(300, 8);
    PathFixture f(picture, 64);
    f.load_all();
    for (double cx : { 120.5, 121.5, 120.0 }) {
        f.view(200, 8, cx, 4, 1.0);
        ASSERT_TRUE(f.paint(false));
        ASSERT_EQ(f.renderer.GetLastPaintPath(), Path::Direct);
        // Window column 100 is the window's centre: image column floor(cx) lands there.
        int const shift = int(cx) - 100;
        for (int32_t x = 0; x < 200; ++x) {
            uint8_t const* e = picture.at(uint32_t(x + shift), 3);
            EXPECT_EQ(f.at(x, 3), uint32_t(e[0] | (e[1] << 8) | (e[2] << 16))) << cx << " column " << x;
        }
    }
}
