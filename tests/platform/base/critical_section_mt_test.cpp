/*
 * Tests a reentrant lock: the owning thread may enter it again through enter, lock_guard and
 * unique_lock, while another thread gets in only once every entry has been left. A second test has
 * four threads increment a shared counter under nested locks and expects no increment to be lost.
 */
#include "platform/base/critical_section.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform::base;

TEST(CriticalSection, OwnerReentersAndOthersWaitUntilFullyLeft)
{
    CriticalSection section;
    section.enter();
    {
        std::lock_guard again(section); // re-entered by the owner
        std::unique_lock third(section);
    }
    bool other_got_it = true;
    // The two guards left only their own entries, so the first enter still holds the section and a
    // fresh thread's try_enter must fail.
    std::thread([&] { other_got_it = section.try_enter(); }).join();
    EXPECT_FALSE(other_got_it); // still held once
    section.leave();
    std::thread([&] {
        other_got_it = section.try_enter();
        if (other_got_it) section.leave();
    }).join();
    EXPECT_TRUE(other_got_it);
}

TEST(CriticalSection, SerialisesIncrements)
{
    CriticalSection section;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std::scoped_lock lock(section);
                // Taking the section twice on each step shows that nesting does not deadlock; 4
                // threads times 10000 steps must give 40000.
                std::lock_guard nested(section);
                ++counter;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 40000);
}
