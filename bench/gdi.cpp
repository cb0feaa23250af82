// Copies and stretches of the drawing layer against memcpy of the same bytes.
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

struct Canvas {
    BitmapPtr bitmap;
    DcPtr dc;
    Canvas(int w, int h)
        : bitmap(Bitmap::create_section(w, h, 24, Orientation::TopDown))
        , dc(DeviceContext::create_memory())
    {
        dc->select(bitmap);
        auto bits = bitmap->bits();
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = std::byte(i * 7);
    }
};

void BM_memcpy_1920x1080x24(benchmark::State& state)
{
    size_t const bytes = BitmapInfo::stride_for(kWidth, 24) * kHeight;
    std::vector<std::byte> from(bytes, std::byte { 1 }), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_bit_blt_1920x1080x24(benchmark::State& state)
{
    Canvas src(kWidth, kHeight), dst(kWidth, kHeight);
    for (auto _ : state) {
        bit_blt(*dst.dc, 0, 0, kWidth, kHeight, src.dc.get(), 0, 0, SRCCOPY);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.bitmap->bits().size()));
}

void BM_stretch_blt_2x_to_1920x1080x24(benchmark::State& state)
{
    Canvas src(kWidth / 2, kHeight / 2), dst(kWidth, kHeight);
    dst.dc->set_stretch_blt_mode(COLORONCOLOR);
    for (auto _ : state) {
        stretch_blt(*dst.dc, 0, 0, kWidth, kHeight, src.dc.get(), 0, 0, kWidth / 2, kHeight / 2, SRCCOPY);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.bitmap->bits().size()));
}

BENCHMARK(BM_memcpy_1920x1080x24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bit_blt_1920x1080x24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stretch_blt_2x_to_1920x1080x24)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (Run const& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const
    {
        auto const base = m_seconds.find("BM_memcpy_1920x1080x24");
        if (base == m_seconds.end() || base->second <= 0) return;
        std::printf("\nTime relative to memcpy of the same 1920x1080x24 bytes:\n");
        for (auto const& [name, seconds] : m_seconds)
            if (name != base->first) std::printf("  %-40s %6.2fx\n", name.c_str(), seconds / base->second);
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
