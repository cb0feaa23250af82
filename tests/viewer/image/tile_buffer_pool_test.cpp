#include "platform/base/system_facts.h"
#include "viewer/image/tile_buffer_pool.h"
#include "viewer/image/tile_memory.h"
#include "viewer/image/tile_slot_table.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSlotBytes = 256 * 256 * 4;

TileBuffer buffer(std::uint32_t bytes)
{
    return TileBuffer::Allocate(bytes);
}

TEST(TileBufferPoolTest, KeepsBuffersOfTheLastSizeAndHandsOutTheNewestFirst)
{
    CTileBufferPool pool(10 * kSlotBytes);
    EXPECT_EQ(pool.Take(kSlotBytes), nullptr) << "nothing kept yet";
    auto first = buffer(kSlotBytes);
    auto second = buffer(kSlotBytes);
    std::uint8_t* const first_address = first.get();
    std::uint8_t* const second_address = second.get();
    pool.Put(std::move(first), kSlotBytes);
    pool.Put(std::move(second), kSlotBytes);
    EXPECT_EQ(pool.held_count(), 2u);
    EXPECT_EQ(pool.held_bytes(), 2u * kSlotBytes);
    EXPECT_EQ(pool.Take(kSlotBytes / 2), nullptr) << "another size";
    EXPECT_EQ(pool.Take(kSlotBytes).get(), second_address);
    EXPECT_EQ(pool.Take(kSlotBytes).get(), first_address);
    EXPECT_EQ(pool.Take(kSlotBytes), nullptr);
    EXPECT_EQ(pool.held_bytes(), 0u);

    // A buffer of another size replaces what was kept.
    pool.Put(buffer(kSlotBytes), kSlotBytes);
    pool.Put(buffer(64), 64);
    EXPECT_EQ(pool.held_count(), 1u);
    EXPECT_EQ(pool.held_bytes(), 64u);
    EXPECT_EQ(pool.Take(kSlotBytes), nullptr);
    EXPECT_NE(pool.Take(64), nullptr);

    pool.Put(nullptr, 64); // nothing to keep
    pool.Put(buffer(64), 0);
    EXPECT_EQ(pool.held_count(), 0u);
}

TEST(TileBufferPoolTest, NeverHoldsMoreThanItsCapacity)
{
    struct Case {
        std::uint64_t capacity;
        std::uint32_t bytes;
        int puts;
        std::size_t kept;
    };
    Case const cases[] = {
        { 3 * kSlotBytes, kSlotBytes, 10, 3 },
        { 3 * kSlotBytes - 1, kSlotBytes, 10, 2 },
        { kSlotBytes - 1, kSlotBytes, 4, 0 }, // a buffer larger than the whole pool
        { 1000, 100, 25, 10 },
    };
    for (auto const& c : cases) {
        CTileBufferPool pool(c.capacity);
        for (int i = 0; i < c.puts; ++i) {
            pool.Put(buffer(c.bytes), c.bytes);
            ASSERT_LE(pool.held_bytes(), c.capacity) << c.capacity << " after put " << i;
        }
        EXPECT_EQ(pool.held_count(), c.kept) << c.capacity;
        EXPECT_EQ(pool.held_bytes(), c.kept * c.bytes) << c.capacity;
        // Room made by a take is filled again up to the capacity, no further.
        if (c.kept > 0) {
            EXPECT_NE(pool.Take(c.bytes), nullptr);
            pool.Put(buffer(c.bytes), c.bytes);
            pool.Put(buffer(c.bytes), c.bytes);
            EXPECT_EQ(pool.held_count(), c.kept) << c.capacity;
        }
    }
}

TEST(TileBufferPoolTest, TheDefaultCapacityFollowsThePhysicalMemory)
{
    struct Case {
        std::uint64_t physical;
        std::uint64_t capacity;
    };
    Case const cases[] = {
        { 24ull << 30, CTileBufferPool::kMaxBytes }, // at most 128 MB
        { 1ull << 30, 64ull << 20 }, // a sixteenth
        { 16ull << 20, 1ull << 20 },
    };
    CTileBufferPool pool;
    for (auto const& c : cases) {
        platform::base::set_physical_memory_bytes(c.physical);
        EXPECT_EQ(pool.capacity(), c.capacity) << c.physical;
    }
    // With 16 MB of memory a 1 MB pool keeps four slots of 256 x 256 at 32 bits, not five.
    for (int i = 0; i < 5; ++i)
        pool.Put(buffer(kSlotBytes), kSlotBytes);
    EXPECT_EQ(pool.held_count(), 4u);
    platform::base::reset_system_facts();
    EXPECT_EQ(CTileBufferPool(5).capacity(), 5u);
}

TEST(TileBufferPoolTest, ReleaseFreesAndAClosedPoolKeepsNothing)
{
    CTileBufferPool pool(10 * kSlotBytes);
    pool.Put(buffer(kSlotBytes), kSlotBytes);
    pool.Put(buffer(kSlotBytes), kSlotBytes);
    pool.Release();
    EXPECT_EQ(pool.held_count(), 0u);
    EXPECT_EQ(pool.held_bytes(), 0u);
    pool.Put(buffer(kSlotBytes), kSlotBytes);
    EXPECT_EQ(pool.held_count(), 1u) << "a released pool keeps again";
    pool.Close();
    EXPECT_EQ(pool.held_count(), 0u);
    pool.Put(buffer(kSlotBytes), kSlotBytes);
    EXPECT_EQ(pool.held_count(), 0u);
    EXPECT_EQ(pool.Take(kSlotBytes), nullptr);
}

class TileMemoryPoolTest : public ::testing::Test {
protected:
    void SetUp() override { platform::base::set_screen_size({ 1024, 768 }); }
    void TearDown() override { platform::base::reset_system_facts(); }

    // A table of 256 x 256 tiles of level 3 in `memory`.
    static std::unique_ptr<CTileSlotTable> table_of(CTileMemory& memory)
    {
        auto table = std::make_unique<CTileSlotTable>();
        EXPECT_TRUE(table->SetUp(nullptr, &memory, 3, 256, 256, 64, 64));
        return table;
    }
    // Makes the slots of row 0 from column `first` on; their buffers.
    static std::set<std::uint8_t*> allocate(CTileSlotTable& table, std::uint16_t first, std::uint16_t count)
    {
        std::set<std::uint8_t*> buffers;
        for (std::uint16_t x = first; x < first + count; ++x) {
            TileSlot* slot = table.Lookup(x, 0, SlotCreate::Yes);
            EXPECT_NE(slot, nullptr);
            if (slot) buffers.insert(slot->pixels.get());
        }
        return buffers;
    }
};

TEST_F(TileMemoryPoolTest, TheNextImageReusesTheBuffersOfTheLastOne)
{
    CTileBufferPool pool(64 * kSlotBytes);
    std::set<std::uint8_t*> first;
    {
        CTileMemory memory(32, &pool);
        memory.SetBudget(100);
        auto table = table_of(memory);
        first = allocate(*table, 0, 12);
        EXPECT_EQ(first.size(), 12u);
        memory.Reset(); // the viewer's next image
        EXPECT_EQ(pool.held_count(), 12u) << "every buffer, the tile memory's spares included";

        memory.SetBudget(100);
        auto next = table_of(memory);
        EXPECT_EQ(allocate(*next, 0, 12), first);
        EXPECT_EQ(pool.held_count(), 0u);
        memory.Close(); // the viewer goes away
    }
    EXPECT_EQ(pool.held_count(), 12u);
    EXPECT_EQ(pool.held_bytes(), 12u * kSlotBytes);

    // A new viewer's tile memory takes them, also through PrepareSpare.
    CTileMemory memory(32, &pool);
    memory.SetBudget(100);
    auto table = table_of(memory);
    std::set<std::uint8_t*> second = allocate(*table, 0, 1);
    memory.PrepareSpare();
    memory.PrepareSpare();
    EXPECT_EQ(pool.held_count(), 9u);
    second.merge(allocate(*table, 1, 11));
    EXPECT_EQ(second, first);
    EXPECT_EQ(pool.held_count(), 0u);
    EXPECT_EQ(memory.used(), 12u * (kSlotBytes + CTileMemory::kSlotOverhead))
        << "kept buffers are counted once taken";
}

TEST_F(TileMemoryPoolTest, BuffersBeyondThePoolsCapacityAreFreed)
{
    CTileBufferPool pool(5 * kSlotBytes);
    CTileMemory memory(32, &pool);
    memory.SetBudget(100);
    auto table = table_of(memory);
    allocate(*table, 0, 20);
    memory.Reset();
    EXPECT_EQ(pool.held_count(), 5u);
    EXPECT_EQ(pool.held_bytes(), 5u * kSlotBytes);
    EXPECT_EQ(memory.used(), 0u);
}

TEST_F(TileMemoryPoolTest, EvictedBuffersServeTheSameMemoryFirst)
{
    // A budget of three slots: each new slot evicts one and takes its buffer, so the pool
    // neither gives nor takes while one image runs.
    CTileBufferPool pool(64 * kSlotBytes);
    pool.Put(buffer(kSlotBytes), kSlotBytes);
    CTileMemory memory(32, &pool);
    memory.SetBudget(1);
    auto table = table_of(memory);
    allocate(*table, 0, 1);
    EXPECT_EQ(pool.held_count(), 0u) << "the first slot took the kept buffer";
    allocate(*table, 1, 30);
    EXPECT_EQ(memory.slot_count(), 3u);
    EXPECT_EQ(pool.held_count(), 0u);
}

// The process's resident memory (VmRSS), in bytes; 0 when it cannot be read.
std::uint64_t resident_bytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) << 10;
    return 0;
}

TEST_F(TileMemoryPoolTest, ResidentMemoryStaysWithinThePoolAcrossAChangeOfTileSize)
{
    // Images of 256-pixel tiles until the pool is full, then of 512-pixel tiles: the pool lets
    // the smaller buffers go when it changes size, and their memory goes back to the system.
    constexpr std::uint64_t kCapacity = 64ull << 20;
    constexpr std::uint64_t kMargin = 16ull << 20;
    CTileBufferPool pool(kCapacity);
    std::uint64_t const start = resident_bytes();
    ASSERT_GT(start, 0u);
    CTileMemory memory(32, &pool);
    // Each image's budget passes the pool's capacity, so that closing it fills the pool.
    auto show_images = [&](std::uint32_t side, int images) {
        for (int image = 0; image < images; ++image) {
            memory.SetBudget(80);
            CTileSlotTable table;
            ASSERT_TRUE(table.SetUp(nullptr, &memory, 3, side, side, 64, 64));
            // Every slot drawn into until the budget is reached.
            for (std::uint16_t x = 0; memory.used() + memory.SlotBytes(side, side) <= memory.budget(); ++x) {
                TileSlot* slot = table.Lookup(x % 64, x / 64, SlotCreate::Yes);
                ASSERT_NE(slot, nullptr);
                std::memset(slot->pixels.get(), image + 1, slot->pixel_bytes);
            }
            memory.Reset(); // the image is closed
        }
    };
    show_images(256, 2);
    EXPECT_EQ(pool.held_bytes(), kCapacity) << "the pool is full of 256-pixel tiles";
    EXPECT_LE(resident_bytes(), start + kCapacity + kMargin);
    show_images(512, 2);
    EXPECT_EQ(pool.held_bytes(), kCapacity) << "the pool is full of 512-pixel tiles";
    EXPECT_LE(resident_bytes(), start + kCapacity + kMargin) << "the 256-pixel tiles went back";
}

TEST_F(TileMemoryPoolTest, WithoutAPoolBuffersAreFreed)
{
    CTileMemory memory(32, nullptr);
    memory.SetBudget(100);
    auto table = table_of(memory);
    EXPECT_EQ(allocate(*table, 0, 8).size(), 8u);
    memory.PrepareSpare();
    memory.Reset();
    EXPECT_EQ(memory.slot_count(), 0u);
}

} // namespace
