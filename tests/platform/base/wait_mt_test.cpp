/*
 * Checks wait_for_multiple_objects and wait_for_single_object when the waits block in other
 * threads. It covers which index a released wait answers, that a wait consumes the auto-reset
 * event it takes while a manual-reset event and a thread handle stay signalled, and that an
 * auto-reset token passed among many threads is never held by two at once. Workers are started
 * with create_thread, and their wait results come back as exit codes through join.
 */
#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "platform/base/wait.h"

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace base = platform::base;

namespace {

// Waits for the thread to end and returns its exit code, or 0xDEAD when none can be read.
std::uint32_t join(base::Handle const& thread)
{
    EXPECT_EQ(base::wait_for_single_object(thread, base::INFINITE), base::WAIT_OBJECT_0);
    return base::thread_exit_code(thread).value_or(0xDEAD);
}

TEST(WaitThreads, ABlockedWaitAnswersTheIndexThatWasSet)
{
    std::vector<base::Handle> events;
    for (int i = 0; i < 5; ++i)
        events.push_back(base::create_event(base::EventReset::Auto, base::EventState::NotSignalled));
    base::Handle waiter
        = base::create_thread([events] { return base::wait_for_multiple_objects(events, base::INFINITE); },
            base::ThreadStart::Running);
    base::set_event(events[3]);
    // WAIT_OBJECT_0 + 3 names the fourth handle, the one that was set.
    EXPECT_EQ(join(waiter), base::WAIT_OBJECT_0 + 3);
    // The waiter consumed it.
    EXPECT_EQ(base::wait_for_single_object(events[3], 0), base::WAIT_TIMEOUT);
}

TEST(WaitThreads, AThreadHandleAmongEvents)
{
    base::Handle go = base::create_event(base::EventReset::Manual, base::EventState::NotSignalled);
    base::Handle worker = base::create_thread(
        [go] { return base::wait_for_single_object(go, base::INFINITE); }, base::ThreadStart::Running);
    base::Handle never = base::create_event(base::EventReset::Auto, base::EventState::NotSignalled);
    std::array<base::Handle, 2> handles { never, worker };
    // Neither is signalled yet: the worker is still waiting for go.
    EXPECT_EQ(base::wait_for_multiple_objects(handles, 0), base::WAIT_TIMEOUT);
    base::set_event(go);
    // Index 1 once the worker has ended.
    EXPECT_EQ(base::wait_for_multiple_objects(handles, base::INFINITE), base::WAIT_OBJECT_0 + 1);
    // A thread handle is not consumed by a wait.
    EXPECT_EQ(base::wait_for_multiple_objects(handles, 0), base::WAIT_OBJECT_0 + 1);
}

// One set of an auto-reset event releases exactly one of two waits; the other is released
// by the next set.
TEST(WaitThreads, AutoResetReleasesOneWaiterPerSet)
{
    base::Handle event = base::create_event(base::EventReset::Auto, base::EventState::NotSignalled);
    std::atomic<int> generation { 0 };
    std::atomic<int> woken { 0 };
    std::array<std::atomic<int>, 2> seen { -1, -1 };
    std::vector<base::Handle> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.push_back(base::create_thread(
            [&, i] {
                std::uint32_t const result = base::wait_for_single_object(event, base::INFINITE);
                // generation is 1 before the first set and 2 before the second, so each waiter
                // records the number of the set that released it.
                seen[i] = generation.load();
                ++woken;
                return result;
            },
            base::ThreadStart::Running));
    }
    generation = 1;
    base::set_event(event);
    // Waits until one waiter has run, so the first set is known to be consumed before the second
    // is made.
    while (woken.load() < 1)
        base::sleep(1);
    // The first set released one waiter and was consumed, not left signalled.
    EXPECT_EQ(base::wait_for_single_object(event, 0), base::WAIT_TIMEOUT);
    generation = 2;
    base::set_event(event);
    for (auto const& waiter : waiters)
        EXPECT_EQ(join(waiter), base::WAIT_OBJECT_0);
    EXPECT_EQ(woken.load(), 2);
    // One waiter per set gives 1 + 2 = 3; one set releasing both would give 2 or 4.
    EXPECT_EQ(seen[0] + seen[1], 3) << seen[0] << " " << seen[1];
}

TEST(WaitThreads, ManualResetReleasesEveryWaiter)
{
    base::Handle event = base::create_event(base::EventReset::Manual, base::EventState::NotSignalled);
    std::vector<base::Handle> waiters;
    for (int i = 0; i < 8; ++i) {
        waiters.push_back(
            base::create_thread([event] { return base::wait_for_single_object(event, base::INFINITE); },
                base::ThreadStart::Running));
    }
    // One set of a manual-reset event releases all eight.
    base::set_event(event);
    for (auto const& waiter : waiters)
        EXPECT_EQ(join(waiter), base::WAIT_OBJECT_0);
}

// Many threads hand one auto-reset token around: no set is lost and none counts twice.
TEST(WaitThreads, TokenPassingLosesNothing)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    base::Handle token = base::create_event(base::EventReset::Auto, base::EventState::Signalled);
    base::Handle stop = base::create_event(base::EventReset::Manual, base::EventState::NotSignalled);
    std::atomic<int> holders { 0 };
    std::atomic<int> taken { 0 };
    std::atomic<bool> overlap { false };
    std::vector<base::Handle> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(base::create_thread(
            [&] {
                // stop at index 0 wins over token when both are signalled, so once stop is set
                // each further wait ends its loop.
                std::array<base::Handle, 2> handles { stop, token };
                while (base::wait_for_multiple_objects(handles, base::INFINITE) == base::WAIT_OBJECT_0 + 1) {
                    // holders goes above 1 only if two threads hold the token at once.
                    if (++holders != 1) overlap = true;
                    --holders;
                    // The thread that reaches kRounds sets stop before passing the token on, so
                    // the next waiter sees stop at index 0.
                    if (++taken >= kRounds) base::set_event(stop);
                    base::set_event(token);
                }
                return 0u;
            },
            base::ThreadStart::Running));
    }
    for (auto const& thread : threads)
        join(thread);
    EXPECT_FALSE(overlap);
    EXPECT_GE(taken.load(), kRounds);
}

} // namespace
