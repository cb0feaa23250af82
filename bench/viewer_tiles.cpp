// Tile loading of the viewer. Two loaders of a request pool fetch and decode every tile of the
// finest level of a photograph's pyramid from a loopback HTTP server (256 x 256 "TJS1" tiles),
// against two threads that fetch the same files with libcurl and decode them with the same
// TileDecoder. Both sides keep every tile, decoded in the screen's form, in a buffer of its own
// that already served the previous iteration (the viewer's slots take the buffers the previous
// image gave back). The ratio of the medians of wall time is printed (ours / reference: the
// tile rate's goal of 0.9 or more is a time ratio of 1.11 or less), and for comparison the ratio
// to a reference that decodes every tile into one buffer and keeps none. Page faults, context
// switches, kernel and user time of the process are counted per iteration. A second benchmark
// streams 10,000 distinct tiles through a 40 MB tile budget and prints the growth of resident
// memory.
// Both sides run on the first core the program was given, the server on the others
// (bench_cores.h). Run from a Release tree, e.g.
// `taskset -c 5,6 bench_viewer_tiles --benchmark_repetitions=9`.
#include "bench/bench_cores.h"
#include "bench/bench_support.h"
#include "foundation/codecs/tile_decoder.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/system/system_info.h"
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
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The process's page faults, context switches, kernel and user time over the timed part of
// each iteration, reported per iteration (the server's included: it serves both sides alike).
class ProcessCost {
public:
    void start() { m_start = now(); }
    void stop()
    {
        rusage const end = now();
        m_faults += double(end.ru_minflt - m_start.ru_minflt) + double(end.ru_majflt - m_start.ru_majflt);
        m_switches += double(end.ru_nvcsw - m_start.ru_nvcsw) + double(end.ru_nivcsw - m_start.ru_nivcsw);
        m_kernel_ms += milliseconds(end.ru_stime) - milliseconds(m_start.ru_stime);
        m_user_ms += milliseconds(end.ru_utime) - milliseconds(m_start.ru_utime);
    }
    void report(benchmark::State& state) const
    {
        auto const per = benchmark::Counter::kAvgIterations;
        state.counters["page_faults"] = benchmark::Counter(m_faults, per);
        state.counters["switches"] = benchmark::Counter(m_switches, per);
        state.counters["kernel_ms"] = benchmark::Counter(m_kernel_ms, per);
        state.counters["user_ms"] = benchmark::Counter(m_user_ms, per);
    }

private:
    static rusage now()
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return usage;
    }
    static double milliseconds(timeval const& time)
    {
        return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3;
    }
    rusage m_start {};
    double m_faults { 0 };
    double m_switches { 0 };
    double m_kernel_ms { 0 };
    double m_user_ms { 0 };
};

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
    // While the last tiles are in flight it looks ten times as often, so that the end is seen
    // within a tenth of a millisecond (the reference's threads are joined).
    template<typename Sample>
    bool wait_done(std::size_t count, Sample sample)
    {
        std::vector<TileKey> done;
        auto const limit = Clock::now() + std::chrono::minutes(5);
        for (;;) {
            pool.TakeDone(done);
            sample();
            if (done.size() >= count) return true;
            if (Clock::now() > limit) return false;
            bool const last = count - done.size() <= 2;
            std::this_thread::sleep_for(
                last ? std::chrono::microseconds(100) : std::chrono::microseconds(1000));
        }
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
    ProcessCost cost;
    for (auto _ : state) {
        Viewer viewer(f, 1024, 2);
        cost.start();
        auto const start = Clock::now();
        for (std::uint32_t y = 0; y < grid.rows; ++y)
            for (std::uint32_t x = 0; x < grid.columns; ++x)
                viewer.pool.Request(
                    &viewer.image, level, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
        if (!viewer.wait_done(tiles, [] {})) state.SkipWithError("tiles missing");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        cost.stop();
        for (std::uint32_t y = 0; y < grid.rows; ++y)
            for (std::uint32_t x = 0; x < grid.columns; ++x)
                if (!viewer.image.HasTile(
                        level, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)))
                    state.SkipWithError("tile not loaded");
    }
    cost.report(state);
    state.SetItemsProcessed(static_cast<std::int64_t>(tiles * state.iterations()));
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out)
{
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
    bytes->insert(bytes->end(), data, data + size * count);
    return size * count;
}

// Two threads fetch every tile of the finest level with libcurl and decode it with a
// TileDecoder; `output(i, thread, decoder, in)` decodes tile i where the variant keeps it.
template<typename Output>
void curl_and_decoder(benchmark::State& state, Fixture& f, Output output)
{
    std::uint32_t const level = f.pyramid.finest();
    auto const& grid = f.pyramid.levels[level];
    std::size_t const tiles = std::size_t { grid.columns } * grid.rows;
    std::vector<std::string> urls;
    for (std::uint32_t y = 0; y < grid.rows; ++y)
        for (std::uint32_t x = 0; x < grid.columns; ++x)
            urls.push_back(f.server->tile_address(f.pyramid, level, x, y));
    std::uint32_t const side = f.pyramid.tile_size;
    std::uint32_t const stride = f.pyramid.tile_row_bytes();
    ProcessCost cost;
    for (auto _ : state) {
        std::atomic<std::size_t> next { 0 };
        std::atomic<std::size_t> decoded { 0 };
        cost.start();
        auto const start = Clock::now();
        auto worker = [&](int thread) {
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
            for (std::size_t i; (i = next.fetch_add(1)) < urls.size();) {
                body.clear();
                curl_easy_setopt(easy, CURLOPT_URL, urls[i].c_str());
                if (curl_easy_perform(easy) != CURLE_OK) continue;
                MemoryInputStream in(body.data(), body.data() + body.size());
                if (output(i, thread, decoder, in)) decoded.fetch_add(1);
            }
            curl_easy_cleanup(easy);
        };
        std::thread a(worker, 0);
        std::thread b(worker, 1);
        a.join();
        b.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        cost.stop();
        if (decoded.load() != tiles) state.SkipWithError("tiles missing");
    }
    cost.report(state);
    state.SetItemsProcessed(static_cast<std::int64_t>(tiles * state.iterations()));
}

// The reference: like the viewer, every tile is decoded into its own buffer in the screen's
// form and kept, and the buffers are reused from one iteration to the next (as the viewer's
// tile memories take the buffers that the previous image gave back).
void BM_CurlAndDecoder(benchmark::State& state)
{
    Fixture& f = photo();
    auto const& grid = f.pyramid.levels[f.pyramid.finest()];
    std::size_t const tiles = std::size_t { grid.columns } * grid.rows;
    std::uint32_t const side = f.pyramid.tile_size;
    int const bpp = get_screen_bpp();
    auto const row_bytes = static_cast<std::uint32_t>(CTileMemory::RowBytes(side, bpp));
    std::vector<std::vector<std::uint8_t>> kept(
        tiles, std::vector<std::uint8_t>(std::size_t { row_bytes } * side));
    curl_and_decoder(state, f, [&](std::size_t i, int, TileDecoder& decoder, MemoryInputStream& in) {
        return decoder.decode_rows(&in, kept[i].data(), row_bytes, bpp / 8, nullptr);
    });
}

// For comparison only: every tile decoded into one 24-bit buffer per thread, which stays in
// the processor's cache and keeps no tile.
void BM_CurlAndDecoderOneBuffer(benchmark::State& state)
{
    Fixture& f = photo();
    std::uint32_t const side = f.pyramid.tile_size;
    std::uint32_t const stride = f.pyramid.tile_row_bytes();
    std::vector<std::uint8_t> buffers[2] = { std::vector<std::uint8_t>(std::size_t { stride } * side),
        std::vector<std::uint8_t>(std::size_t { stride } * side) };
    curl_and_decoder(state, f, [&](std::size_t, int thread, TileDecoder& decoder, MemoryInputStream& in) {
        return decoder.decode(&in, buffers[thread].data());
    });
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
BENCHMARK(BM_CurlAndDecoderOneBuffer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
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
    // For comparison only: against a reference that keeps no tile.
    reporter.print_ratio("two viewer loaders / the same, decoding into one buffer",
        "BM_ViewerLoaders/iterations:3/manual_time", "BM_CurlAndDecoderOneBuffer/iterations:3/manual_time");
    if (g_growth_mb > 0)
        std::printf("%-58s %6.1f MB  (budget %u MB; goal <= %u MB)\n",
            "resident growth, 10k tiles through the budget", g_growth_mb, kStreamBudgetMb,
            kStreamBudgetMb + 20);
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
