/*
 * Exercises the shared timer-id pool from several threads. Concurrent alloc and free must not hand
 * one id to two holders, and a start that the platform refuses must return its id. taken_timer_ids
 * is the pool's bitmask and must be empty before and after.
 */
#include "foundation/system/window_timer.h"
#include "platform/ui/window.h"

#include <array>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(WindowTimerPool, ThreadsNeverHoldTheSameIdAtOnce)
{
    ASSERT_EQ(WindowTimer::taken_timer_ids(), 0u);
    // Ids run from 1 to 32, with 0 meaning none. Each slot counts the current holders, and a
    // nonzero result from fetch_add means another thread already held that id.
    std::array<std::atomic<int>, 33> holders {};
    std::atomic<bool> clash { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                unsigned ids[3];
                // Eight threads holding three ids each need at most 24 of the 32; the 0 check
                // still skips a failed allocation.
                for (unsigned& id : ids) {
                    id = WindowTimer::alloc_timer_id();
                    if (id != 0 && holders[id].fetch_add(1) != 0) clash = true;
                }
                for (unsigned id : ids)
                    if (id != 0) {
                        // The count drops before the id is freed. In the other order another
                        // thread could take the id while the count still reads 1 and report a
                        // false clash.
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

TEST(WindowTimerPool, AStartThePlatformRefusesGivesTheIdBack)
{
    namespace ui = platform::ui;
    ASSERT_EQ(WindowTimer::taken_timer_ids(), 0u);
    if (!ui::is_class_registered("KrbTimerMtWindow"))
        ui::register_class({ "KrbTimerMtWindow", {}, 0, std::nullopt, ui::Hcursor::null });
    // made passes the window handle from its owning thread; done keeps that thread and its window
    // alive until the main thread is finished.
    std::promise<ui::Hwnd> made;
    std::promise<void> done;
    std::thread owner([&] {
        ui::CreateWindowParams p;
        p.class_name = "KrbTimerMtWindow";
        p.rect = { 0, 0, 10, 10 };
        ui::Hwnd const h = ui::create_window(p);
        made.set_value(h);
        done.get_future().wait();
        ui::destroy_window(h);
    });
    ui::Hwnd const h = made.get_future().get();
    {
        // Timers are set on the window's own thread only: from here the platform refuses.
        WindowTimer t;
        // Attaching from the foreign thread works; only start fails, and it must leave the pool
        // empty.
        EXPECT_TRUE(t.attach(h));
        EXPECT_FALSE(t.start(100));
        EXPECT_EQ(t.id(), 0u);
        EXPECT_EQ(WindowTimer::taken_timer_ids(), 0u);
    }
    done.set_value();
    owner.join();
}
