// Copies and stretches of the drawing layer against memcpy of the same bytes between the
// same buffers. Ratios of medians of processor time are printed after the runs.
#include "bench/bench_support.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/device_context.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace platform::gdi;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Canvas pairs a 24-bit top-down section bitmap with a memory device context, so blits can read
// and write the bitmap through the context.
struct Canvas {
    BitmapPtr bitmap;
    DcPtr dc;
    Canvas(int w, int h)
        : bitmap(Bitmap::create_section(w, h, 24, Orientation::TopDown))
        , dc(DeviceContext::create_memory())
    {
        // The bitmap is selected before any blit, because blits go through dc and must reach this
        // bitmap's bytes.
        dc->select(bitmap);
        auto bits = bitmap->bits();
        // Each byte gets i*7 cut to one byte, so the copies move varied data. For example, byte 37
        // gets 259 mod 256 = 3.
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = std::byte(i * 7);
    }
};

// The one source and target of the copies: memcpy and the blit move the same bytes between
// the same buffers.
Canvas& source()
{
    // Built once on first call, and each benchmark calls this before its timed loop, so building
    // stays outside the timing.
    static Canvas s_canvas(kWidth, kHeight);
    return s_canvas;
}
Canvas& target()
{
    static Canvas s_canvas(kWidth, kHeight);
    return s_canvas;
}

void BM_memcpy_1920x1080x24(benchmark::State& state)
{
    auto const from = source().bitmap->bits();
    auto to = target().bitmap->bits();
    for (auto _ : state) {
        // Both canvases have the same size, so the target's size is also the source's size.
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::ClobberMemory();
    }
    // Counts the whole bitmap for each iteration, so throughput compares directly with the blit's.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(to.size()));
}

void BM_bit_blt_1920x1080x24(benchmark::State& state)
{
    Canvas& src = source();
    Canvas& dst = target();
    for (auto _ : state) {
        bit_blt(*dst.dc, 0, 0, kWidth, kHeight, src.dc.get(), 0, 0, SRCCOPY);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.bitmap->bits().size()));
}

void BM_stretch_blt_2x_to_1920x1080x24(benchmark::State& state)
{
    // The source is half-size, 960x540, and is built outside the timed loop.
    Canvas src(kWidth / 2, kHeight / 2);
    Canvas& dst = target();
    // The stretch mode is set once, before timing starts.
    dst.dc->set_stretch_blt_mode(COLORONCOLOR);
    for (auto _ : state) {
        stretch_blt(*dst.dc, 0, 0, kWidth, kHeight, src.dc.get(), 0, 0, kWidth / 2, kHeight / 2, SRCCOPY);
        benchmark::ClobberMemory();
    }
    // Counts the target's bytes, four times the source's, which matches the ratio that main
    // prints.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.bitmap->bits().size()));
}

BENCHMARK(BM_memcpy_1920x1080x24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bit_blt_1920x1080x24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stretch_blt_2x_to_1920x1080x24)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    krbbench::MedianReporter reporter(krbbench::MedianReporter::Clock::Processor);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    // The names must match the registered benchmark names exactly, or no ratio can be formed.
    reporter.print_ratio("bit_blt / memcpy of the same 1920x1080x24 bytes", "BM_bit_blt_1920x1080x24",
        "BM_memcpy_1920x1080x24");
    reporter.print_ratio("stretch_blt 2x / memcpy of the target's bytes", "BM_stretch_blt_2x_to_1920x1080x24",
        "BM_memcpy_1920x1080x24");
    benchmark::Shutdown();
    return 0;
}
