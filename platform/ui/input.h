#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/message.h"

// Input state of the process (one pointer, one keyboard): keyboard focus, mouse capture,
// cursor position, key state, mouse-leave tracking; and the injection of input as a host
// program or a test delivers it. Any thread.
namespace platform::ui {

// Sends WM_KILLFOCUS to the old focus window and WM_SETFOCUS to the new one; answers the old
// one. Null clears the focus; a handle that is no window changes nothing (null answered).
Hwnd set_focus(Hwnd window);
Hwnd get_focus();

// Mouse capture: mouse input goes to this window wherever the pointer is. The window losing
// the capture gets WM_CAPTURECHANGED (lParam: the new capture window, or null). Capture does
// not nest here: callers that need nesting count for themselves.
Hwnd set_capture(Hwnd window);
bool release_capture();
Hwnd get_capture();

// Screen coordinates.
Point get_cursor_pos();
// Moves the pointer; a window tracked for mouse leave that no longer has the pointer over
// its client area gets WM_MOUSELEAVE.
void set_cursor_pos(Point screen);

// 0x8000 set while the key is down (GetAsyncKeyState / GetKeyState).
short get_async_key_state(int virtual_key);
short get_key_state(int virtual_key);
enum class KeyState { Up, Down };
// Sets a key's state without a message (a key held down by the user).
void set_key_state(int virtual_key, KeyState state);

// GetInputState: whether the calling thread's queue holds injected mouse or keyboard input.
bool get_input_state();

constexpr unsigned TME_LEAVE = 0x00000002;
constexpr unsigned TME_CANCEL = 0x80000000;
struct TrackMouseEventParams {
    unsigned flags { TME_LEAVE };
    Hwnd window { Hwnd::null };
};
// TME_LEAVE: posts one WM_MOUSELEAVE to the window when the pointer leaves it (at once when it
// is not over it now). TME_CANCEL | TME_LEAVE ends the tracking. False when not a window.
bool track_mouse_event(TrackMouseEventParams const& params);
// The window tracked for mouse leave; null when none.
Hwnd get_mouse_leave_window();

// Injected input. The pointer is over `window` at `client`: the cursor moves there, buttons of
// press and release messages change the key state, and the message is posted with the MK_
// flags of the key state to the capture window (point in its client coordinates) or else to
// `window`. WM_MOUSEWHEEL carries `wheel_delta` and the point in screen coordinates. A window
// tracked for mouse leave other than `window` gets WM_MOUSELEAVE. False when not a window.
bool inject_mouse(Hwnd window, UINT message, Point client, int wheel_delta = 0);
// WM_KEYDOWN or WM_KEYUP of `virtual_key` to the focus window, with the key state updated and
// lParam's repeat count, previous-state and transition bits. False when no window has the focus.
bool inject_key(UINT message, int virtual_key);

} // namespace platform::ui
