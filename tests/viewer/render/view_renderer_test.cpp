/*
 * Checks the view renderer against pyramids built for each test, with no loader threads. Each test
 * chooses which tiles are present through load and load_all. Paints go into a 32-bit top-down
 * bitmap pre-filled with a sentinel, so pixels a paint did not write can be told apart from ones
 * it did. The request pool's queue is read back as (level, x, y) tuples to check which tiles the
 * renderer asks for and in what order. Covered cases: exact copies at scale 1, coarse fallbacks,
 * prefetch modes, stop queries, clipping, the done region, both resampling paths, unusable
 * geometry, detaching and partial edge tiles.
 */
#include "foundation/strings/cn_options.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/shapes.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"
#include "tests/viewer/image/built_image.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader_pool.h"
#include "viewer/image/tile_memory.h"
#include "viewer/render/view_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

using platform::gdi::COLORREF;
using platform::gdi::Rect;

namespace {

// The grey that window areas outside the image are expected to show.
constexpr COLORREF kBackground = 0x808080;
constexpr uint32_t kSentinel = 0x00A5C3E7; // B, G, R, X of a pixel no paint writes

// A built pyramid's image (see imagetest::BuiltImage) and a renderer attached to it.
struct Fixture : imagetest::BuiltImage {
    Fixture(krbtest::Picture const& picture, uint32_t tile)
        : BuiltImage(picture, tile)
    {
        // Points the renderer at the fixture's request pool, so the tiles a paint misses are
        // queued where queued() can read them.
        renderer.SetLoaders(&pool, nullptr, 0);
    }

    // Attaches and shows the finest level at `scale` window pixels per image pixel, centred on
    // (cx, cy), in a window of w x h pixels.
    void view(int32_t w, int32_t h, double cx, double cy, double scale)
    {
        // Attaching comes first because attaching is what queues the coarsest tiles, as
        // AttachRequestsTheTwoCoarsestTiles shows.
        ASSERT_TRUE(renderer.AttachImage(&image));
        CViewGeometry& g = renderer.GetGeometry();
        g.SetWindow({ 0, 0, w, h });
        // The magnification is the scale times the geometry's unit, so a scale of 1.0 maps one
        // finest-level pixel to one window pixel.
        g.SetMagnification(scale * g.GetUnit());
        g.SetCentre(cx, cy);
        // Top-down, so byte row y of bits() is window row y, which is what at() assumes.
        target.set_top_down(true);
        ASSERT_TRUE(target.create(w, h, 32));
        clear_target();
    }
    void clear_target()
    {
        // image_size() / 4 is the number of 32-bit pixels. Every pixel gets kSentinel, so any
        // pixel the paint leaves alone reads back as kSentinel & 0xFFFFFF.
        auto* p = reinterpret_cast<uint32_t*>(target.bits());
        std::fill(p, p + target.image_size() / 4, kSentinel);
    }
    uint32_t at(int32_t x, int32_t y) const
    {
        uint32_t v;
        // The offset is y rows of row_bytes plus 4 bytes per pixel. For example, (2, 1) with
        // 800-byte rows starts at byte 808. The top byte is masked off so that only the three
        // colour bytes are compared.
        std::memcpy(&v, target.bits() + size_t(y) * size_t(target.row_bytes()) + 4 * size_t(x), 4);
        return v & 0xFFFFFF;
    }
    // Packs a picture pixel's first three bytes with p[0] lowest, matching the value at() reads
    // from the bitmap.
    static uint32_t bgr(uint8_t const* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
    static uint32_t background() { return 0x808080; }

    bool paint(IPaintProgress* progress = nullptr, bool whole_view = false, PaintCounts* counts = nullptr,
        bool* interrupted = nullptr, std::vector<Rect> updates = {})
    {
        // With no update rectangles given, the whole window is the single update.
        if (updates.empty()) updates.push_back(renderer.GetGeometry().GetWindow());
        return renderer.Paint(*target.dc(), progress, whole_view, updates, counts, interrupted);
    }

    // Flattens the pool's queue in order, so tests can compare the request order as well as its
    // contents.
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

// The tiles of the view in the order a paint takes them: by key (a + 1)(b + 1) + dx^2 + dy^2.
std::vector<std::pair<int, int>> sorted_tiles(CViewGeometry const& g, int32_t tile)
{
    // k converts finest-level image coordinates into view-level ones: 2^(finest - view). For
    // example, finest 5 and view 3 give k = 4.
    double const k = std::ldexp(1.0, g.GetFinestLevel() - g.GetViewLevel());
    ImageRect const c = g.WindowToImage(g.GetWindow());
    double const l = c.left / k, t = c.top / k, r = c.right / k, b = c.bottom / k;
    int64_t const vcx = int64_t(g.GetCentre().x / k), vcy = int64_t(g.GetCentre().y / k);
    struct Rec {
        int x, y;
        int64_t key;
    };
    std::vector<Rec> recs;
    // Covers every tile the visible rectangle reaches, inclusive at both ends, so a tile only
    // touched at the right or bottom edge is counted too.
    for (int y = int(std::floor(t / tile)); y <= int(std::floor(b / tile)); ++y)
        for (int x = int(std::floor(l / tile)); x <= int(std::floor(r / tile)); ++x) {
            int64_t const tl = x * tile, tt = y * tile, tr = tl + tile, tb = tt + tile;
            // a and bb are the truncated width and height of the tile's overlap with the visible
            // rectangle, and 0 when they do not overlap.
            int64_t const a
                = std::max<int64_t>(0, std::min<int64_t>(tr, int64_t(r)) - std::max<int64_t>(tl, int64_t(l)));
            int64_t const bb
                = std::max<int64_t>(0, std::min<int64_t>(tb, int64_t(b)) - std::max<int64_t>(tt, int64_t(t)));
            // The key grows with the visible area and with the squared distance from the tile's
            // centre to the view centre; the lowest key goes first. A fully visible 16 x 16 tile
            // centred on the view scores 17 * 17 = 289.
            int64_t const dx = (tl + tr) / 2 - vcx, dy = (tt + tb) / 2 - vcy;
            recs.push_back({ x, y, (a + 1) * (bb + 1) + dx * dx + dy * dy });
        }
    // The sort is stable, so equal keys keep row-major order (top row first, left to right), which
    // the queue comparisons depend on.
    std::stable_sort(recs.begin(), recs.end(), [](Rec const& p, Rec const& q) { return p.key < q.key; });
    std::vector<std::pair<int, int>> out;
    for (auto const& r : recs)
        out.emplace_back(r.x, r.y);
    return out;
}

// Answers 0 until the n-th question and nonzero from then on, counting every question in asked.
// With n = 3, m_left goes 2, 1, 0, giving 0, 0, 1.
class StopAfter final : public IPaintProgress {
public:
    explicit StopAfter(int n)
        : m_left(n)
    { }
    int ShouldStop() override
    {
        ++asked;
        return --m_left <= 0;
    }
    int asked { 0 };

private:
    int m_left;
};

// A layer child whose bounds cover any view and which only counts its Draw calls, so a test can
// tell whether the layer pass ran.
class Recorder final : public platform::com::Object<ILayerChild> {
public:
    CnWString GetId() override { return CnWString(u"rec"); }
    ImageRect GetBounds() override { return { -1e9, -1e9, 1e9, 1e9 }; }
    void Draw(platform::gdi::DeviceContext&, CViewGeometry const&) override { ++draws; }
    bool HitTest(CViewGeometry const&, ImagePoint) override { return false; }
    int draws { 0 };
};

} // namespace

TEST(ViewRenderer, AttachRequestsTheTwoCoarsestTiles)
{
    Fixture f(krbtest::gradient_picture(300, 200), 64);
    ASSERT_TRUE(f.renderer.AttachImage(&f.image));
    // Attaching alone queues tile (0, 0) of levels 0 and 1. HasImage stays false until level 0's
    // tile is present.
    EXPECT_EQ(f.queued(), (std::vector<std::tuple<uint32_t, int, int>> { { 0, 0, 0 }, { 1, 0, 0 } }));
    EXPECT_FALSE(f.renderer.HasImage());
    f.view(100, 100, 150, 100, 1.0);
    EXPECT_FALSE(f.paint()); // the coarsest tile is not there yet
    f.load(0, 0, 0);
    EXPECT_TRUE(f.renderer.HasImage());
    EXPECT_TRUE(f.paint());
}

TEST(ViewRenderer, ScaleOneReproducesTheSourceExactly)
{
    krbtest::Picture const picture = krbtest::gradient_picture(300, 200);
    Fixture f(picture, 64);
    f.load_all();
    f.view(200, 150, 150, 100, 1.0);
    // Selects a brush of the test's own so it can check that the paint restores the device
    // context's selection.
    auto const own_brush = platform::gdi::Brush::solid(0x123456);
    f.target.dc()->select(own_brush);
    PaintCounts counts;
    bool interrupted = true;
    ASSERT_TRUE(f.paint(nullptr, true, &counts, &interrupted));
    EXPECT_EQ(f.target.dc()->brush(), own_brush); // the paint's brush selection is undone
    EXPECT_FALSE(interrupted);
    EXPECT_EQ(counts.done, counts.total);
    EXPECT_TRUE(f.queued().empty()); // every tile was there
    // A 200 x 150 window centred on (150, 100) at scale 1 starts at image (50, 25), so window
    // pixel (x, y) shows picture pixel (x + 50, y + 25).
    for (int32_t y = 0; y < 150; ++y)
        for (int32_t x = 0; x < 200; ++x)
            ASSERT_EQ(f.at(x, y), Fixture::bgr(picture.at(uint32_t(x + 50), uint32_t(y + 25))))
                << x << "," << y;

    // At the image's corner the window outside the image shows the background.
    f.renderer.GetGeometry().SetCentre(0, 0);
    f.clear_target();
    ASSERT_TRUE(f.paint());
    for (int32_t y = 0; y < 150; ++y)
        for (int32_t x = 0; x < 200; ++x) {
            // Centred on (0, 0), the image's origin lands at window (100, 75). Everything left of
            // or above it is outside the image.
            bool const inside = x >= 100 && y >= 75;
            ASSERT_EQ(f.at(x, y),
                inside ? Fixture::bgr(picture.at(uint32_t(x - 100), uint32_t(y - 75))) : kBackground)
                << x << "," << y;
        }
}

// Only the coarsest level is loaded: the view shows it enlarged, and the queue asks for the
// four-levels-coarser ancestors, then the two-levels-coarser ones, then the tiles themselves,
// each in paint order.
TEST(ViewRenderer, CoarseFallbackAndTheRequestOrder)
{
    krbtest::Picture const picture = krbtest::gradient_picture(512, 320);
    Fixture f(picture, 16); // 6 levels: 512 x 320 down to 16 x 10
    ASSERT_EQ(f.built.level_count(), 6u);
    f.load(0, 0, 0);
    f.view(64, 48, 200, 150, 1.0);
    PaintCounts counts;
    ASSERT_TRUE(f.paint(nullptr, false, &counts));

    krbtest::Picture const& coarse = f.built.levels[0].picture;
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            // Level 0 is 2^5 = 32 times smaller than level 5. Window x = 0 maps to image x 168,
            // which is coarse pixel 5.
            uint32_t const ix = uint32_t(x - 32 + 200), iy = uint32_t(y - 24 + 150);
            ASSERT_EQ(f.at(x, y), Fixture::bgr(coarse.at(ix / 32, iy / 32))) << x << "," << y;
        }

    auto const order = sorted_tiles(f.renderer.GetGeometry(), 16);
    // The level-1 request from attaching stays first. Then come the level-3 ancestors (tile index
    // >> 2, each taken once, in paint order), then every level-5 tile.
    std::vector<std::tuple<uint32_t, int, int>> want { { 1, 0, 0 } };
    std::set<std::pair<int, int>> seen;
    for (auto [x, y] : order)
        if (seen.insert({ x >> 2, y >> 2 }).second) want.emplace_back(3, x >> 2, y >> 2);
    for (auto [x, y] : order)
        want.emplace_back(5, x, y);
    EXPECT_EQ(f.queued(), want);

    uint32_t const n = uint32_t(order.size());
    // Here the view covers level-5 tiles 10..14 by 7..10, so n = 20. total = 20 + 2 + 1 + 4 + 2 =
    // 29. want holds 1 + 4 + 20 = 25 requests, so done = 29 - 25 - 1 = 3.
    uint32_t const total = n + 2 + (n + 255) / 256 + 4 + (n + 15) / 16;
    EXPECT_EQ(counts.total, total);
    EXPECT_EQ(counts.done, total - uint32_t(want.size()) - 1); // the pool is not idle

    // With depth 0, only the n finest tiles are queued and counted, and the level-1 request from
    // attaching is no longer in the queue.
    f.renderer.SetAncestorDepth(0);
    ASSERT_TRUE(f.paint(nullptr, false, &counts));
    ASSERT_EQ(f.queued().size(), n);
    EXPECT_EQ(counts.total, n);
    f.renderer.SetAncestorDepth(1);
    ASSERT_TRUE(f.paint(nullptr, false, &counts));
    // The size works out to want.size() - 1 = 24: the 4 level-3 ancestors and the 20 tiles, with
    // no level-1 request.
    EXPECT_EQ(f.queued().size(), n + want.size() - 1 - n);
    EXPECT_EQ(std::get<0>(f.queued().front()), 3u);
}

TEST(ViewRenderer, PrefetchOrderAndTheOneSortedPaint)
{
    Fixture f(krbtest::gradient_picture(512, 320), 16);
    f.load(0, 0, 0);
    f.view(64, 48, 200, 150, 1.0);
    f.renderer.SetAncestorDepth(0);
    // Tiles 10..14 by 7..10: the right half right to left row by row, then the left half.
    std::vector<std::tuple<uint32_t, int, int>> prefetch;
    for (int y = 7; y <= 10; ++y)
        for (int x = 14; x > 12; --x)
            prefetch.emplace_back(5, x, y);
    for (int y = 7; y <= 10; ++y)
        for (int x = 12; x >= 10; --x)
            prefetch.emplace_back(5, x, y);
    std::vector<std::tuple<uint32_t, int, int>> sorted;
    for (auto [x, y] : sorted_tiles(f.renderer.GetGeometry(), 16))
        sorted.emplace_back(5, x, y);
    ASSERT_NE(prefetch, sorted);

    // The prefetch-order mode alone queues the tiles in the prefetch sequence. Adding
    // kDModeSortOnce and kDModeOnce makes the next paint queue them in sorted order and clears
    // kDModeOnce, so the following paint returns to prefetch order.
    f.renderer.SetDMode(CViewRenderer::kDModePrefetchOrder);
    ASSERT_TRUE(f.paint());
    EXPECT_EQ(f.queued(), prefetch);
    f.renderer.SetDMode(
        CViewRenderer::kDModePrefetchOrder | CViewRenderer::kDModeSortOnce | CViewRenderer::kDModeOnce);
    ASSERT_TRUE(f.paint());
    EXPECT_EQ(f.queued(), sorted);
    EXPECT_EQ(f.renderer.GetDMode(), CViewRenderer::kDModePrefetchOrder | CViewRenderer::kDModeSortOnce);
    ASSERT_TRUE(f.paint());
    EXPECT_EQ(f.queued(), prefetch);
}

TEST(ViewRenderer, StopQueryInterruptsAndTheNextPaintCompletes)
{
    krbtest::Picture const picture = krbtest::gradient_picture(300, 200);
    Fixture f(picture, 64);
    f.load_all();
    f.view(200, 150, 150, 100, 1.0);
    auto layer = platform::com::make_object<Recorder>();
    f.renderer.GetLayerList(0)->Add(layer.get());
    f.renderer.GetLayerList(0)->ChangeFlags(CLayerList::kVisible, 0);

    StopAfter stop(3);
    PaintCounts counts;
    bool interrupted = false;
    ASSERT_TRUE(f.paint(&stop, false, &counts, &interrupted));
    EXPECT_TRUE(interrupted);
    // The stop question is asked after each tile. The third answer stops the paint, so three tiles
    // are drawn, one count stays missing, and the layer pass is skipped.
    EXPECT_EQ(stop.asked, 3);
    EXPECT_EQ(layer->draws, 0);
    EXPECT_EQ(counts.done, counts.total - 1);
    // Exactly the first three tiles in paint order were drawn.
    auto const order = sorted_tiles(f.renderer.GetGeometry(), 64);
    std::set<std::pair<int, int>> drawn(order.begin(), order.begin() + 3);
    for (int32_t y = 0; y < 150; ++y)
        for (int32_t x = 0; x < 200; ++x) {
            // Window (x, y) shows image (x + 50, y + 25), and dividing by 64 gives the tile that
            // pixel belongs to.
            std::pair<int, int> const tile { (x + 50) / 64, (y + 25) / 64 };
            uint32_t const want = drawn.count(tile)
                ? Fixture::bgr(picture.at(uint32_t(x + 50), uint32_t(y + 25)))
                : (kSentinel & 0xFFFFFF);
            ASSERT_EQ(f.at(x, y), want) << x << "," << y;
        }

    ASSERT_TRUE(f.paint(nullptr, false, &counts, &interrupted));
    EXPECT_FALSE(interrupted);
    EXPECT_EQ(counts.done, counts.total);
    EXPECT_EQ(layer->draws, 1);
    for (int32_t y = 0; y < 150; ++y)
        for (int32_t x = 0; x < 200; ++x)
            ASSERT_EQ(f.at(x, y), Fixture::bgr(picture.at(uint32_t(x + 50), uint32_t(y + 25))))
                << x << "," << y;
}

TEST(ViewRenderer, TilesOutsideTheClipAreRequestedNotDrawn)
{
    Fixture f(krbtest::gradient_picture(512, 320), 16);
    f.load(0, 0, 0);
    f.view(64, 48, 200, 150, 1.0);
    f.renderer.SetAncestorDepth(0);
    // The clip keeps window columns 0..19. Window x = image x - 168, so tile 10 covers window
    // -8..8 and tile 11 covers 8..24. Both are visible over 4 rows, giving the 8 questions.
    platform::gdi::Region const clip(Rect { 0, 0, 20, 48 });
    f.target.dc()->select_clip_region(&clip);
    StopAfter never(1000);
    ASSERT_TRUE(f.paint(&never));
    EXPECT_EQ(f.queued().size(), 20u); // all 5 x 4 tiles
    EXPECT_EQ(never.asked, 8); // only the visible ones: columns 10 and 11 (window 0..23)
    for (int32_t y = 0; y < 48; ++y)
        EXPECT_EQ(f.at(40, y), kSentinel & 0xFFFFFF);
}

TEST(ViewRenderer, DoneRegionCoversTheFinishedTiles)
{
    Fixture f(krbtest::gradient_picture(300, 200), 64);
    f.load(0, 0, 0);
    f.view(200, 150, 150, 100, 1.0);
    EXPECT_FALSE(f.renderer.TakeDoneRegion());
    f.pool.PostDone({ 3, 2, 1 }); // image (128, 64)-(192, 128): window (78, 39)-(142, 103)
    f.pool.PostDone({ 2, 0, 0 }); // image (0, 0)-(128, 128): window (-50, -25)-(78, 103)
    f.pool.PostDone({ 3, 4, 3 }); // image (256, 192)-(320, 256): window (206, 167)-...: outside
    auto const region = f.renderer.TakeDoneRegion();
    ASSERT_TRUE(region);
    // Each finished tile's window rectangle grows by one pixel on every side and is clipped to the
    // window: (78, 39)-(142, 103) becomes (77, 38)-(143, 104), and (-50, -25)-(78, 103) becomes
    // (0, 0)-(79, 104). The tile outside the window adds nothing.
    platform::gdi::Region want(Rect { 77, 38, 143, 104 });
    want.unite(Rect { 0, 0, 79, 104 });
    EXPECT_TRUE(region->same_area(want));
    // Taking the region empties it, so a second call with nothing new posted returns nothing.
    EXPECT_FALSE(f.renderer.TakeDoneRegion());
}

// Reducing: each visible tile is resampled to w x h, and only inside the update rectangles;
// the rest of the window keeps what it held.
TEST(ViewRenderer, PerTilePathResamplesOnlyInsideTheUpdates)
{
    krbtest::Picture const picture = krbtest::gradient_picture(300, 200);
    Fixture f(picture, 64);
    f.load_all();
    f.view(200, 150, 150, 100, 0.8); // m = 6.4: the finest level, 64 pixels show as 51
    f.renderer.SetResampleFunc(CnOptions("/resample_func=cpp /sh_filter=bilinear /en_filter=bilinear"));
    CViewGeometry const& g = f.renderer.GetGeometry();
    ASSERT_EQ(g.GetViewLevel(), 3);
    Rect const update { 20, 20, 90, 70 };
    ASSERT_TRUE(f.paint(nullptr, true, nullptr, nullptr, { update }));

    // Where the tiles land (the paint's own arithmetic).
    int32_t const w = 51;
    double const m = g.GetMagnification();
    ImageRect const c = g.WindowToImage(g.GetWindow());
    // At view level 3 (the finest here), k is 1. c.left = 150 - 100 / 0.8 = 25 and c.top = 100 -
    // 75 / 0.8 = 6.25, so x0 = y0 = 0.
    int32_t const x0 = int32_t(std::floor(c.left / 64)), y0 = int32_t(std::floor(c.top / 64));
    // m / 8 is the 0.8 scale. ax = floor(0 - 120 + 100 + 0.5) = -20, and likewise ay = floor(0 -
    // 80 + 75 + 0.5) = -5: these are the window positions of tile (x0, y0)'s top-left corner.
    int32_t const ax = int32_t(std::floor(x0 * w - 150 * m / 8 + 100 + 0.5));
    int32_t const ay = int32_t(std::floor(y0 * w - 100 * m / 8 + 75 + 0.5));
    for (int32_t y = 0; y < 150; ++y)
        for (int32_t x = 0; x < 200; ++x) {
            if (!update.contains({ x, y })) {
                ASSERT_EQ(f.at(x, y), kSentinel & 0xFFFFFF) << x << "," << y;
                continue;
            }
            // The tile under the pixel, counted in whole 51-pixel steps from (ax, ay).
            int32_t const tx = x0 + (x - ax) / w, ty = y0 + (y - ay) / w;
            // Resamples that one 64 x 64 tile to 51 x 51 on its own and reads the pixel at the
            // same offset inside the result, which is what the per-tile path must reproduce
            // exactly.
            CResampler r;
            r.ParseSettings(CnOptions("/resample_func=cpp /sh_filter=bilinear"));
            ASSERT_TRUE(r.SetDestination(w, w, 32, true));
            auto const rows = krbtest::to_strided(
                f.built.decoded_tile(3, uint32_t(tx), uint32_t(ty)), f.built.tile_row_bytes());
            ASSERT_TRUE(r.SetSource(64, 64, 24, int32_t(f.built.tile_row_bytes()), rows.data()));
            r.Run();
            uint8_t const* px = r.GetDestination().bits()
                + size_t((y - ay) - (ty - y0) * w) * size_t(r.GetDestination().row_bytes())
                + 4 * size_t((x - ax) - (tx - x0) * w);
            ASSERT_EQ(f.at(x, y), Fixture::bgr(px)) << x << "," << y;
        }
}

// Enlarging the finest level with the whole view allowed: one canvas of all tiles resampled at
// once; tiles hang over the canvas's edges; the window beyond the image shows the background.
TEST(ViewRenderer, WholeViewPathEnlargesTheFinestLevel)
{
    krbtest::Picture const picture = krbtest::gradient_picture(300, 200, 3);
    Fixture f(picture, 64);
    f.load_all();
    f.view(200, 150, 280, 190, 1.7);
    f.renderer.SetResampleFunc(CnOptions("/resample_func=sse /en_filter=bilinear"));
    CViewGeometry const& g = f.renderer.GetGeometry();
    ASSERT_EQ(g.GetViewLevel(), 3);
    // The whole-view canvas and the tile-by-tile path must both meet the same expectations.
    for (bool whole : { true, false }) {
        f.clear_target();
        PaintCounts counts;
        ASSERT_TRUE(f.paint(nullptr, whole, &counts));
        EXPECT_EQ(counts.done, counts.total);
        for (int32_t y = 0; y < 150; ++y)
            for (int32_t x = 0; x < 200; ++x) {
                ImagePoint const i = g.WindowToImage(platform::gdi::Point { x, y });
                // Past the image's last half pixel the window must show the background. A
                // one-pixel band along the image's edges is left unchecked, and the interior must
                // lie within 24 per channel of the source.
                if (i.x >= 300.5 || i.y >= 200.5) {
                    ASSERT_EQ(f.at(x, y), kBackground) << whole << " " << x << "," << y;
                } else if (i.x >= 1 && i.y >= 1 && i.x < 298 && i.y < 198) {
                    uint32_t const got = f.at(x, y);
                    uint8_t const* want = picture.at(uint32_t(i.x), uint32_t(i.y));
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_NEAR(int((got >> (8 * ch)) & 0xFF), int(want[ch]), 24)
                            << whole << " " << x << "," << y;
                }
            }
    }
}

TEST(ViewRenderer, GdiSettingStretchesWithoutTheResampler)
{
    krbtest::Picture const picture = krbtest::gradient_picture(300, 200);
    Fixture f(picture, 64);
    f.load_all();
    f.view(200, 150, 150, 100, 0.8);
    f.renderer.SetResampleFunc(CnOptions("/resample_func=gdi"));
    // With the gdi setting the resampler is never used: IsResampling is false, no destination
    // image is made, and the device context's stretch mode is COLORONCOLOR.
    EXPECT_FALSE(f.renderer.IsResampling());
    ASSERT_TRUE(f.paint(nullptr, true));
    EXPECT_FALSE(f.renderer.GetResampler().GetDestination().is_valid());
    EXPECT_EQ(f.target.dc()->stretch_blt_mode(), platform::gdi::COLORONCOLOR);
    // Every window pixel shows some pixel of the picture near the place it maps to.
    CViewGeometry const& g = f.renderer.GetGeometry();
    // Every 7th pixel in both directions is sampled, with a tolerance of 24 per channel.
    for (int32_t y = 0; y < 150; y += 7)
        for (int32_t x = 0; x < 200; x += 7) {
            ImagePoint const i = g.WindowToImage(platform::gdi::Point { x, y });
            uint32_t const got = f.at(x, y);
            uint8_t const* want = picture.at(uint32_t(i.x), uint32_t(i.y));
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(int((got >> (8 * ch)) & 0xFF), int(want[ch]), 24) << x << "," << y;
        }
}

TEST(ViewRenderer, UnusableGeometryFillsTheBackground)
{
    Fixture f(krbtest::gradient_picture(300, 200), 64);
    f.load(0, 0, 0);
    f.view(100, 100, 150, 100, 1.0);
    // With no level count the geometry is unusable. The counts start at {5, 5} to prove that the
    // paint overwrites them with zeros.
    f.renderer.GetGeometry().SetLevelCount(CViewGeometry::kNoLevel);
    PaintCounts counts { 5, 5 };
    ASSERT_TRUE(f.paint(nullptr, false, &counts));
    EXPECT_EQ(counts, (PaintCounts { 0, 0 }));
    EXPECT_EQ(f.at(50, 50), kBackground);
    // What the attachment asked for stays: level 1's tile (level 0's was there).
    EXPECT_EQ(f.queued(), (std::vector<std::tuple<uint32_t, int, int>> { { 1, 0, 0 } }));
}

TEST(ViewRenderer, DetachEndsDrawingForGood)
{
    Fixture f(krbtest::gradient_picture(300, 200), 64);
    f.load(0, 0, 0);
    f.view(100, 100, 150, 100, 1.0);
    ASSERT_TRUE(f.paint());
    // After detaching, painting, attaching again and background filling all report failure, and
    // the image's state is back to 0.
    f.renderer.DetachImage();
    EXPECT_FALSE(f.renderer.HasImage());
    EXPECT_FALSE(f.paint());
    EXPECT_FALSE(f.renderer.AttachImage(&f.image));
    EXPECT_FALSE(f.renderer.FillBackground(*f.target.dc(), { 0, 0, 10, 10 }));
    EXPECT_EQ(f.image.state(), 0);
}

// The level's last column of tiles holds 44 pixels: at 0.8 window pixels per image pixel it is
// drawn int(44 / 1.25 + 0.5) = 35 pixels wide, and the rest of its window rectangle shows the
// background, whether stretched directly or resampled tile by tile.
TEST(ViewRenderer, PartialEdgeTileWidth)
{
    krbtest::Picture const picture = krbtest::gradient_picture(300, 200);
    Fixture f(picture, 64);
    f.load_all();
    f.view(200, 150, 280, 100, 0.8);
    for (char const* settings : { "/resample_func=gdi", "/resample_func=cpp" }) {
        f.renderer.SetResampleFunc(CnOptions(settings));
        f.clear_target();
        ASSERT_TRUE(f.paint());
        // Tile 2 starts at -22 (the first of the range), so tile 4 covers window 80..130.
        for (int32_t x = 80; x < 200; ++x) {
            // Tile 4 begins at -22 + 2 * 51 = 80 and holds 300 - 256 = 44 pixels, which are drawn
            // 35 wide, so 115 is the first background column.
            if (x < 115)
                EXPECT_NE(f.at(x, 75), kBackground) << settings << " " << x;
            else
                EXPECT_EQ(f.at(x, 75), kBackground) << settings << " " << x;
        }
    }
}
