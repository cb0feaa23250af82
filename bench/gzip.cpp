// Gzip streams against zlib's one-shot calls on the same 16 MiB: GzipOutputStream (level 9,
// raw deflate, CRC-32) against compress() (default level), and GzipInputStream against
// uncompress(). After the runs the ratios of the mean times are printed (stream / one-shot).
#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/gzip_output_stream.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

constexpr size_t kDataSize = 16 * 1024 * 1024;

// Image-like bytes: smooth gradients with a little noise, as tiles hold.
std::vector<uint8_t> const& sample_data()
{
    static std::vector<uint8_t> const data = [] {
        std::vector<uint8_t> bytes(kDataSize);
        uint32_t state = 12345;
        for (size_t i = 0; i < bytes.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            size_t const x = i % 3072;
            size_t const y = i / 3072;
            bytes[i] = static_cast<uint8_t>((x / 12 + y / 7) + ((state >> 28) & 3));
        }
        return bytes;
    }();
    return data;
}

std::vector<uint8_t> gzip_bytes(std::vector<uint8_t> const& data)
{
    MemoryOutputStream out;
    GzipOutputStream gz;
    gz.open(out);
    uint32_t written = 0;
    gz.write(static_cast<uint32_t>(data.size()), data.data(), &written);
    gz.close();
    return std::vector<uint8_t>(out.data(), out.data_end());
}

void BM_GzipWrite(benchmark::State& state)
{
    auto const& data = sample_data();
    for (auto _ : state) {
        MemoryOutputStream out;
        GzipOutputStream gz;
        if (!gz.open(out)) state.SkipWithError("open failed");
        uint32_t written = 0;
        gz.write(static_cast<uint32_t>(data.size()), data.data(), &written);
        gz.close();
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_ZlibCompress(benchmark::State& state)
{
    auto const& data = sample_data();
    std::vector<uint8_t> out(compressBound(data.size()));
    for (auto _ : state) {
        uLongf size = out.size();
        if (compress(out.data(), &size, data.data(), data.size()) != Z_OK)
            state.SkipWithError("compress failed");
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_GzipRead(benchmark::State& state)
{
    auto const& data = sample_data();
    std::vector<uint8_t> const packed = gzip_bytes(data);
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) {
        MemoryInputStream in(packed.data(), packed.data() + packed.size());
        GzipInputStream gz;
        if (!gz.open(in)) state.SkipWithError("open failed");
        uint32_t got = 0;
        if (!gz.read(static_cast<uint32_t>(out.size()), out.data(), &got) || got != out.size())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_ZlibUncompress(benchmark::State& state)
{
    auto const& data = sample_data();
    std::vector<uint8_t> packed(compressBound(data.size()));
    uLongf packed_size = packed.size();
    compress(packed.data(), &packed_size, data.data(), data.size());
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) {
        uLongf size = out.size();
        if (uncompress(out.data(), &size, packed.data(), packed_size) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

BENCHMARK(BM_GzipWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

// Console output as usual, and the mean real time per iteration of each benchmark kept.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        }
    }
    void print_ratio(char const* label, std::string const& ours, std::string const& theirs) const
    {
        auto const a = m_seconds.find(ours);
        auto const b = m_seconds.find(theirs);
        if (a != m_seconds.end() && b != m_seconds.end() && b->second > 0)
            std::printf("%-40s %.2f\n", label, a->second / b->second);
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
    std::printf("\nratios of mean times (gzip stream / zlib one-shot), 16 MiB:\n");
    reporter.print_ratio("gzip write / compress", "BM_GzipWrite", "BM_ZlibCompress");
    reporter.print_ratio("gzip read / uncompress", "BM_GzipRead", "BM_ZlibUncompress");
    benchmark::Shutdown();
    return 0;
}
