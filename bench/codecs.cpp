// Tile decoding speed: "TJS1" against plain libjpeg-turbo decoding the same JPEG, and "TJS0"
// against libjpeg-turbo decoding a JPEG of the same size and quality. Both pairs are printed as
// ratios after the runs.
#include "foundation/codecs/codec_image_info.h"
#include "foundation/codecs/jcomp_jpeg_compressor.h"
#include "foundation/codecs/real_jpeg_compressor.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <jpeglib.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSide = 256;
constexpr std::uint32_t kStride = 3 * kSide;
constexpr std::uint32_t kTjs0Quality = 90;

std::vector<std::uint8_t> const& tile_pixels()
{
    static std::vector<std::uint8_t> const pixels = [] {
        std::vector<std::uint8_t> p(std::size_t { kSide } * kStride);
        std::mt19937 random(11);
        std::uniform_int_distribution<int> noise(-6, 6);
        for (std::uint32_t y = 0; y < kSide; ++y)
            for (std::uint32_t x = 0; x < kSide; ++x) {
                std::uint8_t* px = p.data() + y * kStride + 3 * x;
                int const base[3] = { static_cast<int>(40 + 150 * x / kSide),
                    static_cast<int>(60 + 120 * y / kSide), static_cast<int>(30 + 50 * (x + y) / kSide) };
                for (int c = 0; c < 3; ++c)
                    px[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(random), 0, 255));
            }
        return p;
    }();
    return pixels;
}

std::vector<std::uint8_t> encode_with(CImageCompressor& codec, void const* params)
{
    MemoryOutputStream out;
    CodecImageInfo info;
    codec.encode(&out, kSide, kSide, kStride, tile_pixels().data(), &info, params);
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

std::vector<std::uint8_t> const& tjs1_tile()
{
    static std::vector<std::uint8_t> const jpeg = [] {
        CRealJpegCompressor codec;
        return encode_with(codec, nullptr);
    }();
    return jpeg;
}

std::vector<std::uint8_t> const& tjs0_tile()
{
    static std::vector<std::uint8_t> const payload = [] {
        CJCompJpegCompressor codec;
        CJCompJpegCompressor::Params const params { kTjs0Quality, 0 };
        return encode_with(codec, &params);
    }();
    return payload;
}

std::vector<std::uint8_t> const& libjpeg_tile_at_tjs0_quality()
{
    static std::vector<std::uint8_t> const jpeg = [] {
        CRealJpegCompressor codec;
        CRealJpegCompressor::Params const params { kTjs0Quality, 0 };
        return encode_with(codec, &params);
    }();
    return jpeg;
}

// Plain libjpeg-turbo: memory source, RGB output, all rows handed over at once.
void plain_libjpeg_decode(std::vector<std::uint8_t> const& jpeg, std::vector<std::uint8_t>& rgb)
{
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    JSAMPROW rows[kSide];
    for (std::uint32_t y = 0; y < kSide; ++y)
        rows[y] = rgb.data() + y * kStride;
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, kSide - cinfo.output_scanline);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

void decode_through(
    CImageCompressor& codec, std::vector<std::uint8_t> const& payload, std::vector<std::uint8_t>& out)
{
    UncheckedMemoryInputStream in(payload.data(), payload.data() + payload.size());
    if (!codec.decode(&in, kSide, kSide, kStride, out.data())) std::fprintf(stderr, "decode failed\n");
}

void BM_Tjs1Decode(benchmark::State& state)
{
    CRealJpegCompressor codec;
    std::vector<std::uint8_t> out(std::size_t { kSide } * kStride);
    for (auto _ : state) {
        decode_through(codec, tjs1_tile(), out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Tjs1Decode);

void BM_LibjpegDecodeSameJpeg(benchmark::State& state)
{
    std::vector<std::uint8_t> out(std::size_t { kSide } * kStride);
    for (auto _ : state) {
        plain_libjpeg_decode(tjs1_tile(), out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LibjpegDecodeSameJpeg);

void BM_Tjs0Decode(benchmark::State& state)
{
    CJCompJpegCompressor codec;
    std::vector<std::uint8_t> out(std::size_t { kSide } * kStride);
    for (auto _ : state) {
        decode_through(codec, tjs0_tile(), out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Tjs0Decode);

void BM_LibjpegDecodeAtTjs0Quality(benchmark::State& state)
{
    std::vector<std::uint8_t> out(std::size_t { kSide } * kStride);
    for (auto _ : state) {
        plain_libjpeg_decode(libjpeg_tile_at_tjs0_quality(), out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LibjpegDecodeAtTjs0Quality);

// Keeps each benchmark's processor time per iteration for the ratios (steadier than wall time
// on a busy machine; both sides run on one thread). With --benchmark_repetitions the median of
// the repetitions is used, which is what to run on a loaded machine.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (Run const& run : runs) {
            std::string const& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_ns[name] = run.GetAdjustedCPUTime();
                m_from_median[name] = true;
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !m_from_median[name]) {
                m_ns[name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio(char const* label, std::string const& ours, std::string const& reference) const
    {
        auto const a = m_ns.find(ours);
        auto const b = m_ns.find(reference);
        if (a == m_ns.end() || b == m_ns.end() || b->second <= 0) return;
        std::printf("%s: %.3f\n", label, a->second / b->second);
    }

private:
    std::map<std::string, double> m_ns;
    std::map<std::string, bool> m_from_median;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("TJS1 tile %zu bytes; TJS0 payload %zu bytes, libjpeg at quality %u %zu bytes\n",
        tjs1_tile().size(), tjs0_tile().size(), kTjs0Quality, libjpeg_tile_at_tjs0_quality().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio(
        "TJS1 decode / libjpeg-turbo decode of the same JPEG", "BM_Tjs1Decode", "BM_LibjpegDecodeSameJpeg");
    reporter.print_ratio("TJS0 decode / libjpeg-turbo decode at equal size and quality", "BM_Tjs0Decode",
        "BM_LibjpegDecodeAtTjs0Quality");
    benchmark::Shutdown();
    return 0;
}
