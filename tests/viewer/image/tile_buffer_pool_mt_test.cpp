/*
 * Three threads, each with its own CTileMemory on one shared CTileBufferPool, run 200 images
 * apiece, and each image fills eight slots. Each image ends with a Reset, which hands that
 * memory's buffers to the pool, and the next image's slots take them back. A watcher thread polls
 * held_bytes the whole time and records whether it ever passed the capacity. After all threads are
 * joined, the pool must hold only whole slot buffers, at least one of them.
 */
#include "platform/base/system_facts.h"
#include "viewer/image/tile_buffer_pool.h"
#include "viewer/image/tile_memory.h"
#include "viewer/image/tile_slot_table.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Tile memories of several viewers on their own threads give their buffers back to one pool
// and take them again, image after image, while another thread watches the pool's bound.
TEST(TileBufferPoolThreadsTest, ViewersOnManyThreadsShareOnePoolWithinItsCapacity)
{
    // Set small here and restored by reset_system_facts at the end, so that other tests see the
    // normal values.
    platform::base::set_screen_size({ 64, 64 });
    constexpr std::uint32_t kSlotBytes = 16 * 16 * 4;
    // Room for ten buffers of 16 x 16 pixels at 4 bytes, 1024 bytes each.
    constexpr std::uint64_t kCapacity = 10 * kSlotBytes;
    CTileBufferPool pool(kCapacity);
    std::atomic<bool> done { false };
    std::atomic<bool> over { false };
    std::thread watcher([&] {
        while (!done.load()) {
            if (pool.held_bytes() > kCapacity) over = true;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> viewers;
    for (int v = 0; v < 3; ++v) {
        viewers.emplace_back([&pool] {
            CTileMemory memory(32, &pool);
            for (int image = 0; image < 200; ++image) {
                memory.SetBudget(1);
                CTileSlotTable table;
                ASSERT_TRUE(table.SetUp(nullptr, &memory, 2, 16, 16, 8, 8));
                for (std::uint16_t x = 0; x < 8; ++x) {
                    // Called before each Lookup, as the viewer would call it, so that spares are
                    // also taken from and given to the shared pool.
                    memory.PrepareSpare();
                    TileSlot* slot = table.Lookup(x, static_cast<std::uint16_t>(image % 8), SlotCreate::Yes);
                    ASSERT_NE(slot, nullptr);
                    // Writing the first and last byte touches the whole kSlotBytes range of the
                    // buffer.
                    slot->pixels[0] = static_cast<std::uint8_t>(x); // the buffer is whole and ours
                    slot->pixels[kSlotBytes - 1] = static_cast<std::uint8_t>(image);
                }
                memory.Reset();
            }
            memory.Close();
        });
    }
    for (auto& viewer : viewers)
        viewer.join();
    done = true;
    watcher.join();
    EXPECT_FALSE(over.load());
    EXPECT_LE(pool.held_bytes(), kCapacity);
    // Holds only if every buffer kept is exactly one slot in size.
    EXPECT_EQ(pool.held_bytes(), pool.held_count() * kSlotBytes);
    EXPECT_GT(pool.held_count(), 0u);
    platform::base::reset_system_facts();
}

} // namespace
