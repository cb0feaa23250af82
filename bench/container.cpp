// Container benchmarks.
// - Commit: 10k new 4 KiB inner files created, written and committed into a new container,
//   against writing the same bytes, file by file, to one plain file (fwrite). Both write into
//   the page cache; neither syncs. Goal: at most 1.3. Both sides depend on the state of the
//   page cache and the file system, which drifts on a shared machine: run with
//   --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true.
// - Look-up (and close) of random names in containers of 10k, 100k and 1M entries with names
//   of 260 bytes, as the system creates them, cycling through 4096 names. Goal: 1M / 10k at
//   most 2.0. Also reported with 65536 names, which a 1M table's caches no longer hold.
// Ratios of medians are printed after the runs (bench_support.h): of wall and of processor
// time (the thread's, kernel time included, which a busy machine disturbs less) for the
// commit, of processor time for the look-ups.

#include "bench/bench_support.h"
#include "container/vrkvoka.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path scratch_folder()
{
    static std::filesystem::path const s_folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_container_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return s_folder;
}

// Tile-path-like names, all distinct: level, then the index's bytes in hexadecimal.
std::string tile_name(int i)
{
    char name[64];
    std::snprintf(name, sizeof name, "%d/%02x/%02x/%02x.jpg", i % 8, (i >> 19) & 0xFF, (i >> 11) & 0xFF,
        (i >> 3) & 0xFF);
    return name;
}

void put_u32(char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
}

// Writes a container of `count` entries (N = 260, each with a 4-byte block) directly in the
// file format: building it through a transaction of a million files would take minutes.
void write_container(std::string const& path, int count)
{
    constexpr std::uint32_t kWidth = 260 + 28;
    std::vector<std::string> names;
    names.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        names.push_back(tile_name(i));
    std::sort(names.begin(), names.end());
    std::uint32_t const table_end = 128 + kWidth * std::uint32_t(count);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    char header[128] {};
    std::memcpy(header, "VRK 1.0", 7);
    header[18] = char(260 & 0xFF);
    header[19] = char(260 >> 8);
    put_u32(header + 20, std::uint32_t(count));
    put_u32(header + 24, 128);
    put_u32(header + 28, table_end);
    put_u32(header + 32, 1);
    out.write(header, sizeof header);
    std::vector<char> entry(kWidth);
    for (int i = 0; i < count; ++i) {
        std::fill(entry.begin(), entry.end(), 0);
        put_u32(&entry[8], 128);
        put_u32(&entry[12], table_end + 4 * std::uint32_t(i));
        put_u32(&entry[16], 4);
        put_u32(&entry[20], 4);
        std::memcpy(&entry[28], names[std::size_t(i)].data(), names[std::size_t(i)].size());
        out.write(entry.data(), std::streamsize(entry.size()));
    }
    std::vector<char> data(4 * std::size_t(count), 'x');
    out.write(data.data(), std::streamsize(data.size()));
    if (!out) std::abort();
}

// A container of `count` entries, opened for reading once for all runs.
VRKVOKA& lookup_container(int count)
{
    static std::map<int, std::unique_ptr<VRKVOKA>> s_boxes;
    auto& box = s_boxes[count];
    if (!box) {
        std::string const path = (scratch_folder() / ("lookup" + std::to_string(count) + ".vrk")).string();
        write_container(path, count);
        box = std::make_unique<VRKVOKA>();
        if (!box->open(path.c_str(), true, nullptr) || box->get_max_file() != count) std::abort();
        // The table is in memory; the file is not needed by look-ups that only find.
        std::filesystem::remove(path);
    }
    return *box;
}

// Look-ups of names drawn at random from the table, cycling through `distinct` of them:
// 4096 (the goal's figure) or 65536, with which a large table's entries and search paths no
// longer stay in the processor's caches between look-ups of the same name.
void BM_Lookup(benchmark::State& state)
{
    int const count = int(state.range(0));
    int const distinct = int(state.range(1));
    VRKVOKA& box = lookup_container(count);
    std::vector<std::string> names;
    std::mt19937 random(42);
    for (int i = 0; i < distinct; ++i)
        names.push_back(tile_name(int(random() % unsigned(count))));
    std::size_t next = 0;
    for (auto _ : state) {
        VRK_FILE* file = box.lookup_inner_file(names[next++ % names.size()].c_str());
        if (!file) {
            state.SkipWithError("entry not found");
            break;
        }
        file->close();
    }
    state.SetItemsProcessed(state.iterations());
}

int const kLookupSizes[] = { 10'000, 100'000, 1'000'000 };
int const kQuickLookupSizes[] = { 10'000, 20'000 };

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int commit_files()
{
    return krbbench::quick() ? 500 : 10'000;
}
constexpr std::size_t kFileBytes = 4096;

std::vector<std::byte> const& file_data()
{
    static std::vector<std::byte> const s_data = [] {
        std::vector<std::byte> data(kFileBytes);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = std::byte(i * 31);
        return data;
    }();
    return s_data;
}

// Inner files created, written and committed into a new container, which is then closed.
void BM_CommitNewFiles(benchmark::State& state)
{
    std::string const path = (scratch_folder() / "commit.vrk").string();
    auto const& data = file_data();
    int const files = commit_files();
    // The names are the caller's; making them is not the container's time.
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i)
        names.push_back(tile_name(i));
    double cpu = 0;
    for (auto _ : state) {
        std::filesystem::remove(path);
        auto const start = std::chrono::steady_clock::now();
        double const cpu_start = krbbench::thread_seconds();
        {
            VRKVOKA box;
            if (!box.create(path.c_str(), 260, 0, 0, nullptr)) {
                state.SkipWithError("create failed");
                break;
            }
            for (int i = 0; i < files; ++i) {
                VRK_FILE* file = box.create_inner_file(names[std::size_t(i)].c_str());
                if (!file || !file->write(data.data(), 0, std::uint32_t(data.size()))) {
                    state.SkipWithError("write failed");
                    break;
                }
            }
            if (!box.commit()) {
                state.SkipWithError("commit failed");
                break;
            }
        }
        cpu += krbbench::thread_seconds() - cpu_start;
        state.SetIterationTime(seconds_since(start));
    }
    state.counters[krbbench::kProcessorSeconds] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::size_t(files) * kFileBytes));
}

// The same bytes written file by file to one plain file.
void BM_PlainWrites(benchmark::State& state)
{
    std::string const path = (scratch_folder() / "plain.bin").string();
    auto const& data = file_data();
    int const files = commit_files();
    double cpu = 0;
    for (auto _ : state) {
        std::filesystem::remove(path);
        auto const start = std::chrono::steady_clock::now();
        double const cpu_start = krbbench::thread_seconds();
        std::FILE* plain = std::fopen(path.c_str(), "wb");
        if (!plain) {
            state.SkipWithError("open failed");
            break;
        }
        for (int i = 0; i < files; ++i)
            std::fwrite(data.data(), 1, data.size(), plain);
        std::fclose(plain);
        cpu += krbbench::thread_seconds() - cpu_start;
        state.SetIterationTime(seconds_since(start));
    }
    state.counters[krbbench::kProcessorSeconds] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::size_t(files) * kFileBytes));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto* lookup = benchmark::RegisterBenchmark("BM_Lookup", BM_Lookup)->ArgNames({ "entries", "names" });
    for (int size : krbbench::quick()
            ? std::vector<int>(std::begin(kQuickLookupSizes), std::end(kQuickLookupSizes))
            : std::vector<int>(std::begin(kLookupSizes), std::end(kLookupSizes)))
        lookup->Args({ size, 4096 });
    if (!krbbench::quick()) {
        lookup->Args({ 10'000, 65536 });
        lookup->Args({ 1'000'000, 65536 });
    }
    benchmark::RegisterBenchmark("BM_CommitNewFiles", BM_CommitNewFiles)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PlainWrites", BM_PlainWrites)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

    krbbench::MedianReporter reporter(krbbench::MedianReporter::Clock::Processor);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (auto clock : { krbbench::MedianReporter::Clock::Wall, krbbench::MedianReporter::Clock::Processor })
        reporter.print_ratio("commit of new 4 KiB files / plain writes of the same bytes",
            "BM_CommitNewFiles/manual_time", "BM_PlainWrites/manual_time", "<= 1.3", clock);
    if (krbbench::quick()) {
        reporter.print_ratio("look-up at 20k entries / at 10k", "BM_Lookup/entries:20000/names:4096",
            "BM_Lookup/entries:10000/names:4096");
    } else {
        reporter.print_ratio("look-up at 1M entries / at 10k", "BM_Lookup/entries:1000000/names:4096",
            "BM_Lookup/entries:10000/names:4096", "<= 2.0");
        reporter.print_ratio("look-up at 100k entries / at 10k", "BM_Lookup/entries:100000/names:4096",
            "BM_Lookup/entries:10000/names:4096");
        reporter.print_ratio("look-up at 1M entries / at 10k, 65536 names",
            "BM_Lookup/entries:1000000/names:65536", "BM_Lookup/entries:10000/names:65536");
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_folder(), ignored);
    return 0;
}
