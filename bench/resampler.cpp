// Resampler speed on a real photograph: the 5640 x 3172 JPEG of the backgrounds package reduced
// to 940 x 529 (about six times), bilinear and lanczos3, on one thread, by each implementation,
// against libvips doing the same reduction with the same kernel on the same pixels: `vips
// reduce` (the kernel step of `vips resize`, without its box pre-shrink) on one thread, from
// the photograph's pixels in libvips' own mapped format. The vips figures are whole process runs
// less the median run of the same command on a tiny picture (start-up, loading, saving); both
// are printed. Ours runs three ways: with one resampler reused for every call (its destination,
// tables and buffers kept), with a fresh resampler per call, which like vips makes everything,
// the copy of the source included, inside the timed call, and with a fresh resampler per call
// that borrows the source (reads the caller's pixels where they are, as vips reads its mapped
// input, converting rows as it needs them). Ratios of medians are printed after the runs (below
// 1: ours is faster).

#include "viewer/render/resampler.h"

#include "bench/photo.h"
#include "foundation/strings/cn_options.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// About six times smaller: 940 x 529 from the whole photograph.
int dst_width()
{
    return (bench::photo().width + 3) / 6;
}
int dst_height()
{
    return (bench::photo().height + 3) / 6;
}

// The photograph (and a tiny picture) as libvips' mapped ".v" files in a temporary folder.
class VipsFiles {
public:
    VipsFiles()
    {
        m_dir = std::filesystem::temp_directory_path() / ("krb_bench_resampler_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        write_ppm(m_dir / "photo.ppm", bench::photo().width, bench::photo().height, [](int x, int y, int ch) {
            return bench::photo().bgr[size_t(y) * size_t(bench::photo().row_bytes) + size_t(3 * x + 2 - ch)];
        });
        write_ppm(m_dir / "tiny.ppm", 60, 34, [](int x, int y, int ch) { return uint8_t(x * 4 + y + ch); });
        m_ok = run("vips copy " + path("photo.ppm") + " " + path("photo.v")) == 0
            && run("vips copy " + path("tiny.ppm") + " " + path("tiny.v")) == 0;
    }
    ~VipsFiles()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    bool ok() const { return m_ok; }
    std::string path(char const* name) const { return (m_dir / name).string(); }

    static int run(std::string const& command)
    {
        int const status = std::system((command + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    template<class F>
    static void write_ppm(std::filesystem::path const& file, int w, int h, F const& rgb)
    {
        std::ofstream out(file, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        std::vector<char> row(size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    row[size_t(3 * x + ch)] = char(rgb(x, y, ch));
            out.write(row.data(), std::streamsize(row.size()));
        }
    }

    std::filesystem::path m_dir;
    bool m_ok { false };
};

VipsFiles& vips_files()
{
    static VipsFiles files;
    return files;
}

CnOptions settings(char const* impl, char const* filter)
{
    return CnOptions((std::string("/resample_func=") + impl + " /sh_filter=" + filter).c_str());
}

// One resampler for every call: its destination, tables and buffers are made once and kept.
void BM_Ours(benchmark::State& state, char const* impl, char const* filter)
{
    bench::Photo const& p = bench::photo();
    CResampler r;
    r.ParseSettings(settings(impl, filter));
    if (!r.SetDestination(dst_width(), dst_height(), 24, true)) {
        state.SkipWithError("no destination");
        return;
    }
    for (auto _ : state) {
        r.SetSource(p.width, p.height, 24, p.row_bytes, p.bgr.data());
        r.Run();
        benchmark::DoNotOptimize(r.GetDestination().bits());
    }
}

// A fresh resampler for every call, as vips starts afresh: destination, tables, buffers and
// (unless `borrow`, which reads the source where it is) the copy of the source are all made
// inside the timed call.
void fresh_calls(benchmark::State& state, char const* impl, char const* filter, bool borrow)
{
    bench::Photo const& p = bench::photo();
    CnOptions const options = settings(impl, filter);
    for (auto _ : state) {
        CResampler r;
        r.ParseSettings(options);
        if (!r.SetDestination(dst_width(), dst_height(), 24, true)) {
            state.SkipWithError("no destination");
            return;
        }
        if (borrow)
            r.BorrowSource(p.width, p.height, 24, p.row_bytes, p.bgr.data());
        else
            r.SetSource(p.width, p.height, 24, p.row_bytes, p.bgr.data());
        r.Run();
        benchmark::DoNotOptimize(r.GetDestination().bits());
    }
}

void BM_OursFresh(benchmark::State& state, char const* impl, char const* filter)
{
    fresh_calls(state, impl, filter, false);
}

void BM_OursBorrowed(benchmark::State& state, char const* impl, char const* filter)
{
    fresh_calls(state, impl, filter, true);
}

// Times whole `vips reduce` runs on one thread (real time, as the work is in another process).
void BM_Vips(benchmark::State& state, char const* kernel, char const* input)
{
    VipsFiles& files = vips_files();
    if (!files.ok()) {
        state.SkipWithError("vips is missing or failed");
        return;
    }
    bool const tiny = std::string(input) == "tiny.v";
    std::string const command = "VIPS_CONCURRENCY=1 vips reduce " + files.path(input) + " "
        + files.path("out.v")
        + (tiny ? std::string(" 6 5.996219")
                : " " + std::to_string(double(bench::photo().width) / dst_width()) + " "
                    + std::to_string(double(bench::photo().height) / dst_height()))
        + " --kernel " + kernel;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        if (VipsFiles::run(command) != 0) {
            state.SkipWithError("vips reduce failed");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// Keeps each benchmark's median real time (or its only run) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (Run const& run : runs) {
            std::string const name = run.benchmark_name();
            std::string const base = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_ns[base] = run.GetAdjustedRealTime();
                m_from_median[base] = true;
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !m_from_median[base]) {
                m_ns[base] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double time(std::string const& name) const
    {
        auto const it = m_ns.find(name);
        return it == m_ns.end() ? -1 : it->second;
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
    bench::Photo const& p = bench::photo();
    std::printf(
        "photograph %d x %d reduced to %d x %d, one thread\n", p.width, p.height, dst_width(), dst_height());
    struct Pair {
        char const* ours;
        char const* vips;
    };
    Pair const filters[] = { { "bilinear", "linear" }, { "lanczos3", "lanczos3" } };
    char const* const impls[] = { "sse", "asm", "cpp" };
    for (auto const& f : filters) {
        for (char const* impl : impls) {
            benchmark::RegisterBenchmark(
                (std::string("Ours/") + f.ours + "/" + impl).c_str(), BM_Ours, impl, f.ours)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(
                (std::string("OursFresh/") + f.ours + "/" + impl).c_str(), BM_OursFresh, impl, f.ours)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(
                (std::string("OursBorrowed/") + f.ours + "/" + impl).c_str(), BM_OursBorrowed, impl, f.ours)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark(
            (std::string("VipsReduce/") + f.vips).c_str(), BM_Vips, f.vips, "photo.v")
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark(
            (std::string("VipsReduceTiny/") + f.vips).c_str(), BM_Vips, f.vips, "tiny.v")
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (auto const& f : filters) {
        double const vips = reporter.time(std::string("VipsReduce/") + f.vips + "/manual_time");
        double const tiny = reporter.time(std::string("VipsReduceTiny/") + f.vips + "/manual_time");
        if (vips <= 0 || tiny <= 0) continue;
        std::printf(
            "%s: vips reduce %.2f ms per run, %.2f ms less start-up and files\n", f.ours, vips, vips - tiny);
        for (char const* impl : impls) {
            struct Kind {
                char const* name;
                char const* which;
            };
            for (Kind const kind : { Kind { "Ours", "reused" }, Kind { "OursFresh", "fresh" },
                     Kind { "OursBorrowed", "borrowed" } }) {
                double const ours
                    = reporter.time(std::string(kind.name) + "/" + f.ours + "/" + impl + "/real_time");
                if (ours <= 0) continue;
                char const* const which = kind.which;
                if (vips - tiny > 0)
                    std::printf("  %s %s %s / vips reduce: %.3f (whole run), %.3f (less start-up)\n", f.ours,
                        impl, which, ours / vips, ours / (vips - tiny));
                else
                    std::printf(
                        "  %s %s %s / vips reduce: %.3f (whole run)\n", f.ours, impl, which, ours / vips);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
