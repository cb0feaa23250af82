// Gzip streams against zlib's one-shot calls, on 4 MiB of a real photograph's pixels:
// - GzipOutputStream (level 9, 32 KiB window, memory level 9, default strategy) against one
//   deflate() call with the same settings and a gzip wrapper (zlib also sums the CRC-32).
//   Goal: at most 1.1.
// - GzipInputStream against one inflate() call with a gzip wrapper over the same gzip bytes,
//   which the stream wrote (zlib also checks the CRC-32 and the size). Goal: at most 1.1.
// Both sides of each pair write into one shared output buffer. Ratios of medians of processor
// time are printed after the runs (bench_support.h).
#include "bench/bench_support.h"
#include "foundation/streams/fixed_memory_output_stream.h"
#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/gzip_output_stream.h"
#include "foundation/streams/memory_input_stream.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::size_t data_size()
{
    return krbbench::quick() ? std::size_t { 256 } << 10 : std::size_t { 4 } << 20;
}

Bytes const& sample_data()
{
    static Bytes const s_data = [] {
        auto photo = krbbench::decode_photo("/usr/share/backgrounds/mate/nature/Storm.jpg");
        std::size_t const size = data_size();
        Bytes data;
        while (data.size() < size)
            data.insert(data.end(), photo.rgb.begin(),
                photo.rgb.begin() + std::ptrdiff_t(std::min(photo.rgb.size(), size - data.size())));
        return data;
    }();
    return s_data;
}

// The one output buffer of the compressing pair: the stream's own fixed buffer, which the
// one-shot deflate writes into as well.
UncheckedFixedMemoryOutputStream& shared_packed()
{
    static UncheckedFixedMemoryOutputStream s_out(std::uint32_t(compressBound(uLong(data_size())) + 64));
    return s_out;
}

// The gzip bytes both sides of the reading pair inflate.
Bytes const& packed_data()
{
    static Bytes const s_packed = [] {
        auto const& data = sample_data();
        UncheckedFixedMemoryOutputStream out(std::uint32_t(compressBound(uLong(data.size())) + 64));
        GzipOutputStream gz;
        std::uint32_t written = 0;
        if (!gz.open(out) || !gz.write(std::uint32_t(data.size()), data.data(), &written)) std::abort();
        gz.close();
        return Bytes(out.data(), out.data_end());
    }();
    return s_packed;
}

// The one output buffer of the reading pair.
std::uint8_t* shared_unpacked()
{
    static Bytes s_out(data_size());
    return s_out.data();
}

void BM_GzipWrite(benchmark::State& state)
{
    auto const& data = sample_data();
    auto& out = shared_packed();
    for (auto _ : state) {
        out.reset();
        GzipOutputStream gz;
        std::uint32_t written = 0;
        if (!gz.open(out) || !gz.write(std::uint32_t(data.size()), data.data(), &written)) {
            state.SkipWithError("gzip write failed");
            break;
        }
        gz.close();
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}
BENCHMARK(BM_GzipWrite)->Unit(benchmark::kMillisecond);

void BM_OneShotDeflate(benchmark::State& state)
{
    auto const& data = sample_data();
    auto& out = shared_packed();
    for (auto _ : state) {
        z_stream z {};
        if (deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            state.SkipWithError("deflateInit2 failed");
            break;
        }
        z.next_in = const_cast<Bytef*>(data.data());
        z.avail_in = uInt(data.size());
        z.next_out = out.data();
        z.avail_out = out.capacity();
        int const result = deflate(&z, Z_FINISH);
        deflateEnd(&z);
        if (result != Z_STREAM_END) {
            state.SkipWithError("deflate failed");
            break;
        }
        benchmark::DoNotOptimize(z.total_out);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}
BENCHMARK(BM_OneShotDeflate)->Unit(benchmark::kMillisecond);

void BM_GzipRead(benchmark::State& state)
{
    auto const& packed = packed_data();
    std::size_t const size = data_size();
    for (auto _ : state) {
        MemoryInputStream in(packed.data(), packed.data() + packed.size());
        GzipInputStream gz;
        std::uint32_t got = 0;
        if (!gz.open(in) || !gz.read(std::uint32_t(size), shared_unpacked(), &got) || got != size) {
            state.SkipWithError("gzip read failed");
            break;
        }
        benchmark::DoNotOptimize(shared_unpacked());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}
BENCHMARK(BM_GzipRead)->Unit(benchmark::kMillisecond);

void BM_OneShotInflate(benchmark::State& state)
{
    auto const& packed = packed_data();
    std::size_t const size = data_size();
    for (auto _ : state) {
        z_stream z {};
        if (inflateInit2(&z, 16 + 15) != Z_OK) {
            state.SkipWithError("inflateInit2 failed");
            break;
        }
        z.next_in = const_cast<Bytef*>(packed.data());
        z.avail_in = uInt(packed.size());
        z.next_out = shared_unpacked();
        z.avail_out = uInt(size);
        int const result = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (result != Z_STREAM_END || z.total_out != size) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(shared_unpacked());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}
BENCHMARK(BM_OneShotInflate)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf(
        "%zu bytes of photograph pixels, %zu bytes gzip\n", sample_data().size(), packed_data().size());
    krbbench::MedianReporter reporter(krbbench::MedianReporter::Clock::Processor);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("gzip write / one-shot deflate (level 9, window 15, memory 9)", "BM_GzipWrite",
        "BM_OneShotDeflate", "<= 1.1");
    reporter.print_ratio(
        "gzip read / one-shot inflate of the same gzip bytes", "BM_GzipRead", "BM_OneShotInflate", "<= 1.1");
    benchmark::Shutdown();
    return 0;
}
