// Tile decoding on tiles cut from real photographs (the desktop-backgrounds package):
// - "TJS1" (libjpeg-turbo behind the system's stream source) against plain libjpeg-turbo
//   (memory source) decoding the same JPEG tiles. Goal: at most 1.02.
// - "TJS0" (the own JPEG-style codec, quality 90) against libjpeg-turbo at equal payload: its
//   quality (or, when no whole quality lands within 2 %, its linear quantiser scale) is chosen
//   so that the total size of the JPEG tiles is that of the TJS0 payloads within 2 %. Reported,
//   with the fidelity (PSNR) of both.
// Both sides write the same pixel format, the 32-bit rows of the viewer's tiles (blue, green,
// red, one byte more), into one shared output buffer: the TJS tile files (the codec id, then
// the payload) through the tile decoder, as the viewer's tile loaders decode them (TJS1 writes
// those rows itself, TJS0 through 24-bit rows of the decoder's own), and libjpeg-turbo with its
// BGRX output. Ratios of medians of processor time are printed after the runs
// (bench_support.h).
#include "bench/bench_support.h"
#include "foundation/codecs/jcomp_jpeg_compressor.h"
#include "foundation/codecs/real_jpeg_compressor.h"
#include "foundation/codecs/tile_decoder.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSide = 256;
constexpr std::uint32_t kStride = 3 * kSide;
constexpr std::size_t kTileBytes = std::size_t { kSide } * kStride;
// The decoded rows every timed decode writes: 32 bits a pixel, as the viewer's tiles.
constexpr std::uint32_t kScreenStride = 4 * kSide;
constexpr std::size_t kScreenBytes = std::size_t { kSide } * kScreenStride;
constexpr std::uint32_t kTjs0Quality = 90;

using Bytes = std::vector<std::uint8_t>;

struct Photo {
    char const* path;
    int scale_denom; // decoded at 1/scale_denom of its size, as a coarser pyramid level
};
Photo const kPhotos[] = {
    { "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg", 2 },
    { "/usr/share/backgrounds/mate/nature/Storm.jpg", 1 },
    { "/usr/share/backgrounds/mate/nature/Dune.jpg", 1 },
};

// Up to `count` tiles from a grid over the photograph, RGB rows.
void cut_tiles(Photo const& photo, int count, std::vector<Bytes>& tiles)
{
    krbbench::Photo const decoded = krbbench::decode_photo(photo.path, unsigned(photo.scale_denom));
    std::size_t const width = decoded.width;
    std::size_t const height = decoded.height;
    Bytes const& pixels = decoded.rgb;
    std::size_t const across = width / kSide;
    std::size_t const down = height / kSide;
    std::size_t const total = across * down;
    for (int i = 0; i < count && total > 0; ++i) {
        std::size_t const at = std::size_t(i) * total / std::size_t(count);
        std::size_t const tx = at % across;
        std::size_t const ty = at / across;
        Bytes tile(kTileBytes);
        for (std::uint32_t y = 0; y < kSide; ++y)
            std::copy_n(&pixels[((ty * kSide + y) * width + tx * kSide) * 3], kStride, &tile[y * kStride]);
        tiles.push_back(std::move(tile));
    }
}

std::vector<Bytes> const& tiles()
{
    static std::vector<Bytes> const s_tiles = [] {
        std::vector<Bytes> out;
        for (Photo const& photo : kPhotos)
            cut_tiles(photo, krbbench::quick() ? 1 : 8, out);
        return out;
    }();
    return s_tiles;
}

// The one output buffer of every timed decode: where it lies moves decode times by several
// percent.
std::uint8_t* shared_output()
{
    static Bytes s_out(kScreenBytes);
    return s_out.data();
}

Bytes encode_with(CImageCompressor& codec, Bytes const& tile, void const* params)
{
    MemoryOutputStream out;
    if (!codec.encode(&out, kSide, kSide, kStride, tile.data(), nullptr, params)) std::abort();
    return Bytes(out.data(), out.data() + out.size());
}

// Plain libjpeg-turbo encoding with TJS1's settings (defaults, baseline), at a whole quality
// (linear = false) or at a linear quantiser scale in percent.
Bytes libjpeg_encode(Bytes const& tile, int quality, bool linear)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (linear)
        jpeg_set_linear_quality(&cinfo, quality, TRUE);
    else
        jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (std::uint32_t y = 0; y < kSide; ++y) {
        JSAMPROW row = const_cast<std::uint8_t*>(tile.data() + std::size_t { y } * kStride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(data, data + size);
    std::free(data);
    jpeg_destroy_compress(&cinfo);
    return out;
}

std::size_t total_size(std::vector<Bytes> const& coded)
{
    std::size_t total = 0;
    for (auto const& c : coded)
        total += c.size();
    return total;
}

std::vector<Bytes> const& tjs1_tiles()
{
    static std::vector<Bytes> const s_coded = [] {
        CRealJpegCompressor codec;
        std::vector<Bytes> coded;
        for (auto const& tile : tiles())
            coded.push_back(encode_with(codec, tile, nullptr));
        return coded;
    }();
    return s_coded;
}

std::vector<Bytes> const& tjs0_tiles()
{
    static std::vector<Bytes> const s_coded = [] {
        CJCompJpegCompressor codec;
        CJCompJpegCompressor::Params const params { kTjs0Quality, 0 };
        std::vector<Bytes> coded;
        for (auto const& tile : tiles())
            coded.push_back(encode_with(codec, tile, &params));
        return coded;
    }();
    return s_coded;
}

struct EqualPayload {
    std::vector<Bytes> coded;
    int setting { 0 };
    bool linear { false };
};

// libjpeg-turbo tiles whose total size is nearest the TJS0 payloads': the nearest whole quality,
// or the nearest linear scale when no quality lands within 2 %.
EqualPayload const& libjpeg_at_tjs0_payload()
{
    static EqualPayload const s_equal = [] {
        double const goal = double(total_size(tjs0_tiles()));
        auto encode_all = [](int setting, bool linear) {
            std::vector<Bytes> coded;
            for (auto const& tile : tiles())
                coded.push_back(libjpeg_encode(tile, setting, linear));
            return coded;
        };
        auto miss
            = [&](std::vector<Bytes> const& coded) { return std::abs(double(total_size(coded)) / goal - 1); };
        // Bisects for the two neighbouring settings around the goal and keeps the nearer.
        auto nearest = [&](int low, int high, bool linear) {
            // Sizes grow with the quality and shrink with the scale.
            EqualPayload best;
            int lo = low;
            int hi = high;
            while (hi - lo > 1) {
                int const mid = (lo + hi) / 2;
                bool const larger = double(total_size(encode_all(mid, linear))) > goal;
                if (larger == !linear)
                    hi = mid;
                else
                    lo = mid;
            }
            for (int setting : { lo, hi }) {
                auto coded = encode_all(setting, linear);
                if (best.coded.empty() || miss(coded) < miss(best.coded))
                    best = { std::move(coded), setting, linear };
            }
            return best;
        };
        EqualPayload best = nearest(1, 100, false);
        if (miss(best.coded) > 0.02) best = nearest(1, 5000, true);
        return best;
    }();
    return s_equal;
}

// Plain libjpeg-turbo: memory source, rows of `stride` bytes in `space` (RGB for the
// equal-payload search, 32-bit BGRX as the timed side), handed over in groups.
void plain_libjpeg_decode(Bytes const& jpeg, std::uint8_t* out, J_COLOR_SPACE space, std::size_t stride)
{
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = space;
    jpeg_start_decompress(&cinfo);
    JSAMPROW rows[kSide];
    for (std::uint32_t y = 0; y < kSide; ++y)
        rows[y] = out + y * stride;
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, kSide - cinfo.output_scanline);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// Tile files of `payloads` as an image without GUIDs stores them: the codec id, then the payload.
std::vector<Bytes> tile_files(CodecId codec, std::vector<Bytes> const& payloads)
{
    std::vector<Bytes> files;
    for (auto const& payload : payloads) {
        Bytes file { std::uint8_t(codec.word), std::uint8_t(codec.word >> 8), std::uint8_t(codec.word >> 16),
            std::uint8_t(codec.word >> 24) };
        file.insert(file.end(), payload.begin(), payload.end());
        files.push_back(std::move(file));
    }
    return files;
}

// The tile decoder of the timed side, set up as the viewer's loaders set it up for such tiles.
TileDecoder& tile_decoder()
{
    static TileDecoder* const s_decoder = [] {
        auto* decoder = new TileDecoder;
        decoder->set_no_guid(true);
        decoder->set_mode(std::int32_t(TileDecoder::kDefaultMode));
        if (!decoder->set_geometry(kSide, kSide, kStride)) std::abort();
        return decoder;
    }();
    return *s_decoder;
}

// A tile file decoded into 32-bit rows, as the viewer's loaders decode it.
void decode_tile_file(Bytes const& file, std::uint8_t* out)
{
    UncheckedMemoryInputStream in(file.data(), file.data() + file.size());
    if (!tile_decoder().decode_rows(&in, out, kScreenStride, 4, nullptr)) {
        std::fprintf(stderr, "decode failed\n");
        std::abort();
    }
}

void decode_through(CImageCompressor& codec, Bytes const& payload, std::uint8_t* out)
{
    UncheckedMemoryInputStream in(payload.data(), payload.data() + payload.size());
    if (!codec.decode(&in, kSide, kSide, kStride, out)) {
        std::fprintf(stderr, "decode failed\n");
        std::abort();
    }
}

double psnr_of(CImageCompressor* codec, std::vector<Bytes> const& coded, bool plain)
{
    double squared = 0;
    std::size_t count = 0;
    Bytes out(kTileBytes);
    for (std::size_t i = 0; i < coded.size(); ++i) {
        if (plain)
            plain_libjpeg_decode(coded[i], out.data(), JCS_RGB, kStride);
        else
            decode_through(*codec, coded[i], out.data());
        for (std::size_t j = 0; j < kTileBytes; ++j) {
            double const d = double(out[j]) - double(tiles()[i][j]);
            squared += d * d;
        }
        count += kTileBytes;
    }
    return squared > 0 ? 10 * std::log10(255.0 * 255.0 * double(count) / squared) : 99;
}

// Each iteration decodes every tile once.
void BM_Tjs1Decode(benchmark::State& state)
{
    auto const coded = tile_files(kCodecRealJpeg, tjs1_tiles());
    for (auto _ : state) {
        for (auto const& tile : coded)
            decode_tile_file(tile, shared_output());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(coded.size()));
}
BENCHMARK(BM_Tjs1Decode)->Unit(benchmark::kMicrosecond);

void BM_LibjpegDecodeSameJpeg(benchmark::State& state)
{
    auto const& coded = tjs1_tiles();
    for (auto _ : state) {
        for (auto const& tile : coded)
            plain_libjpeg_decode(tile, shared_output(), JCS_EXT_BGRX, kScreenStride);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(coded.size()));
}
BENCHMARK(BM_LibjpegDecodeSameJpeg)->Unit(benchmark::kMicrosecond);

void BM_Tjs0Decode(benchmark::State& state)
{
    auto const coded = tile_files(kCodecJCompJpeg, tjs0_tiles());
    for (auto _ : state) {
        for (auto const& tile : coded)
            decode_tile_file(tile, shared_output());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(coded.size()));
}
BENCHMARK(BM_Tjs0Decode)->Unit(benchmark::kMicrosecond);

void BM_LibjpegDecodeAtTjs0Payload(benchmark::State& state)
{
    auto const& coded = libjpeg_at_tjs0_payload().coded;
    for (auto _ : state) {
        for (auto const& tile : coded)
            plain_libjpeg_decode(tile, shared_output(), JCS_EXT_BGRX, kScreenStride);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(coded.size()));
}
BENCHMARK(BM_LibjpegDecodeAtTjs0Payload)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto const& equal = libjpeg_at_tjs0_payload();
    std::size_t const tjs0_total = total_size(tjs0_tiles());
    std::size_t const jpeg_total = total_size(equal.coded);
    CJCompJpegCompressor tjs0;
    std::printf("%zu tiles of %ux%u from photographs; TJS1 (quality 95) %zu bytes\n", tiles().size(), kSide,
        kSide, total_size(tjs1_tiles()));
    std::printf(
        "TJS0 quality %u: %zu bytes, PSNR %.2f dB; libjpeg-turbo %s %d: %zu bytes (%+.2f %%), PSNR %.2f dB\n",
        kTjs0Quality, tjs0_total, psnr_of(&tjs0, tjs0_tiles(), false),
        equal.linear ? "linear scale %" : "quality", equal.setting, jpeg_total,
        100.0 * (double(jpeg_total) / double(tjs0_total) - 1), psnr_of(nullptr, equal.coded, true));
    krbbench::MedianReporter reporter(krbbench::MedianReporter::Clock::Processor);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("TJS1 decode / libjpeg-turbo decode of the same JPEG tiles", "BM_Tjs1Decode",
        "BM_LibjpegDecodeSameJpeg", "<= 1.02");
    reporter.print_ratio("TJS0 decode / libjpeg-turbo decode at equal payload", "BM_Tjs0Decode",
        "BM_LibjpegDecodeAtTjs0Payload");
    benchmark::Shutdown();
    return 0;
}
