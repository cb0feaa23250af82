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

class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Which time the medians are taken of: wall time (benchmarks that wait for a disk, a
    // server or set their time by hand), or the processor time of the measuring thread, which
    // a busy machine disturbs less for work that only computes.
    enum class Clock { Wall, Processor };
    explicit MedianReporter(Clock clock = Clock::Wall)
        : m_clock(clock)
    { }

    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs) {
            // Manual time, where a benchmark sets it, is its real time. With
            // --benchmark_report_aggregates_only only the aggregates arrive: their median is
            // the same median.
            if (run.error_occurred) continue;
            double const time = m_clock == Clock::Wall ? run.real_accumulated_time : run.cpu_accumulated_time;
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.run_name.str()].push_back(time / double(run.iterations));
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.str()]
                    = { time / double(run.iterations), std::size_t(run.repetitions) };
        }
    }

    // The median wall time per iteration of the runs named `name` (seconds), 0 when none ran.
    double median(std::string const& name) const
    {
        if (auto const given = m_medians.find(name); given != m_medians.end()) return given->second.first;
        auto const found = m_seconds.find(name);
        if (found == m_seconds.end() || found->second.empty()) return 0;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        std::size_t const n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

    std::size_t samples(std::string const& name) const
    {
        if (auto const given = m_medians.find(name); given != m_medians.end()) return given->second.second;
        auto const found = m_seconds.find(name);
        return found == m_seconds.end() ? 0 : found->second.size();
    }

    // Prints "label: ratio (ours / reference, medians of n and m runs)"; nothing when either
    // did not run (filtered out).
    void print_ratio(char const* label, std::string const& ours, std::string const& reference,
        char const* goal = nullptr) const
    {
        double const a = median(ours);
        double const b = median(reference);
        if (a <= 0 || b <= 0) return;
        std::printf("%-58s %6.3f  (medians of %zu and %zu runs%s%s)\n", label, a / b, samples(ours),
            samples(reference), goal ? "; goal " : "", goal ? goal : "");
    }

private:
    Clock m_clock;
    std::map<std::string, std::vector<double>> m_seconds;
    std::map<std::string, std::pair<double, std::size_t>> m_medians;
};

} // namespace krbbench
