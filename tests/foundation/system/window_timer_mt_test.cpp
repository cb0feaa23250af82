#include "foundation/system/window_timer.h"

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(WindowTimerPool, ThreadsNeverHoldTheSameIdAtOnce)
{
    ASSERT_EQ(WindowTimer::taken_timer_ids(), 0u);
    std::array<std::atomic<int>, 33> holders {};
    std::atomic<bool> clash { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                unsigned ids[3];
                for (unsigned& id : ids) {
                    id = WindowTimer::alloc_timer_id();
                    if (id != 0 && holders[id].fetch_add(1) != 0) clash = true;
                }
                for (unsigned id : ids)
                    if (id != 0) {
                        holders[id].fetch_sub(1);
                        WindowTimer::free_timer_id(id);
                    }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(clash.load());
    EXPECT_EQ(WindowTimer::taken_timer_ids(), 0u);
}
