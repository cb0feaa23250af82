// Copying a tiled image from a loopback HTTP server to a local folder: `krb copy` against
// curl fetching the same list of files (header, side file, every tile) into a folder in one
// invocation, so that one connection is reused. Both run as child processes on the same
// pyramid of a photograph (256-pixel JPEG tiles). Wall time; the program ends with the ratio
// of the medians, krb's time over curl's (goal <= 1.0: as fast as curl).
// Both children run on the first core the program was given, the server on the others
// (bench_cores.h). Run with e.g. `taskset -c 5,6 bench_loader_copy --benchmark_repetitions=15
// --benchmark_enable_random_interleaving=true`: a busy machine then disturbs both sides alike.
#include "bench/bench_cores.h"
#include "bench/bench_process.h"
#include "bench/bench_support.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kPhotograph[] = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";

// The pyramid, served from a folder with Nagle's algorithm off (as a web server would).
struct Fixture {
    krbtest::TempDir dir;
    krbtest::BuiltPyramid pyramid;
    httplib::Server server;
    std::thread thread;
    int port { 0 };
    std::vector<std::string> files; // served paths curl fetches

    Fixture()
    {
        krbtest::PyramidOptions options;
        options.tile_size = 256;
        options.codec = kCodecRealJpeg;
        options.verify = false;
        krbtest::JpegLoad load;
        if (krbbench::quick()) load.scale_denominator = 8;
        pyramid = krbtest::build_pyramid(
            krbtest::load_jpeg_picture(kPhotograph, load), dir.path() / "src", options);
        std::ofstream(pyramid.folder / "pic.IMF") << "frame";
        server.set_tcp_nodelay(true);
        server.set_mount_point("/", (dir.path() / "src").string());
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] {
            krbbench::move_to_server_cores(); // its worker threads inherit them
            server.listen_after_bind();
        });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        files.push_back("pic/pic.IMH");
        files.push_back("pic/pic.IMF");
        for (std::uint32_t level = 0; level < pyramid.level_count(); ++level)
            for (std::uint32_t y = 0; y < pyramid.levels[level].rows; ++y)
                for (std::uint32_t x = 0; x < pyramid.levels[level].columns; ++x)
                    files.push_back("pic/" + pyramid.tile_path(level, x, y));
    }
    ~Fixture()
    {
        server.stop();
        thread.join();
    }
    std::string url(std::string const& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + path;
    }
};

Fixture& fixture()
{
    static auto* s_fixture = new Fixture();
    return *s_fixture;
}

void BM_CurlFileList(benchmark::State& state)
{
    Fixture& f = fixture();
    fs::path const out = f.dir.path() / "curl";
    fs::path const config = f.dir.path() / "curl.conf";
    {
        std::ofstream list(config);
        for (auto const& file : f.files)
            list << "url = \"" << f.url(file) << "\"\noutput = \"" << (out / file).string() << "\"\n";
    }
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        if (krbbench::run_process({ "curl", "-sS", "--fail", "--create-dirs", "-K", config.string() }) != 0)
            state.SkipWithError("curl failed");
    }
    state.counters["files"] = static_cast<double>(f.files.size());
    state.counters["MB"] = static_cast<double>(f.pyramid.total_tile_bytes) / 1e6;
}

void BM_KrbCopy(benchmark::State& state)
{
    Fixture& f = fixture();
    fs::path const out = f.dir.path() / "krb";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        if (krbbench::run_process({ KRB_TOOL_PATH, "copy", f.url("pic"), (out / "pic").string() }) != 0)
            state.SkipWithError("krb failed");
    }
    state.counters["files"] = static_cast<double>(f.files.size());
}

BENCHMARK(BM_CurlFileList)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_KrbCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    krbbench::stay_on_measured_core(); // krb and curl run there, the server on the other cores
    krbbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("krb copy / curl, the same files from a loopback server",
        "BM_KrbCopy/iterations:1/real_time", "BM_CurlFileList/iterations:1/real_time", "<= 1.0");
    benchmark::Shutdown();
    return 0;
}
