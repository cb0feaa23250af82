#pragma once

// What the benchmark programs share: a console reporter that keeps the wall time per
// iteration of every run and prints ratios of their medians, and the quick mode of the test
// command's smoke run.
//
// Run with --benchmark_repetitions=N (9 or more on a busy machine) and pinned to one core,
// e.g. `taskset -c 2 bench_x --benchmark_repetitions=9`; each repetition is one sample of the
// median. With KRB_BENCH_QUICK set the programs use their smallest inputs: a smoke run that
// only shows they still work.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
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

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs) {
            // Manual time, where a benchmark sets it, is its real time. With
            // --benchmark_report_aggregates_only only the aggregates arrive: their median is
            // the same median.
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.run_name.str()].push_back(run.real_accumulated_time / double(run.iterations));
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.str()] = { run.real_accumulated_time / double(run.iterations),
                    std::size_t(run.repetitions) };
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
    std::map<std::string, std::vector<double>> m_seconds;
    std::map<std::string, std::pair<double, std::size_t>> m_medians;
};

} // namespace krbbench
