/*
 * Tests the message queue on one thread: the order of posted messages across windows, sends that
 * run at once, filtered peeks, paint coming after posted messages, the quit message, messages to
 * destroyed windows, key translation and the limits of the loops. Each test queues work with
 * post_message, invalidate_rect or set_timer. It then drains the queue with run_until_idle,
 * run_until or run_for, or takes messages one by one with peek_message or get_message. Results are
 * read from the handler's own records or from the TestWindow log through of().
 */
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/timer.h"
#include "test_window.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace platform::ui;
using krbtest::TestWindow;
using namespace std::chrono_literals;

namespace {

// Collects the wparam of each logged message of the given type in log order, so a test can compare
// a whole sequence at once.
std::vector<WPARAM> app_params(TestWindow const& w, UINT message)
{
    std::vector<WPARAM> out;
    for (auto const& m : w.of(message))
        out.push_back(m.wparam);
    return out;
}

} // namespace

TEST(MessageQueue, PostedMessagesKeepTheirOrderAcrossWindows)
{
    TestWindow a, b;
    ASSERT_TRUE(a.create({ 0, 0, 10, 10 }, 0));
    ASSERT_TRUE(b.create({ 0, 0, 10, 10 }, 0));
    std::vector<std::pair<Hwnd, WPARAM>> seen;
    auto record = [&](Hwnd h, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_APP) seen.push_back({ h, w });
        return std::nullopt;
    };
    a.on_message = record;
    b.on_message = record;
    // Even numbers go to a and odd numbers to b, so one shared list shows the order across both
    // windows.
    for (WPARAM i = 0; i < 6; ++i)
        ASSERT_TRUE(post_message(i % 2 ? b.hwnd() : a.hwnd(), WM_APP, i, 0));
    EXPECT_TRUE(seen.empty()); // nothing runs before the loop
    run_until_idle();
    ASSERT_EQ(seen.size(), 6u);
    for (WPARAM i = 0; i < 6; ++i) {
        EXPECT_EQ(seen[i].second, i);
        EXPECT_EQ(seen[i].first, i % 2 ? b.hwnd() : a.hwnd());
    }
}

TEST(MessageQueue, SendToAWindowOfTheSameThreadRunsBeforeReturning)
{
    TestWindow a, b;
    ASSERT_TRUE(a.create({ 0, 0, 10, 10 }, 0));
    ASSERT_TRUE(b.create({ 0, 0, 10, 10 }, 0));
    b.on_message = [&](Hwnd, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_APP + 1) return LRESULT(w * 2);
        return std::nullopt;
    };
    LRESULT inner = 0;
    // Inside a's handler, the post to b stays queued while the send to b runs b's handler before
    // send_message returns.
    a.on_message = [&](Hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_APP) return std::nullopt;
        // A posted message for b waits; the send runs at once.
        post_message(b.hwnd(), WM_APP + 2, 0, 0);
        inner = send_message(b.hwnd(), WM_APP + 1, 21, 0);
        return 5;
    };
    // a answers 5 and b doubles its wparam: 21 * 2 = 42.
    EXPECT_EQ(send_message(a.hwnd(), WM_APP, 0, 0), 5);
    EXPECT_EQ(inner, 42);
    EXPECT_EQ(b.of(WM_APP + 1).size(), 1u);
    // b's posted message waits for the loop, after the send has already run.
    EXPECT_TRUE(b.of(WM_APP + 2).empty());
    run_until_idle();
    EXPECT_EQ(b.of(WM_APP + 2).size(), 1u);
    EXPECT_EQ(send_message(Hwnd(0x7FFFFFF0u), WM_APP, 0, 0), 0);
}

TEST(MessageQueue, FilteredPeekLeavesTheOtherMessagesInPlace)
{
    TestWindow a, b;
    ASSERT_TRUE(a.create({ 0, 0, 10, 10 }, 0));
    ASSERT_TRUE(b.create({ 0, 0, 10, 10 }, 0));
    // Queue order: a 1, b 2, a (WM_APP + 5) 3, a 4.
    post_message(a.hwnd(), WM_APP, 1, 0);
    post_message(b.hwnd(), WM_APP, 2, 0);
    post_message(a.hwnd(), WM_APP + 5, 3, 0);
    post_message(a.hwnd(), WM_APP, 4, 0);

    Message m;
    // By window.
    ASSERT_TRUE(peek_message(m, b.hwnd(), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wparam, 2u);
    EXPECT_FALSE(peek_message(m, b.hwnd(), 0, 0, PM_REMOVE));
    // By range, without removal: the same message twice.
    ASSERT_TRUE(peek_message(m, Hwnd::null, WM_APP + 5, WM_APP + 5, PM_NOREMOVE));
    EXPECT_EQ(m.wparam, 3u);
    ASSERT_TRUE(peek_message(m, Hwnd::null, WM_APP + 5, WM_APP + 5, PM_NOREMOVE));
    EXPECT_EQ(m.wparam, 3u);
    ASSERT_TRUE(peek_message(m, Hwnd::null, WM_APP + 5, WM_APP + 5, PM_REMOVE));
    EXPECT_EQ(m.wparam, 3u);
    // The rest, in order.
    run_until_idle();
    // a still gets 1 and 4 in posted order; the message removed by peek was never dispatched.
    EXPECT_EQ(app_params(a, WM_APP), (std::vector<WPARAM> { 1, 4 }));
    EXPECT_TRUE(app_params(a, WM_APP + 5).empty());
    EXPECT_TRUE(b.of(WM_APP).empty());
}

TEST(MessageQueue, PostedMessagesComeBeforePaintAndPaintIsNeverQueuedTwice)
{
    TestWindow a;
    ASSERT_TRUE(a.create({ 0, 0, 20, 20 }));
    run_until_idle();
    a.log.clear();
    // Two invalidations with a post between them: the post comes out first, and both rectangles
    // come out as one WM_PAINT.
    invalidate_rect(a.hwnd(), Rect { 0, 0, 5, 5 }, Erase::No);
    post_message(a.hwnd(), WM_APP, 0, 0);
    invalidate_rect(a.hwnd(), Rect { 5, 5, 10, 10 }, Erase::No);
    Message m;
    ASSERT_TRUE(peek_message(m, Hwnd::null, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_APP);
    ASSERT_TRUE(peek_message(m, Hwnd::null, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_PAINT);
    dispatch_message(m);
    // After the one dispatched paint nothing is left, not even for the second rectangle.
    EXPECT_FALSE(peek_message(m, Hwnd::null, 0, 0, PM_REMOVE));
    EXPECT_EQ(a.of(WM_PAINT).size(), 1u);
}

TEST(MessageQueue, QuitComesAfterPostedMessagesAndStopsTheLoops)
{
    TestWindow a;
    ASSERT_TRUE(a.create({ 0, 0, 10, 10 }, 0));
    post_message(a.hwnd(), WM_APP, 0, 0);
    post_quit_message(7);
    post_message(a.hwnd(), WM_APP, 1, 0);
    // The loop handles both posted messages, then stops at the quit and leaves it pending.
    EXPECT_EQ(run_until_idle(), 2u);
    // With the quit still pending, run_until stops at once and reports that its condition was not
    // met.
    EXPECT_FALSE(run_until([] { return false; }, 10s));
    Message m;
    EXPECT_FALSE(get_message(m));
    // get_message returns false for WM_QUIT and hands over the exit code 7 in wparam; after that
    // the quit is no longer pending.
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wparam, 7u);
    EXPECT_FALSE(peek_message(m));
}

TEST(MessageQueue, MessagesOfADestroyedWindowAreDropped)
{
    TestWindow a;
    ASSERT_TRUE(a.create({ 0, 0, 10, 10 }, 0));
    Hwnd const h = a.hwnd();
    // This message is queued before destruction and is then dropped, not delivered.
    post_message(h, WM_APP, 0, 0);
    ASSERT_TRUE(destroy_window(h));
    EXPECT_FALSE(post_message(h, WM_APP, 0, 0));
    EXPECT_EQ(run_until_idle(), 0u);
    EXPECT_TRUE(a.of(WM_APP).empty());
    // Dispatching a hand-built message for the destroyed handle returns 0 and reaches no handler.
    EXPECT_EQ(dispatch_message(Message { h, WM_APP, 0, 0, 0, {} }), 0);
}

TEST(MessageQueue, TranslateTurnsTypingKeysIntoCharacters)
{
    TestWindow a;
    ASSERT_TRUE(a.create({ 0, 0, 10, 10 }, 0));
    // typed is the WM_CHAR wparam that should follow the key, or 0 when no character is expected.
    struct Case {
        int key;
        int typed; // 0: nothing
    } const cases[] = { { 'A', 'a' }, { '7', '7' }, { VK_RETURN, '\r' }, { VK_ESCAPE, 0x1B }, { VK_LEFT, 0 },
        { VK_F1, 0 } };
    for (auto const& c : cases) {
        a.log.clear();
        // translate_message returns true only when it queues a WM_CHAR, which run_until_idle then
        // delivers. 'A' without shift gives 'a'; arrows and function keys give nothing.
        EXPECT_EQ(translate_message(Message { a.hwnd(), WM_KEYDOWN, WPARAM(c.key), 1, 0, {} }), c.typed != 0);
        run_until_idle();
        auto chars = a.of(WM_CHAR);
        ASSERT_EQ(chars.size(), c.typed ? 1u : 0u) << c.key;
        if (c.typed) {
            EXPECT_EQ(chars[0].wparam, WPARAM(c.typed));
        }
    }
    // Key releases never yield characters.
    EXPECT_FALSE(translate_message(Message { a.hwnd(), WM_KEYUP, 'A', 0, 0, {} }));
}

TEST(MessageQueue, RunUntilGivesUpAtItsLimit)
{
    EXPECT_FALSE(run_until([] { return false; }, 20ms));
    // A condition that is already true wins, even with a zero limit.
    EXPECT_TRUE(run_until([] { return true; }, 0ms));
    // Once the loops have returned, no loop is left open.
    EXPECT_EQ(message_loop_depth(), 0);
}

// Messages that never let the queue empty: a timer whose handler outlasts its period is due at
// every look, and a message whose handler posts it again is always waiting. Both loops still
// end at their limit: each handler takes at least 20 ms, so no more than limit / 20 ms + 1 of
// them start before it.
TEST(MessageQueue, TheLoopsEndAtTheirLimitWhileMessagesKeepComing)
{
    // With 20 ms handlers and a 200 ms limit, at most 200 / 20 + 1 = 11 handlers can start.
    constexpr auto kHandler = 20ms;
    constexpr auto kLimit = 200ms;
    // 500 handlers * 20 ms = 10 s, so the 5 s bound below fails if a loop ignores its limit.
    constexpr int kCap = 500; // without a limit, the messages stop after 10 s
    constexpr UINT kAgain = WM_APP + 7;
    struct Case {
        char const* name;
        bool timer;
        bool until;
    };
    for (auto const& c : { Case { "timer, run_until", true, true }, Case { "timer, run_for", true, false },
             Case { "posted, run_until", false, true }, Case { "posted, run_for", false, false } }) {
        SCOPED_TRACE(c.name);
        TestWindow w;
        ASSERT_TRUE(w.create({ 0, 0, 50, 50 }));
        int handled = 0;
        w.on_message = [&](Hwnd h, UINT m, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
            if ((m == WM_TIMER && wparam == 1) || m == kAgain) {
                std::this_thread::sleep_for(kHandler);
                if (++handled >= kCap)
                    kill_timer(h, 1);
                else if (m == kAgain)
                    post_message(h, kAgain, 0, 0);
                return 0;
            }
            return std::nullopt;
        };
        if (c.timer)
            ASSERT_TRUE(set_timer(w.hwnd(), 1, 1));
        else
            ASSERT_TRUE(post_message(w.hwnd(), kAgain, 0, 0));
        auto const start = std::chrono::steady_clock::now();
        if (c.until)
            EXPECT_FALSE(run_until([] { return false; }, kLimit));
        else
            run_for(kLimit);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_LE(handled, int(kLimit / kHandler) + 1);
        // Cleanup for the next case: stop the timer and clear the handler, so the drain below
        // handles a pending kAgain without posting it again.
        kill_timer(w.hwnd(), 1);
        w.on_message = {};
        run_until_idle();
    }
}
