// The tile memory under a budget smaller than the view. The slots of one view of a 3000 x 2000
// window of 16 x 16 tiles (188 x 125 = 23,500 slots, about 24 MB at 32 bits) are allocated and
// marked as the view's, as a paint does, under a 10 MB budget (none of them may be evicted for
// another) against the same under a 40 MB budget that holds them all. Then the view moves down
// a row, and the new row takes the places of the top row under each budget (under the small
// budget the slots of the view are put back in order of use once, and the top row goes). The
// ratios of the medians of processor time are printed (small budget / large budget; for the
// view, goal about 1: an allocation that cannot evict costs little more than one that need not;
// for the scroll, the cost of one new view under the small budget, for comparison).
// Run from a Release tree, e.g. `taskset -c 5 bench_tile_budget --benchmark_repetitions=9`.
#include "bench/bench_support.h"
#include "platform/base/system_facts.h"
#include "viewer/image/tile_memory.h"
#include "viewer/image/tile_slot_table.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

constexpr std::uint32_t kTile = 16;
constexpr std::uint16_t kColumns = 188;
constexpr std::uint16_t kRows = 125;

// One view's slots allocated under `budget_mb`; with `scroll`, the view then moves down a row.
// Only the allocations are timed.
void view_under_budget(benchmark::State& state, std::uint32_t budget_mb, bool scroll)
{
    std::uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto memory = std::make_unique<CTileMemory>(32);
        memory->SetBudget(budget_mb);
        auto table = std::make_unique<CTileSlotTable>();
        if (!table->SetUp(nullptr, memory.get(), 10, kTile, kTile, 1024, 1024)) {
            state.SkipWithError("no table");
            return;
        }
        std::uint32_t const view = memory->NewView();
        if (scroll) {
            for (std::uint16_t y = 0; y < kRows; ++y)
                for (std::uint16_t x = 0; x < kColumns; ++x) {
                    TileSlot* slot = table->Lookup(x, y, SlotCreate::Yes);
                    slot->load_state = TileSlot::kLoaded;
                    slot->view_mark = view;
                }
        }
        std::uint64_t const before = memory->evict_steps();
        state.ResumeTiming();
        if (!scroll) {
            for (std::uint16_t y = 0; y < kRows; ++y)
                for (std::uint16_t x = 0; x < kColumns; ++x) {
                    TileSlot* slot = table->Lookup(x, y, SlotCreate::Yes);
                    slot->load_state = TileSlot::kLoaded;
                    slot->view_mark = view;
                }
        } else {
            std::uint32_t const next = memory->NewView();
            for (std::uint16_t y = 1; y < kRows; ++y)
                for (std::uint16_t x = 0; x < kColumns; ++x)
                    table->Peek(x, y)->view_mark = next;
            for (std::uint16_t x = 0; x < kColumns; ++x) {
                TileSlot* slot = table->Lookup(x, kRows, SlotCreate::Yes);
                slot->load_state = TileSlot::kLoaded;
                slot->view_mark = next;
            }
        }
        state.PauseTiming();
        steps += memory->evict_steps() - before;
        table.reset();
        memory.reset();
        state.ResumeTiming();
    }
    state.counters["evict_steps"] = benchmark::Counter(double(steps), benchmark::Counter::kAvgIterations);
}

void BM_ViewUnderSmallBudget(benchmark::State& state)
{
    view_under_budget(state, 10, false);
}

void BM_ViewUnderLargeBudget(benchmark::State& state)
{
    view_under_budget(state, 40, false);
}

void BM_ScrollUnderSmallBudget(benchmark::State& state)
{
    view_under_budget(state, 10, true);
}

void BM_ScrollUnderLargeBudget(benchmark::State& state)
{
    view_under_budget(state, 40, true);
}

} // namespace

BENCHMARK(BM_ViewUnderSmallBudget)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ViewUnderLargeBudget)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScrollUnderSmallBudget)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScrollUnderLargeBudget)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // A virtual screen whose slot tables hold the whole view.
    platform::base::set_screen_size({ 3000, 2000 });
    krbbench::MedianReporter reporter(krbbench::MedianReporter::Clock::Processor);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("a view's slots, 10 MB budget / 40 MB budget",
        "BM_ViewUnderSmallBudget/iterations:3", "BM_ViewUnderLargeBudget/iterations:3", "about 1");
    reporter.print_ratio("a row scrolled in, 10 MB budget / 40 MB budget",
        "BM_ScrollUnderSmallBudget/iterations:3", "BM_ScrollUnderLargeBudget/iterations:3");
    benchmark::Shutdown();
    return 0;
}
