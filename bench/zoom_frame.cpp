// A zoom animation: the 5640 x 3172 photograph of the backgrounds package shown whole in a
// 1920 x 1080 frame, its scale changing every frame (a zoom out by one doubling over 24 frames,
// from the fit of 1920 x 1080 down to about 940 pixels wide, and back), by the resampler with
// its default filters and implementation, on one thread. Each frame sets the destination at the
// frame's scale and resamples the whole picture. Two ways are timed: one resampler for the
// whole animation, its source attached once (a zoom does not change the pixels), and a fresh
// resampler per frame that copies the source anew. Prints the median processor time per frame
// of each (the drawing thread's, which a shared machine disturbs less than the wall time, also
// printed) and the goal (16 ms, a 60 Hz frame).
// Run from a Release tree pinned to one core, e.g.
// `taskset -c 5 bench_zoom_frame --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true`.

#include "bench/bench_support.h"
#include "bench/photo.h"
#include "viewer/render/resampler.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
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

// The picture's size in frame k of the animation: the fit of the frame, reduced by
// 2^(step / 24) with the step going 0..23 and back down.
FrameSize frame_size(int k)
{
    bench::Photo const& p = bench::photo();
    double const fit = std::min(double(kFrameWidth) / p.width, double(kFrameHeight) / p.height);
    int const phase = k % (2 * kFramesPerSweep);
    int const step = phase < kFramesPerSweep ? phase : 2 * kFramesPerSweep - 1 - phase;
    double const scale = fit * std::exp2(-double(step) / kFramesPerSweep);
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

// A fresh resampler per frame: destination, copy of the source, tables and buffers anew.
void BM_ZoomFrameFresh(benchmark::State& state)
{
    bench::Photo const& p = bench::photo();
    Frames& mine = g_frames["fresh resampler per frame"];
    CResampler const settings;
    int k = 1;
    for (auto _ : state) {
        FrameSize const size = frame_size(k++);
        FrameClock const start;
        CResampler r(settings);
        if (!r.SetDestination(size.width, size.height, -1, true)
            || !r.SetSource(p.width, p.height, 24, p.row_bytes, p.bgr.data()))
            state.SkipWithError("no resampler");
        r.Run();
        benchmark::DoNotOptimize(r.GetDestination().bits());
        record(state, mine, start);
    }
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

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Photo const& p = bench::photo();
    FrameSize const widest = frame_size(0);
    FrameSize const narrowest = frame_size(kFramesPerSweep - 1);
    std::printf("photograph %d x %d in a %d x %d frame, %d x %d down to %d x %d and back, one thread\n",
        p.width, p.height, kFrameWidth, kFrameHeight, widest.width, widest.height, narrowest.width,
        narrowest.height);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n");
    for (auto const& [name, frames] : g_frames)
        std::printf(
            "zoom frame, %-38s median %6.2f ms processor time per frame (%6.2f ms wall) over %zu frames "
            "(goal <= 16 ms)\n",
            name.c_str(), median(frames.processor), median(frames.wall), frames.processor.size());
    benchmark::Shutdown();
    return 0;
}
