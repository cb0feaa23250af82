// request_mesh of the image download job: n distinct requests to a running copy whose header
// the server holds, so that every request is queued. The time per request stays flat as n
// grows from 10,000 to 40,000 (the report's complexity: O(N) in total); a look-up that scans
// the queue makes it grow with n (O(N^2)). Processor time.
#include "bench/bench_support.h"
#include "loader/krbkalod.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// A job copying a small pyramid from a loopback server that holds its header.
struct Fixture {
    krbtest::TempDir source;
    krbtest::TempDir out;
    krbtest::BuiltPyramid pyramid;
    std::unique_ptr<krbtest::PyramidServer> server;
    krbkalod::ImageDownloader* job { nullptr };

    Fixture()
    {
        krbtest::PyramidOptions options;
        options.tile_size = 8;
        pyramid = krbtest::build_pyramid(krbtest::gradient_picture(40, 30), source.path(), options);
        server = std::make_unique<krbtest::PyramidServer>(pyramid);
        server->stall(pyramid.served_path(pyramid.header_name()), std::chrono::hours(1));
        krbkalod::Result made = krbkalod::kError;
        job = static_cast<krbkalod::ImageDownloader*>(
            krbkalod::change_tardily(reinterpret_cast<char const*>(1), &made));
        if (made != krbkalod::kOk
            || job->start(server->loader_location(pyramid).c_str(), out.path().string().c_str(), "copy", "",
                   -1, 0, 0)
                != krbkalod::kOk)
            job = nullptr;
    }
    ~Fixture()
    {
        if (!job) return;
        job->stop();
        job->release();
    }
};

Fixture& fixture()
{
    static Fixture s_fixture;
    return s_fixture;
}

void BM_RequestMesh(benchmark::State& state)
{
    auto* const job = fixture().job;
    if (!job) {
        state.SkipWithError("the copy did not start");
        return;
    }
    auto const n = std::uint32_t(state.range(0));
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < n; ++i) {
            if (job->request_mesh(0, i % 256, i / 256) != krbkalod::kOk) {
                state.SkipWithError("a request was refused");
                return;
            }
        }
        state.PauseTiming();
        job->clear_requests();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RequestMesh)
    ->RangeMultiplier(2)
    ->Range(10'000, 40'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    krbbench::MedianReporter reporter(krbbench::MedianReporter::Clock::Processor);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Four times the requests take four times as long when each look-up is constant-time (a
    // little more as the index outgrows the caches), and sixteen times when each scans the queue.
    reporter.print_ratio("request_mesh: 40,000 requests / 10,000 requests", "BM_RequestMesh/40000",
        "BM_RequestMesh/10000", "<= 8 (4 when linear, 16 when quadratic)");
    benchmark::Shutdown();
    return 0;
}
