/*
 * Keeps the process's single pointer and keyboard (focus, capture, cursor, key table, mouse-leave
 * tracking) in the shared state, always read and changed under its mutex, and turns injected input
 * into messages posted to window queues. Focus and capture setters change the state under the lock
 * and send their notifications only after releasing it, so the handlers run without the lock held.
 * Mouse injection moves the cursor, updates the button keys and checks leave tracking before it
 * picks the capture window or the window under the pointer. Key injection always targets the focus
 * window.
 */
#include "platform/ui/input.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/ui_state.h"

#include <utility>

namespace platform::ui {

using detail::find_window;
using detail::state;

namespace {

// Double-clicks count as presses too, so they set the button's key down like a plain press.
bool is_button_down(UINT m)
{
    return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_LBUTTONDBLCLK
        || m == WM_RBUTTONDBLCLK || m == WM_MBUTTONDBLCLK;
}

// Zero for messages without a button (move, wheel), which then leave the key table alone.
int button_key(UINT m)
{
    switch (m) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
        return VK_LBUTTON;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
        return VK_RBUTTON;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
        return VK_MBUTTON;
    default:
        return 0;
    }
}

// Shift and Control come from the same table, set by set_key_state or by injected keys.
unsigned mouse_key_flags(detail::InputState const& in)
{
    unsigned f = 0;
    if (in.keys[VK_LBUTTON]) f |= MK_LBUTTON;
    if (in.keys[VK_RBUTTON]) f |= MK_RBUTTON;
    if (in.keys[VK_MBUTTON]) f |= MK_MBUTTON;
    if (in.keys[VK_SHIFT]) f |= MK_SHIFT;
    if (in.keys[VK_CONTROL]) f |= MK_CONTROL;
    return f;
}

// Requires the lock: WM_MOUSELEAVE to the tracked window when the pointer is no longer over it.
void check_leave(detail::State& s, Hwnd now_over)
{
    // Leave tracking is one-shot: a tracked window that is gone, or that the pointer has left,
    // drops the tracking before anything is posted.
    auto* tracked = find_window(s, s.input.leave_tracked);
    if (!tracked) {
        s.input.leave_tracked = Hwnd::null;
        return;
    }
    bool over = false;
    // With a known window under the pointer, only that exact window counts as over; otherwise the
    // cursor is tested against the tracked window's rectangle at its screen origin.
    if (now_over != Hwnd::null)
        over = now_over == tracked->handle;
    else {
        Point const o = detail::screen_origin(s, *tracked);
        over = Rect { o.x, o.y, o.x + tracked->size.cx, o.y + tracked->size.cy }.contains(s.input.cursor);
    }
    if (!over) {
        s.input.leave_tracked = Hwnd::null;
        detail::post_locked(s, *tracked, WM_MOUSELEAVE, 0, 0, false, false);
    }
}

} // namespace

Hwnd set_focus(Hwnd window)
{
    auto& s = state();
    Hwnd old;
    {
        std::lock_guard lock(s.mutex);
        if (window != Hwnd::null && !find_window(s, window)) return Hwnd::null;
        old = s.input.focus;
        // Setting the current focus again sends no messages.
        if (old == window) return old;
        s.input.focus = window;
    }
    // WM_KILLFOCUS goes first and names the new focus; WM_SETFOCUS then names the old one.
    if (old != Hwnd::null) send_message(old, WM_KILLFOCUS, to_wparam(window), 0);
    if (window != Hwnd::null) send_message(window, WM_SETFOCUS, to_wparam(old), 0);
    return old;
}

Hwnd get_focus()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.input.focus;
}

Hwnd set_capture(Hwnd window)
{
    auto& s = state();
    Hwnd old;
    {
        std::lock_guard lock(s.mutex);
        if (window != Hwnd::null && !find_window(s, window)) return Hwnd::null;
        old = std::exchange(s.input.capture, window);
    }
    // Re-setting the same capture window sends nothing; the loser learns the new capture window
    // from lParam.
    if (old != Hwnd::null && old != window) send_message(old, WM_CAPTURECHANGED, 0, to_lparam(window));
    return old;
}

bool release_capture()
{
    auto& s = state();
    Hwnd old;
    {
        std::lock_guard lock(s.mutex);
        old = std::exchange(s.input.capture, Hwnd::null);
    }
    // Answers true even when nothing had the capture.
    if (old != Hwnd::null) send_message(old, WM_CAPTURECHANGED, 0, 0);
    return true;
}

Hwnd get_capture()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.input.capture;
}

Point get_cursor_pos()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.input.cursor;
}

void set_cursor_pos(Point screen)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.input.cursor = screen;
    check_leave(s, Hwnd::null);
}

short get_async_key_state(int virtual_key)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The key is masked to one byte, so 0x141 reads the slot of 0x41; only the down bit is ever
    // answered.
    return s.input.keys[size_t(virtual_key) & 0xFF] ? short(0x8000) : short(0);
}

short get_key_state(int virtual_key)
{
    return get_async_key_state(virtual_key);
}

void set_key_state(int virtual_key, KeyState key_state)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.input.keys[size_t(virtual_key) & 0xFF] = key_state == KeyState::Down;
}

bool get_input_state()
{
    auto q = detail::current_queue();
    // Looks for the input flag that the inject_ functions set on the messages they post.
    std::lock_guard lock(state().mutex);
    for (auto const& m : q->posted)
        if (m.input) return true;
    return false;
}

bool track_mouse_event(TrackMouseEventParams const& params)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!find_window(s, params.window)) return false;
    if (params.flags & TME_CANCEL) {
        // Cancelling another window's tracking, or cancelling without TME_LEAVE, changes nothing
        // yet still answers true.
        if ((params.flags & TME_LEAVE) && s.input.leave_tracked == params.window)
            s.input.leave_tracked = Hwnd::null;
        return true;
    }
    if (params.flags & TME_LEAVE) {
        s.input.leave_tracked = params.window;
        // Checked at once, so a pointer already outside the window gets WM_MOUSELEAVE now.
        check_leave(s, Hwnd::null);
    }
    return true;
}

Hwnd get_mouse_leave_window()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.input.leave_tracked;
}

bool inject_mouse(Hwnd window, UINT message, Point client, int wheel_delta)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* over = find_window(s, window);
    if (!over) return false;
    // Client (5, 7) on a window whose client origin is at screen (100, 200) puts the cursor at
    // (105, 207).
    s.input.cursor = detail::add_points(client, detail::screen_origin(s, *over));
    // Updated before the flags are built, so WM_LBUTTONDOWN carries MK_LBUTTON and WM_LBUTTONUP
    // does not.
    if (int const key = button_key(message)) s.input.keys[size_t(key)] = is_button_down(message);
    check_leave(s, window);

    auto* target = find_window(s, s.input.capture);
    bool const captured = target != nullptr;
    if (!target) target = over;
    // Under capture the point is relative to the capture window and may lie outside its client
    // area, even negative.
    Point const point = detail::subtract_points(s.input.cursor, detail::screen_origin(s, *target));
    unsigned const keys = mouse_key_flags(s.input);
    if (message == WM_MOUSEWHEEL)
        detail::post_locked(s, *target, message, make_wparam(int(keys), wheel_delta),
            lparam_from_point(s.input.cursor), true, false);
    else
        detail::post_locked(s, *target, message, keys, lparam_from_point(point), true,
            !captured && (message == WM_MOUSEMOVE || is_button_down(message)));
    return true;
}

bool inject_key(UINT message, int virtual_key)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* target = find_window(s, s.input.focus);
    if (!target) return false;
    // Any message other than WM_KEYUP counts as a press.
    bool const up = message == WM_KEYUP;
    auto& key = s.input.keys[size_t(virtual_key) & 0xFF];
    bool const was_down = key;
    key = !up;
    // Repeat count 1; bit 30 marks the key as down before, bit 31 a release: a first press gives
    // 0x00000001, a repeat 0x40000001, a release 0xC0000001.
    std::uint32_t lparam = 1;
    if (was_down || up) lparam |= 1u << 30;
    if (up) lparam |= 1u << 31;
    detail::post_locked(s, *target, message, WPARAM(virtual_key), LPARAM(lparam), true, false);
    return true;
}

} // namespace platform::ui
