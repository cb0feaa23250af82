/*
 * Tests process-wide input state: focus, mouse capture, injected mouse and key messages,
 * mouse-leave tracking and the handling of WM_SETCURSOR. Each test holds an InputReset. Its
 * destructor releases capture, clears focus, sets the listed keys up and clears the cursor, so
 * state set by one test does not reach the next. inject_mouse and inject_key change the cursor
 * position and key states at once but only queue their messages; TestWindow logs those messages
 * after run_until_idle dispatches them. Tests clear a window's log after creation so that only
 * injected traffic is counted.
 */
#include "platform/ui/cursor.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "test_window.h"

#include <gtest/gtest.h>

using namespace platform::ui;
using krbtest::TestWindow;

namespace {

struct InputReset {
    ~InputReset()
    {
        release_capture();
        set_focus(Hwnd::null);
        // Only keys that these tests press are reset.
        for (int vk : { VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_SHIFT, VK_CONTROL, VK_ESCAPE, int('A') })
            set_key_state(vk, KeyState::Up);
        set_cursor(Hcursor::null);
    }
};

} // namespace

TEST(Input, FocusMovesWithKillAndSetFocus)
{
    InputReset reset;
    TestWindow a, b;
    ASSERT_TRUE(a.create({ 0, 0, 10, 10 }));
    ASSERT_TRUE(b.create({ 0, 0, 10, 10 }));
    EXPECT_EQ(set_focus(a.hwnd()), Hwnd::null);
    // set_focus returns the previous focus window. a gets WM_KILLFOCUS naming b in its wparam, and
    // b gets WM_SETFOCUS naming a.
    EXPECT_EQ(set_focus(b.hwnd()), a.hwnd());
    EXPECT_EQ(get_focus(), b.hwnd());
    ASSERT_EQ(a.of(WM_KILLFOCUS).size(), 1u);
    EXPECT_EQ(a.of(WM_KILLFOCUS)[0].wparam, to_wparam(b.hwnd()));
    ASSERT_EQ(b.of(WM_SETFOCUS).size(), 1u);
    EXPECT_EQ(b.of(WM_SETFOCUS)[0].wparam, to_wparam(a.hwnd()));
    destroy_window(b.hwnd());
    // Destroying the focus window leaves no window with focus.
    EXPECT_EQ(get_focus(), Hwnd::null);
}

TEST(Input, CaptureChangesAreAnnouncedToTheLoser)
{
    InputReset reset;
    TestWindow a, b;
    ASSERT_TRUE(a.create({ 0, 0, 10, 10 }));
    ASSERT_TRUE(b.create({ 0, 0, 10, 10 }));
    EXPECT_EQ(set_capture(a.hwnd()), Hwnd::null);
    EXPECT_EQ(set_capture(a.hwnd()), a.hwnd());
    EXPECT_TRUE(a.of(WM_CAPTURECHANGED).empty()); // keeping it is no change
    EXPECT_EQ(set_capture(b.hwnd()), a.hwnd());
    ASSERT_EQ(a.of(WM_CAPTURECHANGED).size(), 1u);
    // The loser's lparam names the new holder; after release_capture it is 0.
    EXPECT_EQ(a.of(WM_CAPTURECHANGED)[0].lparam, to_lparam(b.hwnd()));
    EXPECT_TRUE(release_capture());
    ASSERT_EQ(b.of(WM_CAPTURECHANGED).size(), 1u);
    EXPECT_EQ(b.of(WM_CAPTURECHANGED)[0].lparam, 0);
    EXPECT_EQ(get_capture(), Hwnd::null);
    // A window destroyed while it holds the capture loses it first.
    set_capture(a.hwnd());
    destroy_window(a.hwnd());
    EXPECT_EQ(get_capture(), Hwnd::null);
    // a's count goes from one to two because destruction sends it another WM_CAPTURECHANGED.
    EXPECT_EQ(a.of(WM_CAPTURECHANGED).size(), 2u);
}

TEST(Input, InjectedMouseMessagesCarryButtonsPointAndCursor)
{
    InputReset reset;
    TestWindow top, child;
    ASSERT_TRUE(top.create({ 100, 100, 300, 300 }));
    ASSERT_TRUE(child.create({ 50, 60, 150, 160 }, WS_CHILD | WS_VISIBLE, top.hwnd()));
    // Creation messages are dispatched, then the child's log is cleared.
    run_until_idle();
    child.log.clear();

    // Points are given in the child's client coordinates.
    ASSERT_TRUE(inject_mouse(child.hwnd(), WM_LBUTTONDOWN, { 5, 6 }));
    set_key_state(VK_SHIFT, KeyState::Down);
    // Modifier state is read when a message is injected, not when it is dispatched, so this move
    // carries Shift even though Shift is up again by the time run_until_idle delivers it.
    ASSERT_TRUE(inject_mouse(child.hwnd(), WM_MOUSEMOVE, { 7, 8 }));
    set_key_state(VK_SHIFT, KeyState::Up);
    ASSERT_TRUE(inject_mouse(child.hwnd(), WM_LBUTTONUP, { 7, 8 }));
    ASSERT_TRUE(inject_mouse(child.hwnd(), WM_MOUSEWHEEL, { 7, 8 }, -240));
    EXPECT_TRUE(get_input_state());
    // 157 = 7 + 50 + 100 and 168 = 8 + 60 + 100: the last point is offset by the child's and then
    // the top window's origin.
    EXPECT_EQ(get_cursor_pos(), (Point { 157, 168 }));
    EXPECT_TRUE(get_async_key_state(VK_LBUTTON) == 0);
    run_until_idle();
    EXPECT_FALSE(get_input_state());

    auto down = child.of(WM_LBUTTONDOWN);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].wparam, MK_LBUTTON);
    EXPECT_EQ(point_from_lparam(down[0].lparam), (Point { 5, 6 }));
    auto move = child.of(WM_MOUSEMOVE);
    ASSERT_EQ(move.size(), 1u);
    EXPECT_EQ(move[0].wparam, MK_LBUTTON | MK_SHIFT);
    auto up = child.of(WM_LBUTTONUP);
    ASSERT_EQ(up.size(), 1u);
    // The button is already up when its release is injected, so no MK_LBUTTON.
    EXPECT_EQ(up[0].wparam, 0u);
    auto wheel = child.of(WM_MOUSEWHEEL);
    ASSERT_EQ(wheel.size(), 1u);
    EXPECT_EQ(get_wheel_delta_wparam(wheel[0].wparam), -240);
    // Unlike the other mouse messages, the wheel carries screen coordinates.
    EXPECT_EQ(point_from_lparam(wheel[0].lparam), (Point { 157, 168 })); // screen coordinates
    // The default handling hands the wheel on to the parent.
    EXPECT_EQ(top.of(WM_MOUSEWHEEL).size(), 1u);
    // Moves and presses ask for the cursor first; releases do not.
    auto set_cursor_msgs = child.of(WM_SETCURSOR);
    // One WM_SETCURSOR each for the press and the move. Its lparam packs the hit-test code in the
    // low word and the triggering message in the high word, and its wparam is the window.
    ASSERT_EQ(set_cursor_msgs.size(), 2u);
    EXPECT_EQ(hi_word(std::uintptr_t(set_cursor_msgs[0].lparam)), WM_LBUTTONDOWN);
    EXPECT_EQ(lo_word(std::uintptr_t(set_cursor_msgs[0].lparam)), HTCLIENT);
    EXPECT_EQ(hwnd_from_param(std::intptr_t(set_cursor_msgs[0].wparam)), child.hwnd());
}

TEST(Input, CaptureRoutesTheMouseToTheCapturingWindow)
{
    InputReset reset;
    TestWindow a, b;
    ASSERT_TRUE(a.create({ 0, 0, 100, 100 }));
    ASSERT_TRUE(b.create({ 200, 0, 300, 100 }));
    run_until_idle();
    a.log.clear();
    set_capture(a.hwnd());
    inject_mouse(b.hwnd(), WM_MOUSEMOVE, { 10, 10 });
    run_until_idle();
    EXPECT_TRUE(b.of(WM_MOUSEMOVE).empty());
    auto moves = a.of(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 1u);
    // b's (10,10) is (210,10) on screen, which equals a's client point because a sits at the
    // origin.
    EXPECT_EQ(point_from_lparam(moves[0].lparam), (Point { 210, 10 })); // a's client coordinates
    // While the mouse is captured, WM_SETCURSOR is not sent.
    EXPECT_TRUE(a.of(WM_SETCURSOR).empty());
}

TEST(Input, MouseLeaveIsPostedOnceWhenThePointerLeavesATrackedWindow)
{
    InputReset reset;
    TestWindow a, b;
    ASSERT_TRUE(a.create({ 0, 0, 100, 100 }));
    ASSERT_TRUE(b.create({ 200, 0, 300, 100 }));
    run_until_idle();
    inject_mouse(a.hwnd(), WM_MOUSEMOVE, { 10, 10 });
    ASSERT_TRUE(track_mouse_event({ TME_LEAVE, a.hwnd() }));
    EXPECT_EQ(get_mouse_leave_window(), a.hwnd());
    inject_mouse(a.hwnd(), WM_MOUSEMOVE, { 20, 20 });
    inject_mouse(b.hwnd(), WM_MOUSEMOVE, { 20, 20 });
    inject_mouse(b.hwnd(), WM_MOUSEMOVE, { 21, 20 });
    run_until_idle();
    // Only the first move onto b posts the leave, and tracking then ends, so the second move adds
    // nothing.
    EXPECT_EQ(a.of(WM_MOUSELEAVE).size(), 1u);
    EXPECT_EQ(get_mouse_leave_window(), Hwnd::null);

    // Tracking while the pointer is elsewhere reports the leave at once; moving the pointer
    // off a tracked window does too; a cancelled tracking reports nothing.
    ASSERT_TRUE(track_mouse_event({ TME_LEAVE, a.hwnd() }));
    run_until_idle();
    EXPECT_EQ(a.of(WM_MOUSELEAVE).size(), 2u);
    inject_mouse(a.hwnd(), WM_MOUSEMOVE, { 1, 1 });
    track_mouse_event({ TME_LEAVE, a.hwnd() });
    // (150,50) lies between a and b, so moving there is a leave.
    set_cursor_pos({ 150, 50 });
    run_until_idle();
    EXPECT_EQ(a.of(WM_MOUSELEAVE).size(), 3u);
    inject_mouse(a.hwnd(), WM_MOUSEMOVE, { 1, 1 });
    track_mouse_event({ TME_LEAVE, a.hwnd() });
    // TME_CANCEL ends the tracking, so the count stays at three.
    track_mouse_event({ TME_LEAVE | TME_CANCEL, a.hwnd() });
    set_cursor_pos({ 150, 50 });
    run_until_idle();
    EXPECT_EQ(a.of(WM_MOUSELEAVE).size(), 3u);
}

TEST(Input, KeysGoToTheFocusWindowWithTheirFlags)
{
    InputReset reset;
    TestWindow a;
    ASSERT_TRUE(a.create({ 0, 0, 10, 10 }));
    // With no focus window the key cannot be delivered, and inject_key reports false.
    EXPECT_FALSE(inject_key(WM_KEYDOWN, VK_ESCAPE)); // no focus
    set_focus(a.hwnd());
    inject_key(WM_KEYDOWN, VK_ESCAPE);
    // A negative value means the key is down.
    EXPECT_LT(get_async_key_state(VK_ESCAPE), 0);
    inject_key(WM_KEYDOWN, VK_ESCAPE); // auto-repeat
    inject_key(WM_KEYUP, VK_ESCAPE);
    EXPECT_EQ(get_async_key_state(VK_ESCAPE), 0);
    run_until_idle();
    auto downs = a.of(WM_KEYDOWN);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].wparam, WPARAM(VK_ESCAPE));
    EXPECT_EQ(std::uint32_t(downs[0].lparam), 1u);
    // The repeat count is 1. A repeated press also sets bit 30 because the key was already down,
    // and the release adds bit 31 as well.
    EXPECT_EQ(std::uint32_t(downs[1].lparam), 1u | (1u << 30));
    auto ups = a.of(WM_KEYUP);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(std::uint32_t(ups[0].lparam), 1u | (1u << 30) | (1u << 31));
    // One WM_CHAR is sent for each press.
    EXPECT_EQ(a.of(WM_CHAR).size(), 2u); // Escape types a character
}

TEST(Input, TheDefaultSetCursorUsesTheClassCursorUnlessTheParentDecides)
{
    InputReset reset;
    Hcursor const hand = load_cursor(nullptr, IDC_HAND);
    ASSERT_NE(hand, Hcursor::null);
    ASSERT_TRUE(
        register_class({ "KrbHandClass", {}, 0, std::nullopt, hand }) || is_class_registered("KrbHandClass"));
    TestWindow parent;
    ASSERT_TRUE(parent.create({ 0, 0, 100, 100 }));
    CreateWindowParams p;
    p.class_name = "KrbHandClass";
    p.style = WS_CHILD | WS_VISIBLE;
    p.rect = { 0, 0, 50, 50 };
    p.parent = parent.hwnd();
    Hwnd const child = create_window(p);
    ASSERT_NE(child, Hwnd::null);
    run_until_idle();
    inject_mouse(child, WM_MOUSEMOVE, { 1, 1 });
    run_until_idle();
    EXPECT_EQ(get_cursor(), hand);
    // The parent is asked first; it does not handle the message, so the child's default applies
    // the class cursor.
    EXPECT_EQ(parent.of(WM_SETCURSOR).size(), 1u); // asked first

    Hcursor const cross = load_cursor(nullptr, IDC_CROSS);
    // Returning 1 tells the child's default handling that the parent has set the cursor, so the
    // class cursor is not applied.
    parent.on_message = [&](Hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_SETCURSOR) return std::nullopt;
        set_cursor(cross);
        return 1;
    };
    inject_mouse(child, WM_MOUSEMOVE, { 2, 1 });
    run_until_idle();
    EXPECT_EQ(get_cursor(), cross);
    destroy_window(child);
}
