// A full paint of a 1920 x 1080 view from loaded tiles at non-integer zooms: the elephants
// photograph cut into 256-pixel tiles of one pyramid level (as the tile loaders store them),
// in the screen's form, painted into a screen-depth bitmap. Enlarging at 1.37 window pixels per
// image pixel with the whole view resampled at once (the paint at rest) and tile by tile (the
// paint while moving), and reducing at 0.90 (tile by tile), for the "sse" and "asm"
// implementations and the drawing layer's stretch ("gdi"). The goal is one frame (16 ms).
// Against the full paint at rest: a repaint at rest while the control's view bitmap is current,
// which copies the bitmap out instead of painting again. Processor time; the program ends with
// that ratio.

#include "bench/bench_support.h"
#include "bench/photo.h"
#include "bench/photo_pyramid.h"
#include "foundation/strings/cn_options.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader_pool.h"
#include "viewer/image/tile_memory.h"
#include "viewer/render/view_bitmap.h"
#include "viewer/render/view_renderer.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kTile = 256;
constexpr int kViewWidth = 1920;
constexpr int kViewHeight = 1080;

// The photograph as the finest level of a pyramid whose coarser levels hold only tile (0, 0).
struct PhotoPyramid {
    PhotoPyramid()
    {
        bench::Photo const& p = bench::photo();
        memory.SetBudget(2048);
        std::vector<PyramidLevelRecord> const levels = bench::open_photo_pyramid(image, memory, pool, kTile);
        finest = uint32_t(levels.size()) - 1;
        std::vector<uint8_t> tile(image.tile_bytes());
        uint32_t const row_bytes = image.tile_row_bytes();
        // Level 0 (needed before anything is drawn): a grey tile.
        std::fill(tile.begin(), tile.end(), 128);
        store(0, 0, 0, tile);
        for (uint32_t ty = 0; ty < levels.back().rows; ++ty)
            for (uint32_t tx = 0; tx < levels.back().columns; ++tx) {
                for (uint32_t j = 0; j < kTile; ++j) {
                    int const y = std::min(int(ty * kTile + j), p.height - 1);
                    for (uint32_t i = 0; i < kTile; ++i) {
                        int const x = std::min(int(tx * kTile + i), p.width - 1);
                        std::memcpy(&tile[j * row_bytes + 3 * i], p.row(y) + 3 * x, 3);
                    }
                }
                store(finest, uint16_t(tx), uint16_t(ty), tile);
            }
    }

    void store(uint32_t level, uint16_t x, uint16_t y, std::vector<uint8_t> const& pixels)
    {
        std::lock_guard lock(image.tile_lock());
        TileSlot* slot = image.GetTileForLoad(level, x, y);
        if (!slot) return;
        slot->load_state = TileSlot::kLoaded;
        image.StoreTile(slot, pixels.data(), true, level);
        image.ToScreenDepth(slot); // as a tile loader leaves it
    }

    CTileMemory memory { 32 };
    CTileRequestPool pool;
    CPyramidImage image;
    uint32_t finest { 0 };
};

PhotoPyramid& pyramid()
{
    static PhotoPyramid p;
    return p;
}

// A renderer attached to the photograph, showing its centre at `scale` window pixels per image
// pixel in a 1920 x 1080 window.
bool set_up_view(CViewRenderer& renderer, char const* impl, double scale)
{
    if (!renderer.AttachImage(&pyramid().image)) return false;
    renderer.SetResampleFunc(CnOptions((std::string("/resample_func=") + impl).c_str()));
    CViewGeometry& g = renderer.GetGeometry();
    g.SetWindow({ 0, 0, kViewWidth, kViewHeight });
    g.SetMagnification(scale * g.GetUnit());
    g.SetCentre(bench::photo().width / 2.0 + 0.3, bench::photo().height / 2.0 + 0.6);
    return true;
}

void BM_Paint(benchmark::State& state, char const* impl, double scale, bool whole_view)
{
    CViewRenderer renderer;
    if (!set_up_view(renderer, impl, scale)) {
        state.SkipWithError("attach failed");
        return;
    }
    CnImg target;
    target.set_top_down(true);
    target.create(kViewWidth, kViewHeight, 32);
    platform::gdi::Rect const whole { 0, 0, kViewWidth, kViewHeight };
    for (auto _ : state) {
        if (!renderer.Paint(*target.dc(), nullptr, whole_view, { &whole, 1 })) {
            state.SkipWithError("paint failed");
            return;
        }
        benchmark::DoNotOptimize(target.bits());
    }
}

// The control's repaint at rest with its view bitmap current: the bitmap (painted once, as the
// full paint at rest leaves it) copied onto the window.
void BM_RepaintAtRest(benchmark::State& state)
{
    CViewRenderer renderer;
    if (!set_up_view(renderer, "sse", 1.37)) {
        state.SkipWithError("attach failed");
        return;
    }
    platform::gdi::Rect const whole { 0, 0, kViewWidth, kViewHeight };
    CViewBitmap bitmap;
    if (!bitmap.Prepare(kViewWidth, kViewHeight, renderer.GetBackgroundColour())
        || !renderer.Paint(*bitmap.GetImage().dc(), nullptr, true, { &whole, 1 })) {
        state.SkipWithError("paint failed");
        return;
    }
    bitmap.Reset();
    bitmap.Hold(true);
    CnImg target;
    target.set_top_down(true);
    target.create(kViewWidth, kViewHeight, 32);
    for (auto _ : state) {
        if (bitmap.GetState() == CViewBitmap::kCurrent) bitmap.CopyTo(*target.dc(), whole);
        benchmark::DoNotOptimize(target.bits());
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_Paint, enlarge_1_37_whole_view_sse, "sse", 1.37, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paint, enlarge_1_37_whole_view_asm, "asm", 1.37, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paint, enlarge_1_37_per_tile_sse, "sse", 1.37, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paint, reduce_0_90_per_tile_sse, "sse", 0.90, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paint, reduce_0_90_per_tile_asm, "asm", 0.90, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paint, enlarge_1_37_gdi, "gdi", 1.37, false)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintAtRest)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    krbbench::MedianReporter reporter(krbbench::MedianReporter::Clock::Processor);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("repaint at rest, view bitmap current / full paint at rest", "BM_RepaintAtRest",
        "BM_Paint/enlarge_1_37_whole_view_sse");
    benchmark::Shutdown();
    return 0;
}
