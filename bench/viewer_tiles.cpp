// Tile loading of the viewer. Two loaders of a request pool fetch and decode every tile of the
// finest level of a photograph's pyramid from a loopback HTTP server (256 x 256 "TJS1" tiles),
// against two threads that fetch the same files with libcurl and decode them with the same
// TileDecoder; the ratio of the medians of wall time is printed (ours / reference: the tile
// rate's goal of 0.9 or more is a time ratio of 1.11 or less). A second benchmark streams 10,000
// distinct tiles through a 40 MB tile budget and prints the growth of resident memory.
// Both sides run on the first core the program was given, the server on the others
// (bench_cores.h). Run from a Release tree, e.g.
// `taskset -c 5,6 bench_viewer_tiles --benchmark_repetitions=9`.
#include "bench/bench_cores.h"
#include "bench/bench_support.h"
#include "foundation/codecs/tile_decoder.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/threads/xn_thread_group.h"
#include "platform/base/system_facts.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "viewer/image/header_reader.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader_pool.h"
#include "viewer/image/tile_memory.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
    krbtest::TempDir dir;
    krbtest::BuiltPyramid pyramid;
    std::unique_ptr<krbtest::PyramidServer> server;
    PyramidHeader header;
};

PyramidHeader parse_header(krbtest::BuiltPyramid const& pyramid)
{
    auto const& bytes = pyramid.header_file();
    MemoryInputStream in(bytes.data(), bytes.data() + bytes.size());
    auto header = ReadHeaderFile(in);
    if (!header) {
        std::fprintf(stderr, "the built header does not read\n");
        std::exit(1);
    }
    return *header;
}

// Serves the pyramid from memory, keeping connections open between requests, on the server
// cores.
void serve(Fixture& f)
{
    krbbench::start_on_server_cores([&f] {
        f.server
            = std::make_unique<krbtest::PyramidServer>(f.pyramid, krbtest::PyramidServer::Source::Memory, 5);
    });
    f.header = parse_header(f.pyramid);
}

// The photograph's pyramid, served from memory.
Fixture& photo()
{
    static Fixture* s_fixture = [] {
        auto* f = new Fixture;
        unsigned const scale = krbbench::quick() ? 8 : 1;
        auto const picture = krbtest::load_jpeg_picture(krbtest::kElephantsPhoto, { scale });
        krbtest::PyramidOptions options;
        options.tile_size = 256;
        options.codec = kCodecRealJpeg;
        options.store = krbtest::PyramidStore::Memory;
        options.threads = 8;
        options.verify = false;
        f->pyramid = krbtest::build_pyramid(picture, f->dir.path(), options);
        serve(*f);
        return f;
    }();
    return *s_fixture;
}

// A viewer's image with its own memory, pool and thread group, set up from a parsed header.
struct Viewer {
    Viewer(Fixture& f, std::uint32_t budget_mb, std::uint32_t loaders)
        : memory(0)
    {
        memory.SetBudget(budget_mb);
        std::string const address = f.server->info_address(f.pyramid);
        image.Open(&memory, &pool, 0, CnString(address.c_str()));
        image.SetUpFromHeader(&f.header.record, f.header.levels, f.header.guid ? &*f.header.guid : nullptr,
            f.header.properties ? &*f.header.properties : nullptr);
        pool.Start(group, loaders);
        group.start(2, 0);
    }
    ~Viewer()
    {
        image.Close(CloseMode::Reusable);
        group.stop_and_clear(5000);
    }

    // Waits until `count` tiles are done; calls `sample` about every millisecond meanwhile.
    template<typename Sample>
    bool wait_done(std::size_t count, Sample sample)
    {
        std::vector<TileKey> done;
        auto const limit = Clock::now() + std::chrono::minutes(5);
        while (done.size() < count) {
            pool.TakeDone(done);
            sample();
            if (Clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    XnThreadGroup group;
    CTileMemory memory;
    CTileRequestPool pool;
    CPyramidImage image;
};

void BM_ViewerLoaders(benchmark::State& state)
{
    Fixture& f = photo();
    std::uint32_t const level = f.pyramid.finest();
    auto const& grid = f.pyramid.levels[level];
    std::size_t const tiles = std::size_t { grid.columns } * grid.rows;
    for (auto _ : state) {
        Viewer viewer(f, 1024, 2);
        auto const start = Clock::now();
        for (std::uint32_t y = 0; y < grid.rows; ++y)
            for (std::uint32_t x = 0; x < grid.columns; ++x)
                viewer.pool.Request(
                    &viewer.image, level, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
        if (!viewer.wait_done(tiles, [] {})) state.SkipWithError("tiles missing");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        for (std::uint32_t y = 0; y < grid.rows; ++y)
            for (std::uint32_t x = 0; x < grid.columns; ++x)
                if (!viewer.image.HasTile(
                        level, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)))
                    state.SkipWithError("tile not loaded");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(tiles * state.iterations()));
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out)
{
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
    bytes->insert(bytes->end(), data, data + size * count);
    return size * count;
}

void BM_CurlAndDecoder(benchmark::State& state)
{
    Fixture& f = photo();
    std::uint32_t const level = f.pyramid.finest();
    auto const& grid = f.pyramid.levels[level];
    std::size_t const tiles = std::size_t { grid.columns } * grid.rows;
    std::vector<std::string> urls;
    for (std::uint32_t y = 0; y < grid.rows; ++y)
        for (std::uint32_t x = 0; x < grid.columns; ++x)
            urls.push_back(f.server->tile_address(f.pyramid, level, x, y));
    std::uint32_t const side = f.pyramid.tile_size;
    std::uint32_t const stride = f.pyramid.tile_row_bytes();
    for (auto _ : state) {
        std::atomic<std::size_t> next { 0 };
        std::atomic<std::size_t> decoded { 0 };
        auto const start = Clock::now();
        auto worker = [&] {
            CURL* easy = curl_easy_init();
            std::vector<std::uint8_t> body;
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            TileDecoder decoder;
            decoder.set_geometry(side, side, stride);
            decoder.set_guid(f.pyramid.guid);
            decoder.set_no_guid(f.pyramid.tiles_without_guid);
            decoder.set_mode(static_cast<std::int32_t>(f.pyramid.storage_mode));
            std::vector<std::uint8_t> pixels(std::size_t { stride } * side);
            for (std::size_t i; (i = next.fetch_add(1)) < urls.size();) {
                body.clear();
                curl_easy_setopt(easy, CURLOPT_URL, urls[i].c_str());
                if (curl_easy_perform(easy) != CURLE_OK) continue;
                MemoryInputStream in(body.data(), body.data() + body.size());
                if (decoder.decode(&in, pixels.data())) decoded.fetch_add(1);
            }
            curl_easy_cleanup(easy);
        };
        std::thread a(worker);
        std::thread b(worker);
        a.join();
        b.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (decoded.load() != tiles) state.SkipWithError("tiles missing");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(tiles * state.iterations()));
}

std::uint64_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

double g_growth_mb = 0;
constexpr std::uint32_t kStreamBudgetMb = 40;

// 10,000 distinct tiles (far more than fit) through a 40 MB budget: the growth of resident
// memory while they stream, from the moment the viewer is ready.
void BM_StreamThroughBudget(benchmark::State& state)
{
    static Fixture* s_fixture = [] {
        auto* f = new Fixture;
        krbtest::PyramidOptions options;
        options.tile_size = 256;
        options.codec = kCodecRealJpeg;
        options.store = krbtest::PyramidStore::Memory;
        options.verify = false;
        std::uint32_t const side = krbbench::quick() ? 20 * 256 : 100 * 256;
        f->pyramid = krbtest::build_synthetic_pyramid(side, side, f->dir.path(), options, 16);
        serve(*f);
        return f;
    }();
    Fixture& f = *s_fixture;
    std::uint32_t const level = f.pyramid.finest();
    auto const& grid = f.pyramid.levels[level];
    std::size_t const tiles = std::size_t { grid.columns } * grid.rows;
    for (auto _ : state) {
        Viewer viewer(f, kStreamBudgetMb, 2);
        std::uint64_t const base = resident_bytes();
        std::uint64_t peak = base;
        auto const start = Clock::now();
        for (std::uint32_t y = 0; y < grid.rows; ++y)
            for (std::uint32_t x = 0; x < grid.columns; ++x)
                viewer.pool.Request(
                    &viewer.image, level, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
        if (!viewer.wait_done(tiles, [&] { peak = std::max(peak, resident_bytes()); }))
            state.SkipWithError("tiles missing");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        g_growth_mb = std::max(g_growth_mb, double(peak - base) / (1 << 20));
        state.counters["rss_growth_MB"] = double(peak - base) / (1 << 20);
        state.counters["tile_memory_MB"] = double(viewer.memory.used()) / (1 << 20);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(tiles * state.iterations()));
}

} // namespace

BENCHMARK(BM_ViewerLoaders)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CurlAndDecoder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_StreamThroughBudget)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    krbbench::stay_on_measured_core();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A virtual screen whose slot tables hold every tile of the photograph's finest level.
    platform::base::set_screen_size({ 8192, 8192 });
    krbbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("two viewer loaders / libcurl on two threads + TileDecoder",
        "BM_ViewerLoaders/iterations:3/manual_time", "BM_CurlAndDecoder/iterations:3/manual_time",
        "<= 1.11 (tile rate >= 0.9)");
    if (g_growth_mb > 0)
        std::printf("%-58s %6.1f MB  (budget %u MB; goal <= %u MB)\n",
            "resident growth, 10k tiles through the budget", g_growth_mb, kStreamBudgetMb,
            kStreamBudgetMb + 20);
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
