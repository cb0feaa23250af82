// A zoom animation in a 1920 x 1080 frame, its scale changing every frame, on one thread, with
// the resampler's default filters and implementation. Two ways of drawing:
// - the resampler alone on the 5640 x 3172 photograph of the backgrounds package, shown whole
//   and zoomed out by one doubling over 24 frames (from the fit of the frame down to about 940
//   pixels wide) and back: one resampler for the whole animation, its source attached once (a
//   zoom does not change the pixels), a fresh resampler per frame that copies the source anew,
//   and a fresh resampler per frame that borrows the source (reads it where it is);
// - the viewer's renderer, as the control uses it, on the photograph as a pyramid of 256-pixel
//   tiles all loaded in the screen's form: the same zoom out from the fit, and a close-up zoom
//   (the finest level enlarged 1.5 to 3 times and back), each painted tile by tile as the control
//   paints while the view moves; the close-up also with the whole view resampled at once, as
//   the control paints at rest and the image widget paints in its resampling mode.
// Prints the median processor time per frame of each (the drawing thread's, which a shared
// machine disturbs less than the wall time, also printed) and the goal (16 ms, a 60 Hz frame).
// Run from a Release tree pinned to one core, e.g.
// `taskset -c 5 bench_zoom_frame --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true`.

#include "bench/bench_support.h"
#include "bench/photo.h"
#include "bench/photo_pyramid.h"
#include "foundation/strings/cn_options.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader_pool.h"
#include "viewer/image/tile_memory.h"
#include "viewer/render/resampler.h"
#include "viewer/render/view_renderer.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
constexpr int kFramesPerSweep = 24;

struct FrameSize {
    int width;
    int height;
};

// The step of frame k of an animation: 0..23 and back down.
int frame_step(int k)
{
    int const phase = k % (2 * kFramesPerSweep);
    return phase < kFramesPerSweep ? phase : 2 * kFramesPerSweep - 1 - phase;
}

// The picture's size in frame k of the animation: the fit of the frame, reduced by
// 2^(step / 24) with the step going 0..23 and back down.
FrameSize frame_size(int k)
{
    bench::Photo const& p = bench::photo();
    double const fit = std::min(double(kFrameWidth) / p.width, double(kFrameHeight) / p.height);
    double const scale = fit * std::exp2(-double(frame_step(k)) / kFramesPerSweep);
    return { std::max(1, int(std::lround(p.width * scale))),
        std::max(1, int(std::lround(p.height * scale))) };
}

// Per way of drawing: the processor time (of the drawing thread, kernel time included) and the
// wall time of each frame, in milliseconds.
struct Frames {
    std::vector<double> processor;
    std::vector<double> wall;
};
std::map<std::string, Frames> g_frames;

struct FrameClock {
    Clock::time_point wall { Clock::now() };
    double processor { krbbench::thread_seconds() };
};

void record(benchmark::State& state, Frames& mine, FrameClock const& start)
{
    double const processor = krbbench::thread_seconds() - start.processor;
    double const wall = std::chrono::duration<double>(Clock::now() - start.wall).count();
    state.SetIterationTime(processor);
    mine.processor.push_back(processor * 1e3);
    mine.wall.push_back(wall * 1e3);
}

// One resampler for the animation; the source is attached once.
void BM_ZoomFrameReused(benchmark::State& state)
{
    bench::Photo const& p = bench::photo();
    Frames& mine = g_frames["reused resampler, source attached once"];
    CResampler r;
    FrameSize const first = frame_size(0);
    if (!r.SetDestination(first.width, first.height, -1, true)
        || !r.SetSource(p.width, p.height, 24, p.row_bytes, p.bgr.data())) {
        state.SkipWithError("no resampler");
        return;
    }
    int k = 1;
    for (auto _ : state) {
        FrameSize const size = frame_size(k++);
        FrameClock const start;
        if (!r.SetDestination(size.width, size.height, -1, true)) state.SkipWithError("no destination");
        r.Run();
        benchmark::DoNotOptimize(r.GetDestination().bits());
        record(state, mine, start);
    }
}

// A fresh resampler per frame: destination, tables and buffers anew, and the source copied, or
// borrowed as the viewer's whole-view paint hands its canvas to its fresh resampler (read where
// it is, the rows the frame needs converted a few at a time).
void fresh_frames(benchmark::State& state, char const* name, bool borrow)
{
    bench::Photo const& p = bench::photo();
    Frames& mine = g_frames[name];
    CResampler const settings;
    int k = 1;
    for (auto _ : state) {
        FrameSize const size = frame_size(k++);
        FrameClock const start;
        CResampler r(settings);
        bool ready = r.SetDestination(size.width, size.height, -1, true);
        ready = ready
            && (borrow ? r.BorrowSource(p.width, p.height, 24, p.row_bytes, p.bgr.data())
                       : r.SetSource(p.width, p.height, 24, p.row_bytes, p.bgr.data()));
        if (!ready) state.SkipWithError("no resampler");
        r.Run();
        benchmark::DoNotOptimize(r.GetDestination().bits());
        record(state, mine, start);
    }
}

void BM_ZoomFrameFresh(benchmark::State& state)
{
    fresh_frames(state, "fresh resampler per frame", false);
}

void BM_ZoomFrameFreshBorrowed(benchmark::State& state)
{
    fresh_frames(state, "fresh resampler per frame, source borrowed", true);
}

constexpr uint32_t kTile = 256;

// The photograph as a whole pyramid in memory, every tile of every level loaded and in the
// screen's form, as the tile loaders leave them once the view was seen: each level halves the
// next finer one (2 x 2 averages).
struct PhotoPyramid {
    PhotoPyramid()
    {
        bench::Photo const& p = bench::photo();
        memory.SetBudget(4096);
        std::vector<PyramidLevelRecord> const levels = bench::open_photo_pyramid(image, memory, pool, kTile);
        // 3 bytes a pixel, rows packed.
        std::vector<uint8_t> level(size_t(p.width) * size_t(p.height) * 3);
        for (int y = 0; y < p.height; ++y)
            std::memcpy(&level[size_t(y) * size_t(p.width) * 3], p.row(y), size_t(p.width) * 3);
        uint32_t lw = uint32_t(p.width), lh = uint32_t(p.height);
        for (uint32_t n = uint32_t(levels.size()); n-- > 0;) {
            store_level(n, levels[n], level, lw);
            if (n == 0) break;
            uint32_t const cw = levels[n - 1].width, chh = levels[n - 1].height;
            std::vector<uint8_t> coarser(size_t(cw) * size_t(chh) * 3);
            for (uint32_t y = 0; y < chh; ++y)
                for (uint32_t x = 0; x < cw; ++x)
                    for (uint32_t c = 0; c < 3; ++c) {
                        uint32_t sum = 0;
                        for (uint32_t j = 0; j < 2; ++j)
                            for (uint32_t i = 0; i < 2; ++i) {
                                uint32_t const sx = std::min(2 * x + i, lw - 1),
                                               sy = std::min(2 * y + j, lh - 1);
                                sum += level[(size_t(sy) * lw + sx) * 3 + c];
                            }
                        coarser[(size_t(y) * cw + x) * 3 + c] = uint8_t((sum + 2) / 4);
                    }
            level.swap(coarser);
            lw = cw;
            lh = chh;
        }
    }

    void store_level(
        uint32_t n, PyramidLevelRecord const& record, std::vector<uint8_t> const& level, uint32_t lw)
    {
        std::vector<uint8_t> tile(image.tile_bytes());
        uint32_t const row_bytes = image.tile_row_bytes();
        for (uint32_t ty = 0; ty < record.rows; ++ty)
            for (uint32_t tx = 0; tx < record.columns; ++tx) {
                for (uint32_t j = 0; j < kTile; ++j) {
                    uint32_t const y = std::min(ty * kTile + j, record.height - 1);
                    for (uint32_t i = 0; i < kTile; ++i) {
                        uint32_t const x = std::min(tx * kTile + i, record.width - 1);
                        std::memcpy(&tile[j * row_bytes + 3 * i], &level[(size_t(y) * lw + x) * 3], 3);
                    }
                }
                std::lock_guard lock(image.tile_lock());
                TileSlot* slot = image.GetTileForLoad(n, uint16_t(tx), uint16_t(ty));
                if (!slot) continue;
                slot->load_state = TileSlot::kLoaded;
                image.StoreTile(slot, tile.data(), true, n);
                image.ToScreenDepth(slot);
            }
    }

    CTileMemory memory { 32 };
    CTileRequestPool pool;
    CPyramidImage image;
};

PhotoPyramid& pyramid()
{
    static PhotoPyramid p;
    return p;
}

// The viewer's renderer with its default settings, the pyramid attached, its centre shown in a
// 1920 x 1080 window. Each frame zooms to `scale(k)` window pixels per image pixel (the
// magnification snapped as the control snaps it) and paints the whole window: tile by tile,
// as the control paints while the view moves, or with `whole_view` allowed, as it paints at
// rest and as the image widget paints in its resampling mode.
template<typename Scale>
void zoom_viewer(benchmark::State& state, char const* name, Scale const& scale, bool whole_view)
{
    bench::Photo const& p = bench::photo();
    Frames& mine = g_frames[name];
    CViewRenderer renderer;
    if (!renderer.AttachImage(&pyramid().image)) {
        state.SkipWithError("attach failed");
        return;
    }
    CViewGeometry& g = renderer.GetGeometry();
    g.SetWindow({ 0, 0, kFrameWidth, kFrameHeight });
    g.SetCentre(p.width / 2.0 + 0.3, p.height / 2.0 + 0.6);
    CnImg target;
    target.set_top_down(true);
    target.create(kFrameWidth, kFrameHeight, 32);
    platform::gdi::Rect const whole { 0, 0, kFrameWidth, kFrameHeight };
    int k = 1;
    for (auto _ : state) {
        double const s = scale(k++);
        FrameClock const start;
        renderer.Zoom(s * g.GetUnit());
        if (!renderer.Paint(*target.dc(), nullptr, whole_view, { &whole, 1 }))
            state.SkipWithError("paint failed");
        benchmark::DoNotOptimize(target.bits());
        record(state, mine, start);
    }
}

// The resampler's animation: from the fit of the frame out to half of it.
void BM_ZoomFrameViewerOut(benchmark::State& state)
{
    zoom_viewer(
        state, "viewer, out from the fit, tile by tile",
        [](int k) { return double(frame_size(k).width) / bench::photo().width; }, false);
}

// Close up: the finest level enlarged 1.5 to 3 times and back.
double close_up(int k)
{
    return 1.5 * std::exp2(double(frame_step(k)) / kFramesPerSweep);
}

void BM_ZoomFrameViewerCloseUp(benchmark::State& state)
{
    zoom_viewer(state, "viewer, close up, tile by tile", close_up, false);
}

void BM_ZoomFrameViewerCloseUpWhole(benchmark::State& state)
{
    zoom_viewer(state, "viewer, close up, whole view", close_up, true);
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t const n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

BENCHMARK(BM_ZoomFrameReused)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2 * kFramesPerSweep);
BENCHMARK(BM_ZoomFrameFresh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2 * kFramesPerSweep);
BENCHMARK(BM_ZoomFrameFreshBorrowed)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2 * kFramesPerSweep);
BENCHMARK(BM_ZoomFrameViewerOut)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2 * kFramesPerSweep);
BENCHMARK(BM_ZoomFrameViewerCloseUp)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2 * kFramesPerSweep);
BENCHMARK(BM_ZoomFrameViewerCloseUpWhole)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2 * kFramesPerSweep);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Photo const& p = bench::photo();
    pyramid();
    FrameSize const widest = frame_size(0);
    FrameSize const narrowest = frame_size(kFramesPerSweep - 1);
    std::printf("photograph %d x %d in a %d x %d frame, %d x %d down to %d x %d and back, one thread\n",
        p.width, p.height, kFrameWidth, kFrameHeight, widest.width, widest.height, narrowest.width,
        narrowest.height);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n");
    for (auto const& [name, frames] : g_frames)
        std::printf(
            "zoom frame, %-42s median %6.2f ms processor time per frame (%6.2f ms wall) over %zu frames "
            "(goal <= 16 ms)\n",
            name.c_str(), median(frames.processor), median(frames.wall), frames.processor.size());
    benchmark::Shutdown();
    return 0;
}
