// Container benchmarks.
// - Commit: 10k new 4 KiB inner files created, written and committed into a new container
//   (created, closed and opened again for writing, as a writer finds it),
//   against writing the same bytes, file by file, to one plain file (fwrite) followed by one
//   fsync. Create and commit are durable: create syncs the empty container and its folder,
//   the commit syncs its journal's records, then its header, the journal's folder, the
//   container's commit mark, the container and the journal's zeroed header, so the
//   like-for-like peer syncs too. Goal: at
//   most 1.0.
//   Both sides depend on the state of the page cache, the file system and the disk, which
//   drift on a shared machine: run with --benchmark_repetitions=15
//   --benchmark_enable_random_interleaving=true.
// - Journal cost: a commit that rewrites 1,000 stored 4 KiB files in place (same size, new
//   bytes) into a container of those files, against the same bytes written in place into the
//   file with the table and the header, followed by one fsync; and the journal's own part of
//   that commit (the journal written for the same ranges and synced, with its folder, then
//   ended at its commit point), as a share of the whole commit. Printed, no goal.
// - Look-up (and close) of random names in containers of 10k, 100k and 1M entries with names
//   of 260 bytes, as the system creates them, cycling through 4096 names. Goal: 1M / 10k at
//   most 2.0. Also reported with 65536 names, which a 1M table's caches no longer hold.
// Ratios of medians are printed after the runs (bench_support.h): of wall and of processor
// time (the thread's, kernel time included, which a busy machine disturbs less) for the
// commit, of wall time for the journal cost, of processor time for the look-ups.

#include "bench/bench_support.h"
#include "container/vrk_journal.h"
#include "container/vrkvoka.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
            // Created, then opened for writing as a writer finds it: with the open's looks for
            // a journal.
            if (!box.create(path.c_str(), 260, 0, 0, nullptr)) {
                state.SkipWithError("create failed");
                break;
            }
            box.close();
            if (!box.open(path.c_str(), false, nullptr)) {
                state.SkipWithError("open failed");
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

// The same bytes written file by file to one plain file, then synced.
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
        if (std::fflush(plain) != 0 || ::fsync(::fileno(plain)) != 0) {
            state.SkipWithError("sync failed");
            break;
        }
        std::fclose(plain);
        cpu += krbbench::thread_seconds() - cpu_start;
        state.SetIterationTime(seconds_since(start));
    }
    state.counters[krbbench::kProcessorSeconds] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::size_t(files) * kFileBytes));
}

constexpr int kRewrittenFiles = 1000;

// A container of kRewrittenFiles stored 4 KiB files, made once; its bytes.
std::vector<char> const& rewrite_container()
{
    static std::vector<char> const s_bytes = [] {
        std::string const path = (scratch_folder() / "rewrite_seed.vrk").string();
        std::filesystem::remove(path);
        {
            VRKVOKA box;
            if (!box.create(path.c_str(), 260, 0, 0, nullptr)) std::abort();
            for (int i = 0; i < kRewrittenFiles; ++i) {
                VRK_FILE* file = box.create_inner_file(tile_name(i).c_str());
                if (!file || !file->write(file_data().data(), 0, std::uint32_t(kFileBytes))) std::abort();
            }
            if (!box.commit()) std::abort();
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::filesystem::remove(path);
        return bytes;
    }();
    return s_bytes;
}

std::uint32_t get_u32(char const* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(std::uint8_t(in[i])) << (8 * i);
    return value;
}

// The data offsets of the container's entries, the table's bytes and the header's bytes.
struct Layout {
    std::vector<std::uint32_t> offsets;
    std::uint64_t table_offset { 0 };
    std::uint64_t table_bytes { 0 };
};

Layout layout_of(std::vector<char> const& bytes)
{
    Layout layout;
    std::uint32_t const width = std::uint32_t(std::uint8_t(bytes[18]) | std::uint8_t(bytes[19]) << 8) + 28;
    std::uint32_t const count = get_u32(&bytes[20]);
    layout.table_offset = get_u32(&bytes[24]);
    layout.table_bytes = std::uint64_t(width) * count;
    for (std::uint32_t i = 0; i < count; ++i)
        layout.offsets.push_back(get_u32(&bytes[layout.table_offset + std::uint64_t(width) * i + 12]));
    return layout;
}

// A fresh copy of the rewrite container at `path`, synced, so that no iteration inherits
// another's dirty pages.
void put_rewrite_container(std::string const& path)
{
    auto const& bytes = rewrite_container();
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
}

// New bytes for the rewrites: the stored data with every byte changed.
std::vector<std::byte> const& rewritten_data()
{
    static std::vector<std::byte> const s_data = [] {
        std::vector<std::byte> data = file_data();
        for (std::byte& b : data)
            b = ~b;
        return data;
    }();
    return s_data;
}

// The stored files looked up, rewritten with as many new bytes and committed.
void BM_CommitRewrites(benchmark::State& state)
{
    std::string const path = (scratch_folder() / "rewrite.vrk").string();
    std::vector<std::string> names;
    for (int i = 0; i < kRewrittenFiles; ++i)
        names.push_back(tile_name(i));
    auto const& data = rewritten_data();
    for (auto _ : state) {
        state.PauseTiming();
        put_rewrite_container(path);
        state.ResumeTiming();
        auto const start = std::chrono::steady_clock::now();
        {
            VRKVOKA box;
            if (!box.open(path.c_str(), false, nullptr)) {
                state.SkipWithError("open failed");
                break;
            }
            for (auto const& name : names) {
                VRK_FILE* file = box.lookup_inner_file(name.c_str());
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
        state.SetIterationTime(seconds_since(start));
    }
    std::filesystem::remove(path);
}

// The same bytes written in place into the file, with the table and the header, then synced.
void BM_PlainRewrites(benchmark::State& state)
{
    std::string const path = (scratch_folder() / "rewrite_plain.vrk").string();
    auto const& bytes = rewrite_container();
    Layout const layout = layout_of(bytes);
    auto const& data = rewritten_data();
    for (auto _ : state) {
        state.PauseTiming();
        put_rewrite_container(path);
        state.ResumeTiming();
        auto const start = std::chrono::steady_clock::now();
        int const fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        bool ok = fd >= 0;
        for (std::uint32_t offset : layout.offsets)
            ok = ok && ::pwrite(fd, data.data(), data.size(), off_t(offset)) == ssize_t(data.size());
        ok = ok
            && ::pwrite(
                   fd, bytes.data() + layout.table_offset, layout.table_bytes, off_t(layout.table_offset))
                == ssize_t(layout.table_bytes)
            && ::pwrite(fd, bytes.data(), 36, 0) == 36 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
        state.SetIterationTime(seconds_since(start));
    }
    std::filesystem::remove(path);
}

// The journal's part of the rewrite commit: the original bytes of the header, the table and
// the 1,000 blocks kept and synced with the folder, then the journal ended at its commit point.
void BM_JournalOfRewrites(benchmark::State& state)
{
    std::string const path = (scratch_folder() / "rewrite_journal.vrk").string();
    Layout const layout = layout_of(rewrite_container());
    std::vector<vrk_journal::Range> ranges { { 0, 36 }, { layout.table_offset, layout.table_bytes } };
    for (std::uint32_t offset : layout.offsets)
        ranges.push_back({ offset, kFileBytes });
    std::uint64_t const size = rewrite_container().size();
    for (auto _ : state) {
        state.PauseTiming();
        put_rewrite_container(path);
        state.ResumeTiming();
        auto const start = std::chrono::steady_clock::now();
        VRK_HANDLE container;
        if (!container.open(path, platform::base::Access::ReadWrite, platform::base::Share::Read,
                platform::base::Creation::OpenExisting)
            || !container.try_lock()) {
            state.SkipWithError("open failed");
            break;
        }
        vrk_journal::Journal journal(vrk_journal::path_for(path));
        if (!journal.write(container, size, ranges, 0, 0) || !journal.finish()) {
            state.SkipWithError("journal failed");
            break;
        }
        state.SetIterationTime(seconds_since(start));
    }
    std::filesystem::remove(path);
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

    for (auto* rewrites : { benchmark::RegisterBenchmark("BM_CommitRewrites", BM_CommitRewrites),
             benchmark::RegisterBenchmark("BM_PlainRewrites", BM_PlainRewrites),
             benchmark::RegisterBenchmark("BM_JournalOfRewrites", BM_JournalOfRewrites) })
        rewrites->UseManualTime()->Unit(benchmark::kMillisecond);

    krbbench::MedianReporter reporter(krbbench::MedianReporter::Clock::Processor);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (auto clock : { krbbench::MedianReporter::Clock::Wall, krbbench::MedianReporter::Clock::Processor })
        reporter.print_ratio("commit of new 4 KiB files / plain writes + one fsync",
            "BM_CommitNewFiles/manual_time", "BM_PlainWrites/manual_time", "<= 1.0", clock);
    reporter.print_ratio("commit rewriting 1,000 files / plain writes + one fsync",
        "BM_CommitRewrites/manual_time", "BM_PlainRewrites/manual_time", nullptr,
        krbbench::MedianReporter::Clock::Wall);
    reporter.print_ratio("journal of it / the whole commit rewriting 1,000 files",
        "BM_JournalOfRewrites/manual_time", "BM_CommitRewrites/manual_time", nullptr,
        krbbench::MedianReporter::Clock::Wall);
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
