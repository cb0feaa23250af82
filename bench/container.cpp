// Container benchmarks: look-up in a container of 100k entries, and the commit of 10k new
// 4 KiB inner files against writing the same bytes to one plain file.

#include "container/vrkvoka.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

std::string tile_name(int i)
{
    char name[64];
    std::snprintf(
        name, sizeof name, "%d/%02X/%02X/%02X.jpg", i % 7, (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
    return name;
}

constexpr int kLookupEntries = 100'000;

// A container of 100k small inner files, opened for reading once for all runs.
VRKVOKA& lookup_container()
{
    static VRKVOKA* s_box = [] {
        std::string const path = (scratch_folder() / "lookup.vrk").string();
        {
            VRKVOKA box;
            if (!box.create(path.c_str(), 260, 0, 0, nullptr)) std::abort();
            for (int i = 0; i < kLookupEntries; ++i) {
                VRK_FILE* file = box.create_inner_file(tile_name(i).c_str());
                if (!file || !file->write(&i, 0, sizeof i)) std::abort();
            }
            if (!box.commit()) std::abort();
        }
        auto* box = new VRKVOKA;
        if (!box->open(path.c_str(), true, nullptr)) std::abort();
        return box;
    }();
    return *s_box;
}

void BM_LookupIn100kEntries(benchmark::State& state)
{
    VRKVOKA& box = lookup_container();
    std::vector<std::string> names;
    std::mt19937 random(42);
    for (int i = 0; i < 4096; ++i)
        names.push_back(tile_name(int(random() % kLookupEntries)));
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
BENCHMARK(BM_LookupIn100kEntries);

constexpr int kCommitFiles = 10'000;
constexpr std::size_t kFileBytes = 4096;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times the container commit (inner files created, written and committed) as the benchmark's
// time, and reports the plain-file write of the same bytes and the ratio of the two.
void BM_CommitVersusPlainFile(benchmark::State& state)
{
    std::vector<std::byte> data(kFileBytes);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::byte(i * 31);
    std::string const container_path = (scratch_folder() / "commit.vrk").string();
    std::string const plain_path = (scratch_folder() / "plain.bin").string();
    double commit_total = 0;
    double plain_total = 0;
    for (auto _ : state) {
        std::filesystem::remove(container_path);
        std::filesystem::remove(plain_path);

        auto start = std::chrono::steady_clock::now();
        {
            VRKVOKA box;
            if (!box.create(container_path.c_str(), 260, 0, 0, nullptr)) {
                state.SkipWithError("create failed");
                break;
            }
            for (int i = 0; i < kCommitFiles; ++i) {
                VRK_FILE* file = box.create_inner_file(tile_name(i).c_str());
                file->write(data.data(), 0, std::uint32_t(data.size()));
            }
            if (!box.commit()) {
                state.SkipWithError("commit failed");
                break;
            }
        }
        double const commit_seconds = seconds_since(start);

        start = std::chrono::steady_clock::now();
        {
            std::FILE* plain = std::fopen(plain_path.c_str(), "wb");
            for (int i = 0; i < kCommitFiles; ++i)
                std::fwrite(data.data(), 1, data.size(), plain);
            std::fclose(plain);
        }
        double const plain_seconds = seconds_since(start);

        state.SetIterationTime(commit_seconds);
        commit_total += commit_seconds;
        plain_total += plain_seconds;
    }
    if (plain_total > 0) {
        state.counters["commit_ms"] = 1000 * commit_total / double(state.iterations());
        state.counters["plain_ms"] = 1000 * plain_total / double(state.iterations());
        state.counters["commit_to_plain"] = commit_total / plain_total;
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kCommitFiles * kFileBytes));
}
BENCHMARK(BM_CommitVersusPlainFile)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_folder(), ignored);
    return 0;
}
