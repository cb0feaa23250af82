#pragma once

// What the benchmark programs share: a console reporter that keeps the time per iteration of
// every run and prints ratios of their medians, real photographs as RGB pixels, and the quick
// mode of the test command's smoke run.
//
// The medians are of wall time or of processor time, as each program says.
// Run with --benchmark_repetitions=N (9 or more on a busy machine) and pinned to one core,
// e.g. `taskset -c 2 bench_x --benchmark_repetitions=9`; each repetition is one sample of the
// median. With KRB_BENCH_QUICK set the programs use their smallest inputs: a smoke run that
// only shows they still work.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace krbbench {

inline bool quick()
{
    static bool const s_quick = std::getenv("KRB_BENCH_QUICK") != nullptr;
    return s_quick;
}

// A photograph of the desktop-backgrounds package (mate-backgrounds) as RGB rows, decoded at
// 1/scale_denom of its size (a coarser pyramid level). Exits when the file is missing.
struct Photo {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> rgb;
};

inline Photo decode_photo(char const* path, unsigned scale_denom = 1)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> const file((std::istreambuf_iterator<char>(in)), {});
    if (file.empty()) {
        std::fprintf(stderr, "missing photograph %s (package mate-backgrounds)\n", path);
        std::exit(1);
    }
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = scale_denom;
    jpeg_start_decompress(&cinfo);
    Photo photo;
    photo.width = cinfo.output_width;
    photo.height = cinfo.output_height;
    photo.rgb.resize(std::size_t { photo.width } * photo.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = photo.rgb.data() + std::size_t { cinfo.output_scanline } * photo.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return photo;
}

// The counter in which a benchmark with manual time gives the processor time per iteration of
// the part it times (benchmark::Counter::kAvgIterations over the seconds summed).
inline constexpr char const* kProcessorSeconds = "cpu_seconds";

// The processor time of the calling thread, kernel time included (seconds).
inline double thread_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Which time the medians are taken of: wall time (benchmarks that wait for a disk or a
    // server), or the processor time of the measuring thread (kernel time included), which a
    // busy machine disturbs less.
    enum class Clock { Wall, Processor };
    explicit MedianReporter(Clock clock = Clock::Wall)
        : m_clock(clock)
    { }

    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs) {
            // With --benchmark_report_aggregates_only only the aggregates arrive: their median
            // is the same median.
            if (run.error_occurred || run.iterations <= 0) continue;
            for (Clock clock : { Clock::Wall, Clock::Processor }) {
                double time = (clock == Clock::Wall ? run.real_accumulated_time : run.cpu_accumulated_time)
                    / double(run.iterations);
                // Benchmarks that time a part of each iteration by hand give its processor
                // time per iteration as this counter.
                if (clock == Clock::Processor) {
                    if (auto const given = run.counters.find(kProcessorSeconds); given != run.counters.end())
                        time = given->second.value;
                }
                Samples& samples = m_samples[{ run.run_name.str(), clock }];
                if (run.run_type == Run::RT_Iteration) samples.times.push_back(time);
                if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                    samples.median = time;
                    samples.repetitions = std::size_t(run.repetitions);
                }
            }
        }
    }

    // The median time per iteration of the runs named `name` (seconds), 0 when none ran.
    double median(std::string const& name, Clock clock) const
    {
        auto const found = m_samples.find({ name, clock });
        if (found == m_samples.end()) return 0;
        if (found->second.median > 0) return found->second.median;
        std::vector<double> times = found->second.times;
        if (times.empty()) return 0;
        std::sort(times.begin(), times.end());
        std::size_t const n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

    std::size_t samples(std::string const& name) const
    {
        auto const found = m_samples.find({ name, Clock::Wall });
        if (found == m_samples.end()) return 0;
        return found->second.median > 0 ? found->second.repetitions : found->second.times.size();
    }

    // Prints "label: ratio (medians of n and m runs, clock; goal)" of the program's clock;
    // nothing when either did not run (filtered out).
    void print_ratio(char const* label, std::string const& ours, std::string const& reference,
        char const* goal = nullptr) const
    {
        print_ratio(label, ours, reference, goal, m_clock);
    }
    void print_ratio(char const* label, std::string const& ours, std::string const& reference,
        char const* goal, Clock clock) const
    {
        double const a = median(ours, clock);
        double const b = median(reference, clock);
        if (a <= 0 || b <= 0) return;
        std::printf("%-58s %6.3f  (medians of %zu and %zu runs, %s time%s%s)\n", label, a / b, samples(ours),
            samples(reference), clock == Clock::Wall ? "wall" : "processor", goal ? "; goal " : "",
            goal ? goal : "");
    }

private:
    struct Samples {
        std::vector<double> times;
        double median { 0 };
        std::size_t repetitions { 0 };
    };
    Clock m_clock;
    std::map<std::pair<std::string, Clock>, Samples> m_samples;
};

} // namespace krbbench
