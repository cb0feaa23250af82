/*
 * Tests window timers driven through the message queue. WM_TIMER arrives with the timer id in
 * wparam, and the k-th tick of a timer comes no earlier than k periods after it was set. A late
 * timer gives one tick rather than a burst, and timers keep firing inside a nested run_until loop.
 * Setting an id again replaces its period, timers vanish with their window, and a dead handle
 * cannot get one.
 */
#include "platform/ui/message_queue.h"
#include "platform/ui/timer.h"
#include "test_window.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace platform::ui;
using krbtest::TestWindow;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Timer, EachTimerFiresNoSoonerThanItsPeriodsAllow)
{
    TestWindow w;
    // Style 0 keeps the window hidden; the timers fire all the same.
    ASSERT_TRUE(w.create({ 0, 0, 10, 10 }, 0));
    std::vector<Clock::time_point> fast, slow;
    w.on_message = [&](Hwnd, UINT m, WPARAM id, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_TIMER) (id == 1 ? fast : slow).push_back(Clock::now());
        // Every message is answered with 0, so none reaches the default procedure.
        return 0;
    };
    auto const start = Clock::now();
    ASSERT_TRUE(set_timer(w.hwnd(), 1, 20));
    ASSERT_TRUE(set_timer(w.hwnd(), 2, 70));
    // Eight fast and two slow ticks need at least 160 ms; the 20 s limit only stops a hang.
    ASSERT_TRUE(run_until([&] { return fast.size() >= 8 && slow.size() >= 2; }, 20s));
    // The k-th tick never comes before k periods have passed; a timer that fell behind does
    // not catch up with a burst.
    for (size_t k = 0; k < fast.size(); ++k)
        EXPECT_GE(fast[k] - start, 20ms * (k + 1)) << k;
    for (size_t k = 0; k < slow.size(); ++k)
        EXPECT_GE(slow[k] - start, 70ms * (k + 1)) << k;
    EXPECT_TRUE(kill_timer(w.hwnd(), 1));
    // A second kill of the same id fails because the timer is already gone, while id 2 is
    // untouched.
    EXPECT_FALSE(kill_timer(w.hwnd(), 1));
    EXPECT_FALSE(has_timer(w.hwnd(), 1));
    EXPECT_TRUE(has_timer(w.hwnd(), 2));
}

TEST(Timer, TimersKeepFiringInsideANestedModalLoop)
{
    TestWindow owner, other;
    ASSERT_TRUE(owner.create({ 0, 0, 10, 10 }, 0));
    ASSERT_TRUE(other.create({ 0, 0, 10, 10 }, 0));
    std::vector<int> owner_depths, other_depths;
    bool posted_inside = false;
    bool modal_done = false;
    other.on_message = [&](Hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_TIMER) {
            // Depth 1 is the outer run_until; depth 2 is the one started from owner's WM_APP
            // handler.
            other_depths.push_back(message_loop_depth());
            // A message posted from inside the modal loop must also be dispatched by it.
            post_message(other.hwnd(), WM_APP + 1, 0, 0);
        }
        if (m == WM_APP + 1) posted_inside = message_loop_depth() == 2;
        return 0;
    };
    owner.on_message = [&](Hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_TIMER) owner_depths.push_back(message_loop_depth());
        if (m == WM_APP) {
            // A modal loop started from a handler, as a dialog or a drag does.
            modal_done = run_until([&] { return owner_depths.size() >= 3 && other_depths.size() >= 3; }, 20s);
        }
        return 0;
    };
    ASSERT_TRUE(set_timer(owner.hwnd(), 7, 15));
    ASSERT_TRUE(set_timer(other.hwnd(), 9, 25));
    post_message(owner.hwnd(), WM_APP, 0, 0);
    // The WM_APP entry is logged before its handler runs, so the depth check makes sure the nested
    // loop has returned.
    ASSERT_TRUE(run_until([&] { return owner.of(WM_APP).size() == 1u && message_loop_depth() == 1; }, 1s));
    // The outer loop comes back only after the modal one ended.
    EXPECT_TRUE(modal_done);
    ASSERT_GE(owner_depths.size(), 3u);
    // Every tick was handled in the nested loop, at depth 2.
    for (int d : owner_depths)
        EXPECT_EQ(d, 2);
    for (int d : other_depths)
        EXPECT_EQ(d, 2);
    EXPECT_TRUE(posted_inside);
    EXPECT_EQ(owner.of(WM_TIMER)[0].wparam, 7u);
    EXPECT_EQ(other.of(WM_TIMER)[0].wparam, 9u);
}

TEST(Timer, ATimerThatFellBehindFiresOnce)
{
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 10, 10 }, 0));
    ASSERT_TRUE(set_timer(w.hwnd(), 3, 10));
    // About twelve 10 ms periods pass while nothing reads the queue.
    std::this_thread::sleep_for(120ms);
    Message m;
    // Looking without removal leaves it due.
    ASSERT_TRUE(peek_message(m, Hwnd::null, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    // A second peek still finds the tick, so the first did not consume it.
    ASSERT_TRUE(peek_message(m, Hwnd::null, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    EXPECT_EQ(m.wparam, 3u);
    run_until_idle();
    // The missed periods collapse into a single WM_TIMER.
    EXPECT_EQ(w.of(WM_TIMER).size(), 1u);
}

TEST(Timer, TimersDieWithTheirWindowAndNeedALiveWindow)
{
    Hwnd h;
    {
        TestWindow w;
        ASSERT_TRUE(w.create({ 0, 0, 10, 10 }, 0));
        h = w.hwnd();
        ASSERT_TRUE(set_timer(h, 1, 10));
    }
    // TestWindow's destructor destroyed the window at the end of the block, so h no longer names a
    // window.
    EXPECT_FALSE(has_timer(h, 1));
    EXPECT_FALSE(set_timer(h, 1, 10));
    EXPECT_FALSE(kill_timer(h, 1));
    std::this_thread::sleep_for(30ms);
    // No tick was queued for the dead window, so run_until_idle finds nothing to process.
    EXPECT_EQ(run_until_idle(), 0u);
}

TEST(Timer, SettingAnExistingTimerAgainReplacesIt)
{
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 10, 10 }, 0));
    ASSERT_TRUE(set_timer(w.hwnd(), 1, 10));
    // Setting id 1 again replaces the 10 ms period with 60 s, so 40 ms later no tick has come.
    ASSERT_TRUE(set_timer(w.hwnd(), 1, 60000));
    std::this_thread::sleep_for(40ms);
    run_until_idle();
    EXPECT_TRUE(w.of(WM_TIMER).empty());
}
