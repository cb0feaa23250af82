#include "platform/base/system_facts.h"
#include "viewer/image/tile_memory.h"
#include "viewer/image/tile_slot_table.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1u << 20;
// A 256 x 256 slot at 32 bits: 262,144 bytes plus 36, so a 1 MB budget holds three.
constexpr std::uint64_t kBigSlot = 256 * 256 * 4 + CTileMemory::kSlotOverhead;

// A buffer of `bytes` bytes, all 0.
TileBuffer zeroed(std::uint32_t bytes)
{
    TileBuffer buffer = TileBuffer::Allocate(bytes);
    if (buffer) std::memset(buffer.get(), 0, bytes);
    return buffer;
}

class TileMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { platform::base::set_screen_size({ 1024, 768 }); }
    void TearDown() override { platform::base::reset_system_facts(); }
};

struct EstimateCase {
    std::uint32_t width;
    std::uint32_t height;
    int bpp;
    std::uint64_t physical;
    std::uint64_t expect_mb;
};

EstimateCase const kEstimates[] = {
    // 8 x 8 units of 128 x 128 at 32 bits, plus a third: about 2.7 MB, so the 40 MB floor.
    { 1000, 1000, 32, 8ull << 30, 40 },
    // 100 x 100 units at 32 bits: 655,360,000 x 4 / 3 bytes = 833 MB.
    { 12800, 12800, 32, 8ull << 30, 833 },
    // The same capped by 512 MB of physical memory.
    { 12800, 12800, 32, 512ull << 20, 512 },
    // Physical memory below the floor: the floor wins.
    { 12800, 12800, 32, 16ull << 20, 40 },
    // 24 bits: three quarters of the 32-bit figure.
    { 12800, 12800, 24, 8ull << 30, 625 },
    // A huge image does not wrap: 4 GiB and more stay 4 GiB and more.
    { 0xFFFFFFFF, 0xFFFFFFFF, 32, 64ull << 30, 64 << 10 },
};

TEST_F(TileMemoryTest, EstimateTable)
{
    for (auto const& c : kEstimates) {
        platform::base::set_physical_memory_bytes(c.physical);
        CTileMemory memory(c.bpp);
        memory.EstimateBudget(c.width, c.height);
        EXPECT_EQ(memory.budget(), c.expect_mb * kMiB) << c.width << " x " << c.height << " at " << c.bpp;
    }
}

TEST_F(TileMemoryTest, FirstBudgetAfterAResetCounts)
{
    CTileMemory memory(32);
    memory.SetBudget(10); // the user's setting, before the header arrives
    memory.EstimateBudget(100000, 100000);
    EXPECT_EQ(memory.budget(), 10 * kMiB);
    memory.SetBudget(20);
    EXPECT_EQ(memory.budget(), 10 * kMiB);
    memory.Reset();
    EXPECT_EQ(memory.budget(), 0u);
    memory.SetBudget(0); // sets nothing
    EXPECT_EQ(memory.budget(), 0u);
    memory.SetBudget(20);
    EXPECT_EQ(memory.budget(), 20 * kMiB);
}

TEST_F(TileMemoryTest, BudgetsOfFourGigabytesAndMoreKeepTheirSize)
{
    for (std::uint32_t megabytes : { 4095u, 4096u, 4097u, 0xFFFFFFFFu }) {
        CTileMemory memory(32);
        memory.SetBudget(megabytes);
        EXPECT_EQ(memory.budget(), std::uint64_t { megabytes } * kMiB) << megabytes;
        // With 4097 MB, allocations do not evict.
        CTileSlotTable table;
        ASSERT_TRUE(table.SetUp(nullptr, &memory, 3, 256, 256, 64, 64));
        for (std::uint16_t x = 0; x < 8; ++x)
            ASSERT_NE(table.Lookup(x, 0, SlotCreate::Yes), nullptr);
        EXPECT_EQ(memory.slot_count(), 8u);
        EXPECT_EQ(memory.used(), 8 * kBigSlot);
    }
}

TEST_F(TileMemoryTest, SlotsStartEmptyInTheScreenForm)
{
    CTileMemory memory(32);
    memory.SetBudget(100);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 3, 256, 256, 64, 64));
    TileSlot* slot = table.Lookup(1, 2, SlotCreate::Yes);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->level, 3u);
    EXPECT_EQ(slot->x, 1);
    EXPECT_EQ(slot->y, 2);
    EXPECT_EQ(slot->load_state.load(), TileSlot::kEmpty);
    EXPECT_EQ(slot->shown_level, TileSlot::kNoLevel);
    EXPECT_FALSE(slot->is_24bit);
    EXPECT_EQ(slot->pixel_bytes, 256u * 256 * 4);
    EXPECT_EQ(memory.used(), kBigSlot);

    CTileMemory memory24(24);
    memory24.SetBudget(100);
    CTileSlotTable table24;
    ASSERT_TRUE(table24.SetUp(nullptr, &memory24, 0, 5, 2, 4, 4));
    TileSlot* slot24 = table24.Lookup(0, 0, SlotCreate::Yes);
    ASSERT_NE(slot24, nullptr);
    EXPECT_TRUE(slot24->is_24bit);
    EXPECT_EQ(slot24->pixel_bytes, 16u * 2); // 5 x 3 bytes rounded up to 16, two rows
}

TEST_F(TileMemoryTest, EvictsSlotsWithoutLoadedTilesFirst)
{
    CTileMemory memory(32);
    memory.SetBudget(1);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 3, 256, 256, 64, 64));
    TileSlot* loaded_old = table.Lookup(0, 0, SlotCreate::Yes);
    TileSlot* fallback = table.Lookup(1, 0, SlotCreate::Yes);
    TileSlot* loaded_new = table.Lookup(2, 0, SlotCreate::Yes);
    loaded_old->load_state = TileSlot::kLoaded;
    fallback->load_state = TileSlot::kFallback;
    loaded_new->load_state = TileSlot::kLoaded;
    ASSERT_EQ(memory.slot_count(), 3u);

    table.Lookup(3, 0, SlotCreate::Yes);
    EXPECT_EQ(memory.slot_count(), 3u);
    EXPECT_EQ(table.Peek(1, 0), nullptr) << "the fallback slot goes first";
    EXPECT_EQ(table.Peek(0, 0), loaded_old);

    // Then the oldest loaded one.
    table.Peek(3, 0)->load_state = TileSlot::kLoaded;
    table.Lookup(4, 0, SlotCreate::Yes);
    EXPECT_EQ(table.Peek(0, 0), nullptr);
    EXPECT_EQ(table.Peek(2, 0), loaded_new);
    EXPECT_LE(memory.used(), memory.budget());
}

TEST_F(TileMemoryTest, TouchMakesASlotTheNewest)
{
    CTileMemory memory(32);
    memory.SetBudget(1);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 3, 256, 256, 64, 64));
    for (std::uint16_t x = 0; x < 3; ++x)
        table.Lookup(x, 0, SlotCreate::Yes)->load_state = TileSlot::kLoaded;
    ASSERT_NE(table.Lookup(0, 0, SlotCreate::No), nullptr); // a hit touches
    table.Lookup(3, 0, SlotCreate::Yes);
    EXPECT_NE(table.Peek(0, 0), nullptr);
    EXPECT_EQ(table.Peek(1, 0), nullptr);
    EXPECT_NE(table.Peek(2, 0), nullptr);
}

TEST_F(TileMemoryTest, PinnedAndBusySlotsStayAndTheMemoryGrowsPastTheBudget)
{
    CTileMemory memory(32);
    memory.SetBudget(1);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 3, 256, 256, 64, 64));
    TileSlot* pinned = table.Lookup(0, 0, SlotCreate::Yes);
    pinned->pin_count = 1;
    TileSlot* busy = table.Lookup(1, 0, SlotCreate::Yes);
    busy->add_busy();
    TileSlot* other = table.Lookup(2, 0, SlotCreate::Yes);
    other->pin_count = 1;
    table.Lookup(3, 0, SlotCreate::Yes);
    table.Lookup(4, 0, SlotCreate::Yes);
    EXPECT_EQ(table.Peek(0, 0), pinned);
    EXPECT_EQ(table.Peek(1, 0), busy);
    EXPECT_EQ(table.Peek(2, 0), other);
    EXPECT_EQ(table.Peek(3, 0), nullptr) << "the newer idle slot made room";
    EXPECT_NE(table.Peek(4, 0), nullptr);
    EXPECT_EQ(memory.slot_count(), 4u);
    EXPECT_GT(memory.used(), memory.budget());
    EXPECT_FALSE(busy->drop_busy());
}

TEST_F(TileMemoryTest, TableSizeFollowsTheVirtualScreenAndTheGrid)
{
    struct Case {
        int screen_width, screen_height;
        std::uint32_t tile, columns, rows;
        std::int32_t expect_columns, expect_rows;
    };
    Case const cases[] = {
        { 16, 16, 4, 100, 100, 9, 9 }, // (4 + 32 - 1) / 4 + 1
        { 16, 16, 4, 5, 100, 5, 9 }, // at most the grid
        { 17, 10, 4, 100, 100, 10, 6 }, // (4 + 34 - 1) / 4 + 1 = 10, (4 + 20 - 1) / 4 + 1 = 6
        { 0, 0, 4, 100, 100, 1, 1 }, // never below one entry
        { 1920, 1080, 256, 4, 3, 4, 3 },
        { 1920, 1080, 4096, 2, 2, 2, 2 }, // a screen-wide view of larger tiles shows two
        { 1920, 1080, 8, 65535, 65535, 481, 271 }, // 130,351 entries: within the bound
        { 1920, 1080, 1, 65535, 65535, 481, 271 }, // 3841 x 2161 halved to the bound
        { 65535, 16, 1, 65535, 3, 32768, 3 }, // 65535 x 3 halved on the long side
    };
    CTileMemory memory(32);
    for (auto const& c : cases) {
        platform::base::set_screen_size({ c.screen_width, c.screen_height });
        CTileSlotTable table;
        ASSERT_TRUE(table.SetUp(nullptr, &memory, 0, c.tile, c.tile, c.columns, c.rows));
        EXPECT_EQ(table.table_columns(), c.expect_columns) << c.screen_width;
        EXPECT_EQ(table.table_rows(), c.expect_rows) << c.screen_height;
        EXPECT_FALSE(table.SetUp(nullptr, &memory, 0, c.tile, c.tile, c.columns, c.rows)) << "once per table";
    }
}

TEST_F(TileMemoryTest, KeysOutsideTheGridMakeNoSlot)
{
    CTileMemory memory(32);
    memory.SetBudget(10);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 0, 4, 4, 3, 2));
    EXPECT_EQ(table.Lookup(3, 0, SlotCreate::Yes), nullptr);
    EXPECT_EQ(table.Lookup(0, 2, SlotCreate::Yes), nullptr);
    EXPECT_EQ(table.Lookup(0xFFFF, 0xFFFF, SlotCreate::Yes), nullptr);
    EXPECT_EQ(memory.slot_count(), 0u);
    CTileSlotTable empty_level;
    ASSERT_TRUE(empty_level.SetUp(nullptr, &memory, 0, 4, 4, 0, 0));
    EXPECT_EQ(empty_level.Lookup(0, 0, SlotCreate::Yes), nullptr);
}

TEST_F(TileMemoryTest, CollidingKeysShareAnEntryAndTheDisplacedSlotStaysCounted)
{
    platform::base::set_screen_size({ 16, 16 }); // 9 x 9 entries for 4 x 4 tiles
    CTileMemory memory(32);
    memory.SetBudget(10);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 2, 4, 4, 100, 100));
    TileSlot* first = table.Lookup(1, 1, SlotCreate::Yes);
    TileSlot* second = table.Lookup(10, 19, SlotCreate::Yes);
    EXPECT_NE(first, second);
    EXPECT_EQ(table.Peek(1, 1), nullptr);
    EXPECT_EQ(table.Peek(10, 19), second);
    EXPECT_EQ(memory.slot_count(), 2u);
    EXPECT_EQ(memory.used(), 2 * (64 + CTileMemory::kSlotOverhead));
}

TEST_F(TileMemoryTest, EvictingADisplacedSlotKeepsTheLiveSlotOfTheSameKey)
{
    platform::base::set_screen_size({ 100, 16 }); // 2 x 2 entries for 256 x 256 tiles
    CTileMemory memory(32);
    memory.SetBudget(1);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 2, 256, 256, 100, 100));
    ASSERT_EQ(table.table_columns(), 2);
    TileSlot* orphan = table.Lookup(0, 0, SlotCreate::Yes);
    table.Lookup(2, 0, SlotCreate::Yes)->load_state = TileSlot::kLoaded; // displaces it
    TileSlot* live = table.Lookup(0, 0, SlotCreate::Yes); // the first key again: a new slot
    ASSERT_NE(live, orphan);
    live->load_state = TileSlot::kLoaded;
    // The fourth slot evicts the orphan (not loaded, oldest); the live slot keeps its entry.
    table.Lookup(1, 0, SlotCreate::Yes);
    EXPECT_EQ(memory.slot_count(), 3u);
    EXPECT_EQ(table.Peek(0, 0), live);
    EXPECT_EQ(table.Lookup(0, 0, SlotCreate::No), live);
}

TEST_F(TileMemoryTest, CopiesNeedSlotsOfTheSameSize)
{
    CTileMemory memory(32);
    memory.SetBudget(10);
    CTileSlotTable source_table;
    ASSERT_TRUE(source_table.SetUp(nullptr, &memory, 3, 256, 256, 64, 64));
    TileSlot* source = source_table.Lookup(5, 6, SlotCreate::Yes);
    std::memset(source->pixels.get(), 0x5A, source->pixel_bytes);
    source->load_state = TileSlot::kLoaded;
    source->shown_level = 3;
    source->pin_count = 1;

    CTileMemory other(32);
    other.SetBudget(10);
    CTileSlotTable same;
    ASSERT_TRUE(same.SetUp(nullptr, &other, 3, 256, 256, 64, 64));
    TileSlot* copy = other.AllocateCopy(same, *source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->x, 5);
    EXPECT_EQ(copy->y, 6);
    EXPECT_EQ(copy->load_state.load(), TileSlot::kLoaded);
    EXPECT_EQ(copy->shown_level, 3u);
    EXPECT_EQ(copy->pin_count.load(), 1);
    EXPECT_EQ(copy->pixels[copy->pixel_bytes - 1], 0x5A);

    CTileSlotTable smaller;
    ASSERT_TRUE(smaller.SetUp(nullptr, &other, 3, 128, 128, 64, 64));
    std::uint64_t const used = other.used();
    EXPECT_EQ(other.AllocateCopy(smaller, *source), nullptr);
    EXPECT_EQ(other.used(), used);
}

TEST_F(TileMemoryTest, ResetOrphansBusySlotsToTheirLoader)
{
    CTileMemory memory(32);
    memory.SetBudget(10);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 3, 256, 256, 64, 64));
    TileSlot* busy = table.Lookup(0, 0, SlotCreate::Yes);
    table.Lookup(1, 0, SlotCreate::Yes);
    busy->add_busy();
    memory.Reset();
    EXPECT_EQ(memory.slot_count(), 0u);
    EXPECT_EQ(memory.used(), 0u);
    EXPECT_EQ(memory.budget(), 0u);
    EXPECT_EQ(table.Peek(0, 0), nullptr);
    EXPECT_TRUE(busy->is_released());
    busy->pixels[0] = 1; // still owned by its loader
    ASSERT_TRUE(busy->drop_busy());
    CTileMemory::DeleteOrphan(busy);
}

TEST_F(TileMemoryTest, AClosedMemoryAllocatesNothing)
{
    CTileMemory memory(32);
    memory.SetBudget(10);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 3, 256, 256, 64, 64));
    table.Lookup(0, 0, SlotCreate::Yes);
    memory.Close();
    EXPECT_TRUE(memory.is_closed());
    EXPECT_EQ(memory.slot_count(), 0u);
    EXPECT_EQ(table.Lookup(0, 0, SlotCreate::Yes), nullptr);
}

TEST_F(TileMemoryTest, ATableGoingAwayFreesItsSlots)
{
    CTileMemory memory(32);
    memory.SetBudget(10);
    auto table = std::make_unique<CTileSlotTable>();
    ASSERT_TRUE(table->SetUp(nullptr, &memory, 0, 16, 16, 64, 64));
    for (std::uint16_t x = 0; x < 10; ++x)
        table->Lookup(x, 0, SlotCreate::Yes);
    EXPECT_EQ(memory.slot_count(), 10u);
    table.reset();
    EXPECT_EQ(memory.slot_count(), 0u);
    EXPECT_EQ(memory.used(), 0u);
}

TEST_F(TileMemoryTest, ASlotTooLargeToCountThrowsNoMemory)
{
    CTileMemory memory(32);
    memory.SetBudget(10);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 0, 70000, 70000, 2, 2));
    EXPECT_EQ(memory.SlotBytes(70000, 70000), 0u);
    try {
        table.Lookup(0, 0, SlotCreate::Yes);
        FAIL() << "no exception";
    } catch (TileMemoryError const& error) {
        char text[32];
        error.get_message(text, sizeof text);
        EXPECT_STREQ(text, "no memory");
    }
    EXPECT_EQ(memory.slot_count(), 0u);
}

} // namespace

TEST_F(TileMemoryTest, AnEvictedSlotsBufferServesTheNextSlotWithinTheBudget)
{
    CTileMemory memory(32);
    memory.SetBudget(1);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 3, 256, 256, 64, 64));
    TileSlot* oldest = table.Lookup(0, 0, SlotCreate::Yes);
    table.Lookup(1, 0, SlotCreate::Yes);
    table.Lookup(2, 0, SlotCreate::Yes);
    std::uint8_t const* const buffer = oldest->pixels.get();

    TileSlot* next = table.Lookup(3, 0, SlotCreate::Yes);
    EXPECT_EQ(table.Peek(0, 0), nullptr);
    EXPECT_EQ(next->pixels.get(), buffer);
    EXPECT_EQ(next->pixel_bytes, 256u * 256 * 4);
    EXPECT_EQ(memory.slot_count(), 3u);
    EXPECT_LE(memory.used(), memory.budget());
}

TEST_F(TileMemoryTest, PreparedSparesServeNewSlotsOfTheLastSize)
{
    CTileMemory memory(32);
    memory.SetBudget(64);
    memory.PrepareSpare(); // no slot size known yet: nothing
    CTileSlotTable small;
    ASSERT_TRUE(small.SetUp(nullptr, &memory, 3, 16, 16, 64, 64));
    TileSlot* first = small.Lookup(0, 0, SlotCreate::Yes);
    ASSERT_NE(first, nullptr);
    memory.PrepareSpare();
    memory.PrepareSpare();
    TileSlot* second = small.Lookup(1, 0, SlotCreate::Yes);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pixel_bytes, 16u * 16 * 4);
    second->pixels[second->pixel_bytes - 1] = 1; // a prepared buffer is whole (not cleared: drawing fills it)

    // A slot of another size drops the spares of the former size.
    CTileSlotTable big;
    ASSERT_TRUE(big.SetUp(nullptr, &memory, 4, 32, 32, 64, 64));
    TileSlot* other = big.Lookup(0, 0, SlotCreate::Yes);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->pixel_bytes, 32u * 32 * 4);
    other->pixels[other->pixel_bytes - 1] = 1; // the whole buffer is there
    EXPECT_EQ(memory.slot_count(), 3u);
    EXPECT_EQ(memory.used(), 16u * 16 * 4 * 2 + 32 * 32 * 4 + 3 * CTileMemory::kSlotOverhead);

    memory.Close();
    memory.PrepareSpare(); // closed: nothing
    EXPECT_EQ(memory.slot_count(), 0u);
}

TEST_F(TileMemoryTest, ABlackBufferServesTheNextNewSlotAsItIs)
{
    CTileMemory memory(32, nullptr);
    memory.SetBudget(64);
    std::uint32_t const bytes = 16 * 16 * 4;
    auto black = zeroed(bytes);
    std::uint8_t* const address = black.get();
    EXPECT_FALSE(memory.GiveBlackBuffer(black, bytes)) << "no slot size known yet";
    EXPECT_EQ(black.get(), address);

    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 3, 16, 16, 64, 64));
    TileSlot* first = table.Lookup(0, 0, SlotCreate::Yes);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->is_black) << "a plain buffer";
    EXPECT_FALSE(memory.GiveBlackBuffer(black, bytes / 2)) << "another size";
    ASSERT_TRUE(memory.GiveBlackBuffer(black, bytes));
    EXPECT_EQ(black, nullptr);
    memory.PrepareSpare(); // a plain spare beside it: the black one goes first
    TileSlot* second = table.Lookup(1, 0, SlotCreate::Yes);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pixels.get(), address);
    EXPECT_TRUE(second->is_black);

    // A copy takes the flag of what it copies, whatever buffer it got.
    second->is_black = false;
    for (int i = 0; i < 5; ++i) {
        auto more = zeroed(bytes);
        EXPECT_EQ(memory.GiveBlackBuffer(more, bytes), i < 4) << "at most four kept, " << i;
    }
    CTileSlotTable copies;
    ASSERT_TRUE(copies.SetUp(nullptr, &memory, 3, 16, 16, 64, 64));
    TileSlot* copy = memory.AllocateCopy(copies, *second);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->is_black);

    // Plain spares go to a loader; closed, nothing is kept or handed out.
    EXPECT_NE(memory.TakeSpare(bytes), nullptr);
    EXPECT_EQ(memory.TakeSpare(bytes / 2), nullptr);
    memory.Close();
    auto late = zeroed(bytes);
    EXPECT_FALSE(memory.GiveBlackBuffer(late, bytes));
    EXPECT_EQ(memory.TakeSpare(bytes), nullptr);
}

// Spares are kept beyond the budget only while they stay small: a memory whose slots are tens of
// megabytes (meshes of thousands of pixels a side) keeps none, so its buffers go straight back.
TEST_F(TileMemoryTest, SparesStaySmallBeyondTheBudget)
{
    struct Case {
        std::uint32_t side;
        bool spare_kept;
    };
    Case const cases[] = {
        { 256, true }, // 256 KB slots
        { 2048, true }, // 16 MB: one spare fits the spare bound
        { 2304, false }, // 21 MB: none
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.side);
        CTileMemory memory(32, nullptr);
        memory.SetBudget(1ull << 30);
        CTileSlotTable table;
        ASSERT_TRUE(table.SetUp(nullptr, &memory, 0, c.side, c.side, 1, 1));
        ASSERT_NE(table.Lookup(0, 0, SlotCreate::Yes), nullptr);
        std::uint32_t const bytes = c.side * c.side * 4;
        memory.PrepareSpare();
        EXPECT_EQ(memory.TakeSpare(bytes) != nullptr, c.spare_kept);
        auto black = zeroed(bytes);
        EXPECT_EQ(memory.GiveBlackBuffer(black, bytes), c.spare_kept);
    }
}

// The slots of the current view stay whatever the budget: tiles on screen do not push each
// other out; the budget yields. A new view lets them go again.
TEST_F(TileMemoryTest, SlotsOfTheCurrentViewAreNeverEvicted)
{
    platform::base::set_screen_size({ 1024, 1024 });
    CTileMemory memory(32);
    memory.SetBudget(1); // four slots of 256 x 256 at 32 bits
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 2, 256, 256, 16, 16));
    std::uint32_t const view = memory.NewView();
    EXPECT_NE(view, 0u);
    EXPECT_EQ(memory.view_mark(), view);
    std::vector<TileSlot*> shown;
    for (std::uint16_t x = 0; x < 6; ++x) {
        TileSlot* slot = table.Lookup(x, 0, SlotCreate::Yes);
        ASSERT_NE(slot, nullptr);
        slot->load_state = TileSlot::kLoaded;
        slot->view_mark = view;
        shown.push_back(slot);
    }
    EXPECT_EQ(memory.slot_count(), 6u) << "none evicted for another";
    EXPECT_GT(memory.used(), memory.budget());
    for (std::uint16_t x = 0; x < 6; ++x)
        EXPECT_EQ(table.Peek(x, 0), shown[x]);
    TileSlot* off_view = table.Lookup(0, 1, SlotCreate::Yes);
    ASSERT_NE(off_view, nullptr);
    EXPECT_FALSE(memory.IsInView(*off_view));
    EXPECT_TRUE(memory.IsInView(*shown[0]));

    // The view moves on: the old view's slots are evicted as usual, oldest first.
    memory.NewView();
    EXPECT_FALSE(memory.IsInView(*shown[0]));
    table.Lookup(0, 2, SlotCreate::Yes);
    EXPECT_LE(memory.used(), memory.budget());
    EXPECT_EQ(table.Peek(0, 0), nullptr);
}

// Two tiles of the view on one entry (a window larger than the table was made for): the table
// grows so that both keep their slots, instead of each displacing the other at every lookup.
TEST_F(TileMemoryTest, TwoTilesOfTheViewOnOneEntryGrowTheTable)
{
    platform::base::set_screen_size({ 100, 100 }); // 2 x 2 entries for 256 x 256 tiles
    CTileMemory memory(32);
    memory.SetBudget(10);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 2, 256, 256, 8, 8));
    ASSERT_EQ(table.table_columns(), 2);
    std::uint32_t const view = memory.NewView();
    TileSlot* first = table.Lookup(0, 0, SlotCreate::Yes);
    first->view_mark = view;
    TileSlot* second = table.Lookup(2, 0, SlotCreate::Yes);
    second->view_mark = view;
    EXPECT_EQ(table.table_columns(), 4);
    EXPECT_EQ(table.Peek(0, 0), first);
    EXPECT_EQ(table.Peek(2, 0), second);
    EXPECT_EQ(table.Lookup(0, 0, SlotCreate::Yes), first);
    EXPECT_EQ(memory.slot_count(), 2u);
}

// A slot that loses its entry can never be looked up again: it loses its pin too, so that it
// is evicted like any other instead of holding its memory for as long as the image is open.
TEST_F(TileMemoryTest, ADisplacedSlotLosesItsPin)
{
    platform::base::set_screen_size({ 100, 100 }); // 2 x 2 entries for 256 x 256 tiles
    CTileMemory memory(32);
    memory.SetBudget(1);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 1, 256, 256, 8, 8));
    TileSlot* pinned = table.Lookup(0, 0, SlotCreate::Yes);
    pinned->pin_count = 1;
    TileSlot* other = table.Lookup(2, 0, SlotCreate::Yes);
    other->pin_count = 1;
    EXPECT_EQ(table.Peek(0, 0), nullptr);
    EXPECT_FALSE(pinned->is_pinned());
    for (std::uint16_t y = 1; y < 6; ++y)
        table.Lookup(1, y, SlotCreate::Yes);
    EXPECT_LE(memory.used(), memory.budget() + 256 * 256 * 4 + CTileMemory::kSlotOverhead);
    EXPECT_EQ(table.Peek(2, 0), other) << "the pinned slot that has its entry stays";
}

namespace {

// 16 x 16 slots at 32 bits: 1,024 bytes plus 36, so a 1 MB budget holds 989.
constexpr std::uint64_t kSmallSlot = 16 * 16 * 4 + CTileMemory::kSlotOverhead;

} // namespace

// A view larger than the budget: every slot is of the view, none can go, and each allocation
// still looks at only a few slots (not the whole view, which made the work grow with the square
// of the view). Once the view changes, the slots of the old one go, oldest first, again at a
// few looks each.
TEST_F(TileMemoryTest, AllocationsInAViewLargerThanTheBudgetLookAtFewSlots)
{
    platform::base::set_screen_size({ 4096, 4096 });
    CTileMemory memory(32);
    memory.SetBudget(1);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 8, 16, 16, 256, 256));
    std::uint32_t const view = memory.NewView();
    constexpr std::uint16_t kSide = 80; // 6,400 slots of the view, 6.5 times the budget
    for (std::uint16_t y = 0; y < kSide; ++y)
        for (std::uint16_t x = 0; x < kSide; ++x) {
            TileSlot* slot = table.Lookup(x, y, SlotCreate::Yes);
            ASSERT_NE(slot, nullptr);
            slot->load_state = TileSlot::kLoaded;
            slot->view_mark = view;
        }
    std::size_t const slots = std::size_t { kSide } * kSide;
    EXPECT_EQ(memory.slot_count(), slots) << "none evicted for another";
    EXPECT_LE(memory.evict_steps(), 3 * slots) << memory.evict_steps() << " looks for " << slots << " slots";

    // The view moves down a row: the first slot of its new row frees the whole top row (the
    // slots still in view alone pass the budget), and the slots still in view are walked past
    // once, not at each allocation.
    std::uint32_t const next = memory.NewView();
    for (std::uint16_t y = 1; y < kSide; ++y)
        for (std::uint16_t x = 0; x < kSide; ++x)
            table.Peek(x, y)->view_mark = next;
    std::uint64_t const before = memory.evict_steps();
    for (std::uint16_t x = 0; x < kSide; ++x) {
        TileSlot* slot = table.Lookup(x, kSide, SlotCreate::Yes);
        ASSERT_NE(slot, nullptr);
        slot->view_mark = next;
    }
    EXPECT_EQ(memory.slot_count(), slots);
    for (std::uint16_t x = 0; x < kSide; ++x) {
        EXPECT_EQ(table.Peek(x, 0), nullptr) << x;
        EXPECT_NE(table.Peek(x, 1), nullptr) << x;
    }
    EXPECT_LE(memory.evict_steps() - before, 4 * slots) << memory.evict_steps() - before << " looks";
}

// The view moves on under a budget larger than it: each slot of the new view takes the place of
// the oldest of the last, all holding loaded tiles. The search for a slot without a loaded
// tile, which comes first, looks at each of them once, not at each allocation.
TEST_F(TileMemoryTest, AllocationsPastManyLoadedSlotsLookAtEachOnce)
{
    platform::base::set_screen_size({ 4096, 4096 });
    CTileMemory memory(32);
    memory.SetBudget(1);
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 8, 16, 16, 256, 256));
    constexpr std::uint16_t kCount = 900; // the budget holds 989
    std::uint32_t const first = memory.NewView();
    for (std::uint16_t x = 0; x < kCount; ++x) {
        TileSlot* slot = table.Lookup(x % 256, x / 256, SlotCreate::Yes);
        slot->load_state = TileSlot::kLoaded;
        slot->view_mark = first;
    }
    std::uint32_t const second = memory.NewView();
    std::uint64_t const before = memory.evict_steps();
    for (std::uint16_t x = 0; x < kCount; ++x) {
        TileSlot* slot = table.Lookup(x % 256, 100 + x / 256, SlotCreate::Yes);
        slot->load_state = TileSlot::kLoaded;
        slot->view_mark = second;
    }
    // The oldest of the first view went, the newest stayed.
    std::size_t const gone = 2 * kCount - memory.slot_count();
    EXPECT_GT(gone, 700u);
    for (std::uint16_t x = 0; x < kCount; ++x)
        EXPECT_EQ(table.Peek(x % 256, x / 256) == nullptr, x < gone) << x;
    EXPECT_LE(memory.evict_steps() - before, 8u * kCount) << memory.evict_steps() - before << " looks";
}

// Setting the slots of the view aside changes nothing in which slots an eviction frees: random
// allocations, uses, views, pins, loads and busy loaders, against the plain walk of the list from
// its oldest end (two passes: slots without a loaded tile first; never one that is pinned, busy
// or of the current view).
TEST_F(TileMemoryTest, EvictionFreesTheSameSlotsAsAWalkOfTheWholeList)
{
    platform::base::set_screen_size({ 4096, 4096 });
    CTileMemory memory(32);
    memory.SetBudget(1);
    std::uint64_t const budget = memory.budget();
    CTileSlotTable table;
    ASSERT_TRUE(table.SetUp(nullptr, &memory, 8, 16, 16, 256, 256));
    std::uint32_t view = memory.NewView();

    using Key = std::pair<std::uint16_t, std::uint16_t>;
    std::vector<Key> order; // the model's list, oldest first
    std::map<Key, TileSlot*> live;
    std::vector<TileSlot*> busy;
    auto stays = [&](TileSlot const* s) { return s->is_pinned() || s->is_busy() || s->view_mark == view; };
    // What an allocation would evict, by the plain walk.
    auto predict = [&] {
        std::vector<Key> gone;
        std::uint64_t used = live.size() * kSmallSlot;
        if (used + kSmallSlot <= budget) return gone;
        std::vector<Key> list = order;
        for (int pass = 0; pass < 2; ++pass)
            for (auto it = list.begin(); it != list.end();) {
                TileSlot const* s = live.at(*it);
                if (!stays(s) && (pass == 1 || !s->is_loaded())) {
                    gone.push_back(*it);
                    it = list.erase(it);
                    used -= kSmallSlot;
                    if (used + kSmallSlot < budget) return gone;
                } else {
                    ++it;
                }
            }
        return gone;
    };

    std::mt19937 random(53);
    auto chance = [&](int percent) { return int(random() % 100) < percent; };
    std::uint32_t next_key = 0;
    for (int round = 0; round < 6000; ++round) {
        int const what = int(random() % 100);
        if (what < 55 || live.empty()) {
            Key const key { std::uint16_t(next_key % 256), std::uint16_t(next_key / 256) };
            ++next_key;
            std::vector<Key> const gone = predict();
            TileSlot* slot = table.Lookup(key.first, key.second, SlotCreate::Yes);
            ASSERT_NE(slot, nullptr);
            for (Key const& k : gone) {
                ASSERT_EQ(table.Peek(k.first, k.second), nullptr) << "round " << round;
                live.erase(k);
                order.erase(std::find(order.begin(), order.end(), k));
            }
            live[key] = slot;
            order.push_back(key);
            ASSERT_EQ(memory.slot_count(), live.size()) << "round " << round;
            if (chance(70)) slot->view_mark = view;
            if (chance(50)) slot->load_state = TileSlot::kLoaded;
            if (chance(3)) slot->pin_count = 1;
            if (busy.size() < 3 && chance(5)) {
                slot->add_busy();
                busy.push_back(slot);
            }
        } else if (what < 80) {
            // A use of a random live slot.
            auto it = live.begin();
            std::advance(it, random() % live.size());
            ASSERT_EQ(table.Lookup(it->first.first, it->first.second, SlotCreate::No), it->second);
            order.erase(std::find(order.begin(), order.end(), it->first));
            order.push_back(it->first);
            if (chance(50)) it->second->view_mark = view;
        } else if (what < 85) {
            view = memory.NewView();
        } else if (what < 92) {
            // A loader lets go of its slot, its load failed or not.
            if (!busy.empty()) {
                if (chance(50)) busy.back()->load_state = TileSlot::kFallback;
                EXPECT_FALSE(busy.back()->drop_busy());
                busy.pop_back();
            }
        } else if (what < 95) {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            it->second->unpin();
        } else {
            // A paint finds that a load failed: it looks the slot up and shows a fallback.
            auto it = live.begin();
            std::advance(it, random() % live.size());
            ASSERT_EQ(table.Lookup(it->first.first, it->first.second, SlotCreate::No), it->second);
            order.erase(std::find(order.begin(), order.end(), it->first));
            order.push_back(it->first);
            it->second->load_state = chance(50) ? TileSlot::kFallback : TileSlot::kLoaded;
        }
    }
    for (auto const& [key, slot] : live)
        EXPECT_EQ(table.Peek(key.first, key.second), slot);
    for (TileSlot* slot : busy)
        EXPECT_FALSE(slot->drop_busy());
}
