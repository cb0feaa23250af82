/*
 * Tests the message queue across threads: posts from several threads, sends that cross threads and
 * run on the window's owner, sends nested both ways, a thread that ends with a live window, and
 * waits that end on invalidation or on messages. Each test creates its windows on the thread that
 * pumps them. Other threads post, send or invalidate while the owner pumps with run_until or waits
 * with wait_message, msg_wait_for_multiple_objects or wait_with_message_loop. Every wait is
 * bounded, so a lost wake or a deadlock fails the test instead of hanging it.
 */
#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/timer.h"
#include "test_window.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace platform::ui;
using krbtest::TestWindow;
using namespace std::chrono_literals;

TEST(MessageQueueThreads, PostsFromOtherThreadsArriveInEachThreadsOrder)
{
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 10, 10 }, 0));
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    // One list per posting thread, indexed by the thread number carried in wparam; only the
    // handler appends to them, and it runs here while run_until pumps.
    std::vector<std::vector<int>> got(kThreads);
    w.on_message = [&](Hwnd, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
        // lparam holds the sequence number i, so each list should read 0, 1, ..., kEach - 1.
        if (m == WM_APP) got[wp].push_back(int(lp));
        return 0;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                post_message(w.hwnd(), WM_APP, WPARAM(t), LPARAM(i));
        });
    // Counts arrivals over all lists; the goal is 4 * 200 = 800.
    auto const all_in = [&] {
        size_t n = 0;
        for (auto const& g : got)
            n += g.size();
        return n == size_t(kThreads * kEach);
    };
    // Pumps until all 800 have arrived rather than until idle, because the queue can run empty
    // while the workers are still posting.
    EXPECT_TRUE(run_until(all_in, 30s));
    for (auto& t : threads)
        t.join();
    // Only the order within one sender is checked; messages from different threads may interleave
    // in any way.
    for (auto const& g : got) {
        ASSERT_EQ(g.size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(g[size_t(i)], i);
    }
}

TEST(MessageQueueThreads, ASendFromAnotherThreadRunsOnTheOwnerAndWaitsForTheAnswer)
{
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 10, 10 }, 0));
    std::thread::id handled_on;
    w.on_message = [&](Hwnd, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_APP) return std::nullopt;
        handled_on = std::this_thread::get_id();
        return LRESULT(wp + 1);
    };
    // The send blocks its worker until this thread handles it, so the test must pump here; calling
    // answer.get() first would leave the message unhandled.
    auto answer = std::async(std::launch::async, [&] { return send_message(w.hwnd(), WM_APP, 41, 0); });
    EXPECT_TRUE(run_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 30s));
    // The handler answers wparam + 1, so 41 comes back as 42.
    EXPECT_EQ(answer.get(), 42);
    EXPECT_EQ(handled_on, std::this_thread::get_id());
}

TEST(MessageQueueThreads, SendsBackAndForthBetweenTwoThreadsDoNotDeadlock)
{
    TestWindow mine;
    ASSERT_TRUE(mine.create({ 0, 0, 10, 10 }, 0));
    // The worker creates its window on its own thread and passes the handle back only once it
    // exists.
    std::promise<Hwnd> theirs_made;
    auto theirs_future = theirs_made.get_future();
    std::atomic<bool> finished { false };
    LRESULT worker_answer = 0;

    std::thread worker([&] {
        TestWindow theirs;
        theirs.create({ 0, 0, 10, 10 }, 0);
        // Chain: the worker sends WM_APP to mine; mine's handler sends WM_APP + 1 here while the
        // worker still waits in that send; this handler sends WM_APP + 2 back to mine, which
        // answers 1. Then 1 + 10 = 11 here and 11 + 100 = 111 for the worker.
        theirs.on_message = [&](Hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_APP + 1) // sent by the main thread while this one waits in its own send
                return send_message(mine.hwnd(), WM_APP + 2, 0, 0) + 10;
            return std::nullopt;
        };
        theirs_made.set_value(theirs.hwnd());
        // The main thread starts pumping only after it has assigned mine.on_message, so this send
        // cannot reach the handler before it is set.
        worker_answer = send_message(mine.hwnd(), WM_APP, 0, 0);
        finished = true;
    });
    Hwnd const theirs = theirs_future.get();
    mine.on_message = [&](Hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_APP) return send_message(theirs, WM_APP + 1, 0, 0) + 100;
        if (m == WM_APP + 2) return 1;
        return std::nullopt;
    };
    // finished is atomic because the worker sets it while this thread polls it.
    EXPECT_TRUE(run_until([&] { return finished.load(); }, 30s));
    worker.join();
    EXPECT_EQ(worker_answer, 111);
}

TEST(MessageQueueThreads, AnEndedThreadTakesItsWindowsAlongAndReleasesItsSenders)
{
    std::promise<Hwnd> made;
    auto made_future = made.get_future();
    std::promise<void> go;
    auto go_future = go.get_future();
    std::thread worker([&] {
        // Uses create_window directly rather than a TestWindow, so nothing on the worker destroys
        // the window when its thread ends.
        TestWindow::ensure_class();
        CreateWindowParams p;
        p.class_name = TestWindow::kClassName;
        p.rect = { 0, 0, 10, 10 };
        made.set_value(create_window(p));
        go_future.wait();
        std::this_thread::sleep_for(20ms);
        // Ends without pumping its queue and without destroying its window.
    });
    Hwnd const h = made_future.get();
    ASSERT_TRUE(is_window(h));
    // set_timer refuses a window that belongs to another thread.
    EXPECT_FALSE(set_timer(h, 1, 10)); // a window of another thread
    go.set_value();
    // The worker never pumps, so this send returns only once the worker's end releases it, with 0
    // as the answer.
    EXPECT_EQ(send_message(h, WM_APP, 0, 0), 0);
    worker.join();
    // Once the worker has ended, its window is gone and posts to it fail.
    EXPECT_FALSE(is_window(h));
    EXPECT_FALSE(post_message(h, WM_APP, 0, 0));
}

TEST(MessageQueueThreads, InvalidationFromAnotherThreadWakesTheOwnersLoop)
{
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 30, 30 }));
    // Handles the paint that creation queued and clears the log, so the only WM_PAINT counted is
    // the one caused by the worker.
    run_until_idle();
    w.log.clear();
    std::thread worker([&] {
        std::this_thread::sleep_for(20ms);
        invalidate_rect(w.hwnd(), Rect { 1, 1, 2, 2 }, Erase::No);
    });
    // Only the invalidation can end this wait early: the bound is far beyond the worker's pause.
    auto const start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_message(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    run_until_idle();
    EXPECT_EQ(w.of(WM_PAINT).size(), 1u);
    worker.join();
}

TEST(MessageQueueThreads, InvalidationFromAnotherThreadEndsAWaitOnObjects)
{
    namespace base = platform::base;
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 30, 30 }));
    run_until_idle();
    w.log.clear();
    // A manual-reset event that nothing ever sets, so the queue is the only thing that can end the
    // wait.
    base::Handle const never = base::create_event(base::EventReset::Manual, base::EventState::NotSignalled);
    std::vector<base::Handle> const handles { never };
    std::thread worker([&] {
        std::this_thread::sleep_for(20ms);
        invalidate_rect(w.hwnd(), Rect { 1, 1, 2, 2 }, Erase::No);
    });
    // Only the paint can end this wait early: the time limit is far beyond the worker's pause.
    auto const start = std::chrono::steady_clock::now();
    // The index one past the last handle (here WAIT_OBJECT_0 + 1) means the queue ended the wait,
    // not an object.
    EXPECT_EQ(msg_wait_for_multiple_objects(handles, 60'000), base::WAIT_OBJECT_0 + 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    worker.join();
    run_until_idle();
    EXPECT_EQ(w.of(WM_PAINT).size(), 1u);
}

TEST(MessageQueueThreads, AWaitOnObjectsAlsoEndsForMessages)
{
    namespace base = platform::base;
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 10, 10 }, 0));
    base::Handle const event = base::create_event(base::EventReset::Manual, base::EventState::NotSignalled);
    std::vector<base::Handle> const handles { event };
    // No handle set and nothing queued: a zero timeout gives WAIT_TIMEOUT.
    EXPECT_EQ(msg_wait_for_multiple_objects(handles, 0), base::WAIT_TIMEOUT);
    post_message(w.hwnd(), WM_APP, 0, 0);
    // The posted message takes the slot after the handles: with one handle that is WAIT_OBJECT_0 +
    // 1.
    EXPECT_EQ(msg_wait_for_multiple_objects(handles, 0), base::WAIT_OBJECT_0 + 1);
    // With no handles the queue's slot is index 0.
    EXPECT_EQ(msg_wait_for_multiple_objects({}, 0), base::WAIT_OBJECT_0);
    base::set_event(event);
    EXPECT_EQ(msg_wait_for_multiple_objects(handles, 0), base::WAIT_OBJECT_0); // objects first
    // Drains the WM_APP posted above, which is still queued.
    run_until_idle();

    // A list of MAXIMUM_WAIT_OBJECTS handles is rejected with WAIT_FAILED.
    std::vector<base::Handle> const too_many(base::MAXIMUM_WAIT_OBJECTS, event);
    EXPECT_EQ(msg_wait_for_multiple_objects(too_many, 0), base::WAIT_FAILED);
}

TEST(MessageQueueThreads, WaitingForAWorkerThatSendsToUsHandlesItsCalls)
{
    namespace base = platform::base;
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 10, 10 }, 0));
    int calls = 0;
    w.on_message = [&](Hwnd, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_APP) return std::nullopt;
        ++calls;
        return LRESULT(wp);
    };
    // A ticker that calls into this thread synchronously, like a marshalled interface.
    bool all_answered = true;
    base::Handle const worker = base::create_thread(
        [&]() -> std::uint32_t {
            // Each of the 20 sends blocks the worker until this thread answers it with wparam.
            for (WPARAM i = 1; i <= 20; ++i)
                all_answered = all_answered && send_message(w.hwnd(), WM_APP, i, 0) == LRESULT(i);
            return 0;
        },
        base::ThreadStart::Running);
    ASSERT_TRUE(worker);
    // The wait must handle the worker's sends while it waits; a wait that ignored them would leave
    // the worker stuck on its first send, and the thread handle would never be signalled.
    EXPECT_TRUE(wait_with_message_loop(worker));
    EXPECT_EQ(calls, 20);
    EXPECT_TRUE(all_answered);
}

TEST(MessageQueueThreads, MovingAWindowOfAnotherThreadRunsItsHandlersThere)
{
    std::promise<Hwnd> made;
    std::atomic<bool> stop { false };
    std::atomic<std::uint32_t> sized_on { 0 };
    // Written before made.set_value and read only after owner.join, so it needs no atomic;
    // sized_on is atomic because it may be written while this thread runs.
    std::uint32_t owner_id = 0;
    std::thread owner([&] {
        owner_id = platform::base::current_thread_id();
        TestWindow w;
        w.create({ 0, 0, 10, 10 }, 0);
        w.on_message = [&](Hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_SIZE) sized_on = platform::base::current_thread_id();
            return std::nullopt;
        };
        made.set_value(w.hwnd());
        // The owner keeps pumping until stop, so that the move's WM_SIZE can be handled on this
        // thread.
        run_until([&] { return stop.load(); }, 60s);
    });
    Hwnd const h = made.get_future().get();
    EXPECT_TRUE(move_window(h, { 0, 0, 20, 20 }));
    // The client rect already has the new size when move_window returns.
    EXPECT_EQ(get_client_rect(h), (Rect { 0, 0, 20, 20 }));
    stop = true;
    owner.join();
    EXPECT_EQ(sized_on.load(), owner_id);
}
